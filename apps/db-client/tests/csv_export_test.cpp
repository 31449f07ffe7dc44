/*
 * Tests CSV export of query results: how csv_field quotes and guards each field, whole exports
 * answered by a scripted save dialog, how the file is created, write errors, truncated results,
 * dialog endings without a path, and the status text. Each fixture test gets its own new temporary
 * directory, removed afterwards. export_to calls start_csv_export, queues the dialog's answer and
 * makes one advance_csv_export call, which must finish the whole export. Each written file is
 * compared byte for byte with the expected text and parsed by Python's csv module in a spawned
 * interpreter, whose JSON output is compared with the expected records.
 */
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session/csv_export.h"

// Passed to posix_spawnp so the interpreter runs with this process's environment.
extern char** environ;

namespace db_client {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path)
{
    // Binary mode so line feeds and non-ASCII bytes come back unchanged for the byte-for-byte
    // comparisons.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string system_text(int error)
{
    // Gives the text the tests expect after "CSV export failed: " in an error status, built from
    // an errno value.
    return std::system_category().message(error);
}

// Reads a CSV file with Python's csv module (strict quoting) and returns its records, or fails the
// test. The interpreter is started directly, without a shell.
std::vector<std::vector<std::string>> parse_with_python(const fs::path& path)
{
    // strict=True makes the reader raise on malformed quoting, so a bad file ends the interpreter
    // with a non-zero status; newline='' lets line feeds inside quoted fields stay part of the
    // field.
    static const char* script = "import csv, json, sys\n"
                                "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                "    print(json.dumps(list(csv.reader(f, strict=True))))\n";
    int out[2];
    // Both ends are close-on-exec, so the interpreter holds the pipe only through its stdout,
    // where the dup2 action puts the write end.
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << system_text(errno);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = "python3";
    std::string flag = "-c";
    std::string code = script;
    std::string file = path.native();
    std::vector<char*> argv = {program.data(), flag.data(), code.data(), file.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself instead of setting errno, so that value is what
    // system_text receives.
    const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end here; otherwise read below would never see end of file and
    // the loop would block after the interpreter exits.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        ADD_FAILURE() << "python3: " << system_text(spawned);
        return {};
    }
    std::string json;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) {
        json.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    // Covers both a csv.Error raised by strict mode and an interpreter that could not run the
    // script.
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
        ADD_FAILURE() << "python's csv reader rejected " << path;
        return {};
    }
    // The script prints one JSON list of records, each a list of field strings.
    return nlohmann::json::parse(json).get<std::vector<std::vector<std::string>>>();
}

// The dialog side of one export, answered by the test: each poll takes the next scripted answer;
// with none left the dialog is still open.
class ScriptedReceiver : public SaveDialogReceiver {
public:
    explicit ScriptedReceiver(std::shared_ptr<std::deque<SaveDialogPoll>> script)
        : m_script(std::move(script))
    { }
    SaveDialogPoll try_receive() override
    {
        if (m_script->empty()) {
            return SaveDialogWaiting {};
        }
        // Answers are used in the order they were queued, each exactly once.
        SaveDialogPoll next = std::move(m_script->front());
        m_script->pop_front();
        return next;
    }

private:
    // Shared with the portal that made this receiver, so answers queued after the dialog opened
    // are still seen.
    std::shared_ptr<std::deque<SaveDialogPoll>> m_script;
};

// Records every dialog request and gives each opened dialog a receiver reading the same shared
// script; answer_path queues an answer carrying a chosen path.
class ScriptedPortal : public SaveDialogPortal {
public:
    std::shared_ptr<std::deque<SaveDialogPoll>> script = std::make_shared<std::deque<SaveDialogPoll>>();
    std::vector<SaveDialogRequest> requests;

    std::unique_ptr<SaveDialogReceiver> open_save_dialog(const SaveDialogRequest& request) override
    {
        requests.push_back(request);
        return std::make_unique<ScriptedReceiver>(script);
    }
    void answer_path(const fs::path& path) { script->push_back(SaveDialogAnswer {SaveDialogPath {path}}); }
};

QueryResult make_result(std::vector<std::string> columns, std::vector<Row> rows)
{
    QueryResult result;
    result.columns = std::move(columns);
    result.rows = std::move(rows);
    result.returned_rows = true;
    return result;
}

class CsvExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in the writable buffer and creates the directory,
        // so every test starts in an empty folder of its own.
        std::string pattern = (fs::temp_directory_path() / "dbc-csv-XXXXXX").native();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << system_text(errno);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing in TearDown.
        fs::remove_all(m_dir, ignored);
    }

    // Runs a whole export that the dialog answers with the path; returns the final status.
    SessionStatus export_to(const QueryResult& result, const fs::path& path)
    {
        ScriptedPortal portal;
        CsvExportState state;
        SessionStatus status;
        EXPECT_TRUE(start_csv_export(state, result, portal, status).has_value());
        // The answer is queued only after start, so the dialog is open and waiting when the path
        // arrives.
        portal.answer_path(path);
        advance_csv_export(state, status);
        // After that single advance, no dialog is pending and the copied result is no longer held.
        EXPECT_FALSE(state.choosing_destination());
        EXPECT_FALSE(state.snapshot.has_value());
        return status;
    }

    fs::path m_dir;
};

TEST(CsvField, GuardsFormulasAndDoublesQuotes)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Every field is wrapped in double quotes. A leading =, +, - or @ gets a ' inserted after the
    // opening quote, even behind spaces, tabs, carriage returns or DEL; for "  -5" the two spaces
    // are passed, '-' is found, and the field is "'  -5" in quotes. A no-break space or a leading
    // double quote stops the search, so nothing is inserted.
    const std::vector<Case> cases = {
        {"plain", "Ann", "\"Ann\""},
        {"empty", "", "\"\""},
        {"equals", "=SUM(A1)", "\"'=SUM(A1)\""},
        {"plus", "+1", "\"'+1\""},
        {"minus", "-3", "\"'-3\""},
        {"at", "@cmd", "\"'@cmd\""},
        {"spaces before minus stay after the quote", "  -5", "\"'  -5\""},
        {"tab and carriage return before equals", "\t\r=1", "\"'\t\r=1\""},
        {"delete character before equals", "\x7f=1", "\"'\x7f=1\""},
        {"no-break space is not skipped", "\u00a0=1", "\"\u00a0=1\""},
        {"minus inside the text", "a-b", "\"a-b\""},
        {"only spaces", "   ", "\"   \""},
        {"double quote doubled", "5\" disk", "\"5\"\" disk\""},
        {"leading double quote blocks the guard", "\"=1\"", "\"\"\"=1\"\"\""},
        {"guard and doubled quotes together", "=\"x\"", "\"'=\"\"x\"\"\""},
        {"line feed kept inside the quotes", "a\nb", "\"a\nb\""},
        {"comma kept inside the quotes", "a,b", "\"a,b\""},
        {"non-ASCII text", "caf\u00e9 \u2603", "\"caf\u00e9 \u2603\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(csv_field(c.text), c.expected);
    }
}

TEST_F(CsvExportTest, WritesResultsThatPythonReadsBack)
{
    struct Case {
        const char* name;
        QueryResult result;
        std::string expected_file;
        std::vector<std::vector<std::string>> expected_records;
    };
    // NULL cells are written as the text NULL, numbers get the formula guard as well (-3 becomes
    // '-3), 2.0 keeps its fractional part, binary cells show their byte count, and every line ends
    // with a single line feed.
    const std::vector<Case> cases = {
        {"ids and names with a NULL",
            make_result(
                {"id", "name"}, {{Cell::integer(1), Cell::text("Ann")}, {Cell::integer(2), Cell::null()}}),
            "\"id\",\"name\"\n\"1\",\"Ann\"\n\"2\",\"NULL\"\n",
            {{"id", "name"}, {"1", "Ann"}, {"2", "NULL"}}},
        {"formula guard on texts and numbers",
            make_result({"t", "n"},
                {{Cell::text("=SUM(A1)"), Cell::integer(-3)}, {Cell::text("  -5"), Cell::real(-1.5)},
                    {Cell::text("a-b"), Cell::real(2.0)}}),
            "\"t\",\"n\"\n\"'=SUM(A1)\",\"'-3\"\n\"'  -5\",\"'-1.5\"\n\"a-b\",\"2.0\"\n",
            {{"t", "n"}, {"'=SUM(A1)", "'-3"}, {"'  -5", "'-1.5"}, {"a-b", "2.0"}}},
        {"doubled quotes, separators and line breaks in cells",
            make_result(
                {"note"}, {{Cell::text("5\" disk")}, {Cell::text("a,b")}, {Cell::text("two\nlines")}}),
            "\"note\"\n\"5\"\" disk\"\n\"a,b\"\n\"two\nlines\"\n",
            {{"note"}, {"5\" disk"}, {"a,b"}, {"two\nlines"}}},
        {"binary values and non-ASCII text",
            make_result({"blob", "caf\u00e9"}, {{Cell::bytes(3), Cell::text("\u00fcber")}}),
            "\"blob\",\"caf\u00e9\"\n\"\u00ab3 bytes\u00bb\",\"\u00fcber\"\n",
            {{"blob", "caf\u00e9"}, {"\u00ab3 bytes\u00bb", "\u00fcber"}}},
        {"header only", make_result({"id", "=name"}, {}), "\"id\",\"'=name\"\n", {{"id", "'=name"}}},
    };
    // A new file name for each case, since an export refuses a path that already exists.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = m_dir / ("case" + std::to_string(index++) + ".csv");
        const SessionStatus status = export_to(c.result, path);
        // The count is of data rows, so the header line is not included.
        EXPECT_EQ(status,
            SessionStatus::success(
                "Exported " + std::to_string(c.result.rows.size()) + " rows to " + path.native()));
        EXPECT_EQ(read_file(path), c.expected_file);
        EXPECT_EQ(parse_with_python(path), c.expected_records);
    }
}

TEST_F(CsvExportTest, NewFileGetsPermissionsFromTheCreationMask)
{
    struct Case {
        mode_t mask;
        mode_t expected;
    };
    // The file is created with mode 0666 minus the creation mask: 0666 & ~022 is 0644, and 0666 &
    // ~077 is 0600.
    const std::vector<Case> cases = {{022, 0644}, {077, 0600}, {0, 0666}};
    const QueryResult result = make_result({"a"}, {{Cell::integer(1)}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        const fs::path path = m_dir / ("mask" + std::to_string(c.mask) + ".csv");
        const mode_t previous = umask(c.mask);
        const SessionStatus status = export_to(result, path);
        // umask is process-wide; it is put back before any assertion can end the test, so a
        // failure cannot leave a changed mask for later tests.
        umask(previous);
        ASSERT_EQ(status.kind, SessionStatus::Kind::Success) << status.text;
        struct stat info { };
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // Masks off the file-type bits so only the permission bits are compared.
        EXPECT_EQ(info.st_mode & 0777, c.expected);
    }
}

TEST_F(CsvExportTest, NothingAtTheDestinationIsTouched)
{
    const QueryResult result = make_result({"a"}, {{Cell::text("new")}});

    const fs::path existing = m_dir / "existing.csv";
    write_file(existing, "keep me\n");
    const fs::path directory = m_dir / "folder";
    fs::create_directory(directory);
    const fs::path dangling = m_dir / "dangling.csv";
    const fs::path link_target = m_dir / "target.csv";
    fs::create_symlink(link_target, dangling);
    const fs::path linked = m_dir / "linked.csv";
    fs::create_symlink(existing, linked);

    struct Case {
        const char* name;
        fs::path path;
        int error;
    };
    // Any name that already exists fails with EEXIST, links included, whether they point at a file
    // or at nothing; a missing parent folder gives ENOENT.
    const std::vector<Case> cases = {
        {"existing file", existing, EEXIST},
        {"directory", directory, EEXIST},
        {"dangling symbolic link", dangling, EEXIST},
        {"symbolic link to a file", linked, EEXIST},
        {"missing folder", m_dir / "missing" / "out.csv", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            export_to(result, c.path), SessionStatus::error("CSV export failed: " + system_text(c.error)));
    }
    EXPECT_EQ(read_file(existing), "keep me\n");
    EXPECT_TRUE(fs::is_empty(directory));
    // The dangling link's target must still be absent: the export did not create a file through
    // the link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_target)));
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
}

TEST_F(CsvExportTest, WriteErrorIsReportedAndKeepsWhatWasWritten)
{
    // A file-size limit makes writes past it fail with EFBIG; it is set in a child process so that
    // nothing else in this test run is limited.
    constexpr rlim_t limit = 100;
    std::vector<Row> rows;
    for (int i = 0; i < 50; ++i) {
        rows.push_back({Cell::integer(i), Cell::text("row number " + std::to_string(i))});
    }
    const QueryResult result = make_result({"id", "label"}, rows);
    const fs::path path = m_dir / "limited.csv";

    // Carries the child's status to the parent as text.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0) << system_text(errno);
    // In the child, _exit is used throughout so the copy of the test framework never runs its own
    // exit handling; exit codes 2, 3 and 4 tell which step failed.
    if (child == 0) {
        close(channel[0]);
        const rlimit size_limit {limit, limit};
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
        // process.
        signal(SIGXFSZ, SIG_IGN);
        if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) {
            _exit(2);
        }
        ScriptedPortal portal;
        CsvExportState state;
        SessionStatus status;
        if (!start_csv_export(state, result, portal, status)) {
            _exit(3);
        }
        portal.answer_path(path);
        advance_csv_export(state, status);
        // The prefix tells an error status from any other kind, so the parent can check both kind
        // and text.
        const std::string report = (status.is_error() ? "error:" : "other:") + status.text;
        const bool sent
            = write(channel[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        _exit(sent ? 0 : 4);
    }
    // The parent closes its write end so the read loop ends once the child has written and exited.
    close(channel[1]);
    std::string report;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, static_cast<std::size_t>(got));
    }
    close(channel[0]);
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status)) << "the child was killed by signal " << WTERMSIG(wait_status);
    ASSERT_EQ(WEXITSTATUS(wait_status), 0);

    EXPECT_EQ(report, "error:CSV export failed: " + system_text(EFBIG));
    // The file keeps the part that was written: exactly the limit, a prefix of the full export.
    std::string full = csv_header_line(result.columns);
    // Builds the complete export text from the same header and row helpers, to compare its first
    // limit bytes.
    for (const Row& row : result.rows) {
        full += csv_row_line(row);
    }
    const std::string written = read_file(path);
    // 50 rows need far more than 100 bytes, so the file stops exactly at the limit: the bytes up
    // to it were written before the failing write.
    EXPECT_EQ(written.size(), limit);
    EXPECT_EQ(written, full.substr(0, limit));
}

TEST_F(CsvExportTest, TruncatedResultExportsOnlyTheKeptRows)
{
    RowCollector collector({"n"});
    for (std::int64_t n = 1; n <= 1500; ++n) {
        // The collector stops accepting at MAX_RESULT_ROWS, so the loop ends before reaching 1500.
        if (!collector.accepts_another_row()) {
            break;
        }
        collector.add({Cell::integer(n)});
    }
    const QueryResult result = collector.finish(Stopwatch());
    ASSERT_TRUE(result.truncated);
    ASSERT_EQ(result.rows.size(), MAX_RESULT_ROWS);

    const fs::path path = m_dir / "truncated.csv";
    EXPECT_EQ(export_to(result, path), SessionStatus::success("Exported 1000 rows to " + path.native()));
    const auto records = parse_with_python(path);
    // One header record plus the 1000 kept rows gives 1001 records.
    ASSERT_EQ(records.size(), 1001U);
    EXPECT_EQ(records[1], std::vector<std::string> {"1"});
    EXPECT_EQ(records[1000], std::vector<std::string> {"1000"});
}

TEST_F(CsvExportTest, StartAsksForADestinationAndCopiesTheResult)
{
    ScriptedPortal portal;
    CsvExportState state;
    // A status from an earlier query, which start must replace with the busy message.
    SessionStatus status = SessionStatus::success("3 rows \u00b7 1.0 ms");
    QueryResult result = make_result({"a"}, {{Cell::text("before")}});

    ASSERT_TRUE(start_csv_export(state, result, portal, status).has_value());
    EXPECT_EQ(status, SessionStatus::busy("Choose where to save the CSV\u2026"));
    ASSERT_EQ(portal.requests.size(), 1U);
    EXPECT_EQ(portal.requests[0],
        (SaveDialogRequest {"Export query results", "Export CSV", "query-results.csv",
            "CSV (comma-separated values)", "*.csv", "db-client-export-csv"}));

    // A second export is refused while the first one waits, and changes nothing.
    const auto second = start_csv_export(state, make_result({"b"}, {}), portal, status);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "an export destination is already being selected");
    EXPECT_EQ(portal.requests.size(), 1U);

    // Polling before the answer changes nothing.
    advance_csv_export(state, status);
    EXPECT_TRUE(state.choosing_destination());
    EXPECT_EQ(status, SessionStatus::busy("Choose where to save the CSV\u2026"));

    // What is written is the result as it was when the export started.
    result.rows[0][0] = Cell::text("after");
    const fs::path path = m_dir / "copy.csv";
    portal.answer_path(path);
    advance_csv_export(state, status);
    EXPECT_EQ(read_file(path), "\"a\"\n\"before\"\n");
}

TEST_F(CsvExportTest, DialogEndingsWithoutAPath)
{
    struct Case {
        const char* name;
        SaveDialogPoll answer;
        SessionStatus expected;
    };
    const std::vector<Case> cases = {
        {"cancelled", SaveDialogAnswer {SaveDialogCancelled {}}, SessionStatus::none()},
        {"dialog error", SaveDialogAnswer {SaveDialogFailed {"no portal and no zenity"}},
            SessionStatus::error("Couldn't open the save dialog: no portal and no zenity")},
        {"dialog gone", SaveDialogGone {}, SessionStatus::error("CSV save dialog closed unexpectedly")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPortal portal;
        CsvExportState state;
        SessionStatus status;
        ASSERT_TRUE(start_csv_export(state, make_result({"a"}, {{Cell::integer(1)}}), portal, status));
        // The raw poll value is queued, so endings other than a chosen path can be scripted.
        portal.script->push_back(c.answer);
        advance_csv_export(state, status);
        EXPECT_EQ(status, c.expected);
        EXPECT_FALSE(state.choosing_destination());
        EXPECT_FALSE(state.snapshot.has_value());

        // A later poll finds nothing to do, and a new export may start.
        advance_csv_export(state, status);
        EXPECT_EQ(status, c.expected);
        // The new export's dialog reads the same script, which is now empty, so it stays open.
        EXPECT_TRUE(start_csv_export(state, make_result({"a"}, {}), portal, status).has_value());
    }
    // None of the three endings may leave a file in the test directory.
    EXPECT_TRUE(fs::is_empty(m_dir)) << "no file is written without a path";
}

TEST_F(CsvExportTest, PathIsShownAsReadableText)
{
    // 0xff is not valid UTF-8: the file is created under the raw bytes, while the status shows
    // U+FFFD in their place.
    const fs::path path = m_dir / "bad\xff name.csv";
    EXPECT_EQ(export_to(make_result({"a"}, {}), path),
        SessionStatus::success("Exported 0 rows to " + m_dir.native() + "/bad\ufffd name.csv"));
    EXPECT_EQ(read_file(path), "\"a\"\n");
}

} // namespace
} // namespace db_client
