// The workspace folder: one locked log per process, reopening, damaged logs, following another
// process's appends, and two real processes writing at once.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "doc_test_support.h"
#include "frame.h"
#include "log_file.h"
#include "log_reader.h"
#include "vorn_doc/doc.h"
#include "vorn_doc/persist.h"

namespace vorn_ui::persist {
namespace {

namespace fs = std::filesystem;
using doc::ObjId;
using doc::ObjKind;
using doc::testing::dump;

// A fresh folder for one test.
class TempFolder : public doc::testing::TempFolder {
public:
    TempFolder()
        : doc::testing::TempFolder("doc-persist")
    { }
};

// Opens `folder` collecting warnings instead of printing them.
struct Session {
    // Stays null when open fails. The failure is recorded by EXPECT_TRUE, and the tests then
    // assert on store.
    std::unique_ptr<PersistentDocument> store;
    // Held by shared_ptr so the callback placed in the options keeps its own reference to the
    // vector.
    std::shared_ptr<std::vector<std::string>> warnings = std::make_shared<std::vector<std::string>>();

    explicit Session(const fs::path& folder)
    {
        OpenOptions options;
        options.on_warning = [sink = warnings](std::string_view message) { sink->emplace_back(message); };
        auto opened = open(folder, std::move(options));
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        if (opened) {
            store = std::move(*opened);
        }
    }
    // Requires a successful open, since store is dereferenced unchecked.
    doc::Document& doc() { return store->document(); }
};

// Lists only the folder's top level, and only files ending in .log.
std::vector<fs::path> logs_in(const fs::path& folder)
{
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".log") {
            logs.push_back(entry.path());
        }
    }
    return logs;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Offsets of the records of a log, from its own framing.
std::vector<std::size_t> record_offsets(const fs::path& log)
{
    const std::string bytes = read_file(log);
    // scan_records works on the bytes after the log header, so its offsets are relative. Adding
    // the header size back makes them file offsets usable with resize_file and seek.
    const auto scan = doc::detail::scan_records(std::string_view(bytes).substr(detail::log_header_size));
    std::vector<std::size_t> offsets;
    for (const std::size_t offset : scan.offsets) {
        offsets.push_back(offset + detail::log_header_size);
    }
    return offsets;
}

// poll returns 1 when the one descriptor is readable before the timeout, 0 on timeout and -1 on
// error, so both failures read as false. A timeout of 0 checks without waiting.
bool readable_within(int fd, int milliseconds)
{
    pollfd waiting {fd, POLLIN, 0};
    return ::poll(&waiting, 1, milliseconds) == 1;
}

// Writes one session that puts each key of `keys` in its own commit; returns its log.
fs::path write_session(const fs::path& folder, const std::vector<std::string>& keys)
{
    // Each key gets its own commit, so after the flush the log holds one record per key, which the
    // damage tests count on.
    Session session(folder);
    for (const std::string& key : keys) {
        EXPECT_TRUE(session.doc().put(ObjId::root(), key, key + " value"));
        session.store->commit();
    }
    EXPECT_TRUE(session.store->flush());
    // The path is read before session is destroyed at the end of the function.
    return session.store->log_path();
}

TEST(DocPersist, EachOpenGetsAFreshActorAndALockedLogOfItsOwn)
{
    TempFolder temp;
    // Neither level of the folder exists yet, so open must create both.
    const fs::path folder = temp.path() / "nested" / "workspace";
    Session first(folder);
    Session second(folder);
    ASSERT_TRUE(first.store && second.store);

    // The created folder is owner-only (0700), and the log is read-write for its owner only
    // (0600).
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_NE(first.doc().actor_id(), second.doc().actor_id());
    // Each log is named after its session's actor id in hex, so two opens of one folder never
    // share a file.
    EXPECT_EQ(first.store->log_path(), folder / (first.doc().actor_id().to_hex() + ".log"));
    EXPECT_EQ(logs_in(folder).size(), 2u);
    EXPECT_EQ(fs::status(first.store->log_path()).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);

    // flock locks belong to the open file description. This second open in the same process
    // therefore conflicts with the store's lock, and the non-blocking request fails with
    // EWOULDBLOCK.
    const int probe = ::open(first.store->log_path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(probe);

    // A session that committed nothing leaves no log behind.
    const fs::path second_log = second.store->log_path();
    // Destroying the store closes the session.
    second.store.reset();
    EXPECT_FALSE(fs::exists(second_log));
}

TEST(DocPersist, ReopeningMergesTheLogsOfEarlierSessions)
{
    TempFolder temp;
    std::string expected;
    {
        Session writer(temp.path());
        const ObjId editor = *writer.doc().put_object(ObjId::root(), "editor", ObjKind::Map);
        const ObjId sql = *writer.doc().put_object(editor, "sql", ObjKind::Text);
        ASSERT_TRUE(writer.doc().splice_text(sql, 0, 0, "SELECT 1"));
        writer.store->commit();
        // Replaces position 7, the "1" of "SELECT 1", and leaves that edit uncommitted.
        ASSERT_TRUE(writer.doc().splice_text(sql, 7, 1, "\xC3\xA9"));
        // Left open on purpose: closing commits it.
    }
    {
        // Opening loads writer's log, so the list is added on top of its changes; this edit too is
        // committed on close.
        Session second(temp.path());
        const ObjId list = *second.doc().put_object(ObjId::root(), "connections", ObjKind::List);
        ASSERT_TRUE(second.doc().insert(list, 0, "entry"));
        expected = dump(second.doc());
    }
    Session reader(temp.path());
    // The reader loads both earlier logs, so it matches what second held when it closed.
    EXPECT_EQ(dump(reader.doc()), expected);
    EXPECT_EQ(dump(reader.doc()), R"({"connections":["entry"],"editor":{"sql":t"SELECT é"}})");
    // The two writers' logs and the reader's own.
    EXPECT_EQ(logs_in(temp.path()).size(), 3u);
    EXPECT_TRUE(reader.warnings->empty());
}

TEST(DocPersist, DamagedRecordsAreSkippedAndEveryIntactOneKept)
{
    TempFolder temp;
    const fs::path torn = write_session(temp.path(), {"a1", "a2", "a3", "a4"});
    const fs::path flipped = write_session(temp.path(), {"b1", "b2", "b3", "b4"});

    // A writer killed in the middle of its last record, and a flipped bit inside another log's third
    // record.
    const std::vector<std::size_t> torn_records = record_offsets(torn);
    ASSERT_EQ(torn_records.size(), 4u);
    // Cuts the log 7 bytes into its fourth record, leaving a partial record at the end.
    fs::resize_file(torn, torn_records[3] + 7);
    const std::vector<std::size_t> flipped_records = record_offsets(flipped);
    ASSERT_EQ(flipped_records.size(), 4u);
    {
        std::fstream file(flipped, std::ios::in | std::ios::out | std::ios::binary);
        // A byte 3 past the third record's header, inside its body; XOR with 0x04 flips one bit.
        const auto at = static_cast<std::streamoff>(flipped_records[2] + doc::detail::record_header_size + 3);
        file.seekg(at);
        char byte = 0;
        file.get(byte);
        file.seekp(at);
        file.put(static_cast<char>(byte ^ 0x04));
    }

    // The second pass opens after the first has added c0 to its own log, and checks that the
    // damage is reported the same way again.
    for (int reopen = 0; reopen < 2; ++reopen) {
        SCOPED_TRACE("reopen " + std::to_string(reopen));
        Session reader(temp.path());
        // a4, the torn record, and b3, the flipped one, are gone. b4 still loads although b3
        // before it in the same log is lost.
        std::vector<std::string> expected = {"a1", "a2", "a3", "b1", "b2", "b4"};
        if (reopen > 0) {
            expected.push_back("c0");
        }
        EXPECT_EQ(reader.doc().keys(ObjId::root()), expected);
        // Both faults arrive in one warning. It names each log, the torn record and the flipped
        // record's file offset.
        ASSERT_EQ(reader.warnings->size(), 1u);
        const std::string& warning = reader.warnings->front();
        EXPECT_NE(warning.find(torn.filename().string()), std::string::npos) << warning;
        EXPECT_NE(warning.find("torn record"), std::string::npos) << warning;
        EXPECT_NE(warning.find(flipped.filename().string()), std::string::npos) << warning;
        EXPECT_NE(
            warning.find("damaged bytes at offset " + std::to_string(flipped_records[2])), std::string::npos)
            << warning;

        // Nothing new to report later, and the session's own changes still go to its own log.
        EXPECT_EQ(reader.store->refresh().applied, 0u);
        ASSERT_TRUE(reader.doc().put(ObjId::root(), "c" + std::to_string(reopen), true));
        reader.store->commit();
        ASSERT_TRUE(reader.store->flush());
        // The count stays at 1, so committing and flushing raise nothing new.
        EXPECT_EQ(reader.warnings->size(), 1u);
    }
    // Opening neither cut back nor rewrote another session's torn log.
    EXPECT_EQ(fs::file_size(torn), torn_records[3] + 7);
}

TEST(DocPersist, ChangesBuiltOnARecordThatNeverReachedTheDiskStillLoad)
{
    // After a power failure a log can end cleanly one record short, while another process had already
    // read that record and built on it.
    TempFolder temp;
    const fs::path first = write_session(temp.path(), {"a1", "a2", "a3"});
    write_session(temp.path(), {"b1", "b2"});
    // Cuts exactly at the start of the third record, so the log ends cleanly without a3. b's
    // session had loaded a3 before writing.
    fs::resize_file(first, record_offsets(first)[2]);

    Session reader(temp.path());
    // b1 and b2 load even though the change they were built on is gone.
    EXPECT_EQ(reader.doc().keys(ObjId::root()), (std::vector<std::string> {"a1", "a2", "b1", "b2"}));
    ASSERT_EQ(reader.warnings->size(), 1u);
    // The single warning names the missing change by its sequence number, 3, and by its log.
    EXPECT_NE(reader.warnings->front().find("change 3 of " + first.filename().string() + " is missing"),
        std::string::npos)
        << reader.warnings->front();
}

TEST(DocPersist, ARecordStillBeingWrittenIsReadOnceComplete)
{
    TempFolder temp;
    Session writer(temp.path());
    Session reader(temp.path());
    ASSERT_TRUE(writer.doc().put(ObjId::root(), "first", 1));
    writer.store->commit();
    ASSERT_TRUE(writer.store->flush());
    // The reader picks up the flushed first record by refreshing.
    EXPECT_EQ(reader.store->refresh().applied, 1u);

    // The next record of the live writer arrives in two pieces.
    doc::Document twin = std::move(*doc::Document::load(writer.doc().save(), writer.doc().actor_id()));
    // twin was loaded from writer's saved state under writer's actor id, so the change it commits
    // continues writer's sequence of changes.
    ASSERT_TRUE(twin.put(ObjId::root(), "second", 2));
    twin.commit();
    std::string record;
    // Frames the encoded change the same way the log does.
    doc::detail::append_record(record, doc::encode_change(twin.changes().back()));
    const int raw = ::open(writer.store->log_path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    // Writes only a 9-byte prefix. Refresh must neither apply nor report a partial record that a
    // live writer may still be appending to.
    ASSERT_EQ(::write(raw, record.data(), 9), 9);
    EXPECT_EQ(reader.store->refresh().applied, 0u);
    ASSERT_EQ(::write(raw, record.data() + 9, record.size() - 9), static_cast<ssize_t>(record.size() - 9));
    ::close(raw);
    // With the rest appended, the record is complete and applies, and no warning was raised for
    // the incomplete state.
    EXPECT_EQ(reader.store->refresh().applied, 1u);
    EXPECT_EQ(reader.doc().get(ObjId::root(), "second")->as_int(), 2);
    EXPECT_TRUE(reader.warnings->empty());
}

TEST(DocPersist, TheWatchSignalsOtherProcessesWritesOnly)
{
    TempFolder temp;
    Session watcher(temp.path());
    Session writer(temp.path());
    // The descriptor polled for readability; a refresh clears it, as the checks below show.
    const int watch = watcher.store->watch_fd();
    ASSERT_GE(watch, 0);
    // Refreshing first so the watch starts unreadable.
    watcher.store->refresh();
    EXPECT_FALSE(readable_within(watch, 0));

    // Its own commits wake the watch, but a refresh then finds nothing to merge.
    ASSERT_TRUE(watcher.doc().put(ObjId::root(), "own", 1));
    watcher.store->commit();
    ASSERT_TRUE(watcher.store->flush());
    EXPECT_EQ(watcher.store->refresh().applied, 0u);

    ASSERT_TRUE(writer.doc().put(ObjId::root(), "other", 2));
    writer.store->commit();
    ASSERT_TRUE(writer.store->flush());
    // Allows up to 2 seconds for the writer's flush to reach the watch.
    EXPECT_TRUE(readable_within(watch, 2000));
    const RefreshReport report = watcher.store->refresh();
    EXPECT_EQ(report.applied, 1u);
    EXPECT_TRUE(report.changed());
    // The refresh consumed the readiness, and a second refresh finds nothing new.
    EXPECT_FALSE(readable_within(watch, 0));
    EXPECT_FALSE(watcher.store->refresh().changed());
    EXPECT_EQ(dump(watcher.doc()), R"({"other":2,"own":1})");
}

// Holds the reader thread at the start of its passes until opened.
class ReaderGate {
public:
    // Counts the arrival, wakes a waiting wait_until_held and blocks until open is called. Once
    // the gate is open, later passes go straight through.
    void hold()
    {
        std::unique_lock lock(m_mutex);
        ++m_held;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Waits until the reader is held (false after a generous hang watchdog).
    bool wait_until_held()
    {
        std::unique_lock lock(m_mutex);
        // Returns the predicate's value: true as soon as any pass has arrived, false if 30 seconds
        // go by first.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_held > 0; });
    }
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Number of passes that have reached hold.
    int m_held = 0;
    // Once set it is never cleared, so the gate never closes again.
    bool m_open = false;
};

TEST(DocPersist, OthersRecordsAreDecodedOffTheOwnersThreadWhichNeverWaitsForThem)
{
    TempFolder temp;
    OpenOptions options;
    // A threshold of 0, so closing the watcher writes a snapshot, which the check near the end
    // needs.
    options.snapshot_at_exit_after_bytes = 0;
    auto opened = open(temp.path(), options);
    ASSERT_TRUE(opened) << opened.error();
    std::unique_ptr<PersistentDocument> watcher = std::move(*opened);
    Session writer(temp.path());
    // Refreshing first so the ready descriptor starts unreadable.
    watcher->refresh();
    const int ready = watcher->watch_fd();
    ASSERT_GE(ready, 0);
    EXPECT_FALSE(readable_within(ready, 0));

    ReaderGate gate;
    // Every pass of the watcher's reader thread now stops in hold until the gate opens.
    detail::log_reader(*watcher).set_pass_hook([&gate] { gate.hold(); });
    ASSERT_TRUE(writer.doc().put(ObjId::root(), "first", 1));
    writer.store->commit();
    ASSERT_TRUE(writer.store->flush());
    const bool held = gate.wait_until_held();

    // The reader is stuck before reading the record: applying what is ready returns at once, empty.
    auto applying = std::async(
        std::launch::async, [&watcher] { return watcher->refresh(RefreshMode::ApplyReady).applied; });
    // The refresh runs on another thread with a 30-second wait, so a refresh that blocked on the
    // held reader shows as a timeout instead of hanging the test.
    const auto status = applying.wait_for(std::chrono::seconds(30));
    // The gate opens before any assertion, so a failing one cannot leave the reader thread
    // blocked.
    gate.open();
    ASSERT_TRUE(held);
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_EQ(applying.get(), 0u);
    EXPECT_FALSE(watcher->document().get(ObjId::root(), "first").has_value());

    // Once the reader has decoded it, the descriptor says so and the non-blocking form applies it.
    ASSERT_TRUE(readable_within(ready, 30000));
    EXPECT_EQ(watcher->refresh(RefreshMode::ApplyReady).applied, 1u);
    EXPECT_EQ(watcher->document().get(ObjId::root(), "first")->as_int(), 1);
    EXPECT_FALSE(readable_within(ready, 0));

    // A record decoded but not applied yet is not recorded as read by the snapshot taken at exit, so
    // the next start still finds it.
    ASSERT_TRUE(writer.doc().put(ObjId::root(), "second", 2));
    writer.store->commit();
    ASSERT_TRUE(writer.store->flush());
    ASSERT_TRUE(readable_within(ready, 30000));
    // The second record is decoded but, with no refresh since, not applied.
    EXPECT_FALSE(watcher->document().get(ObjId::root(), "second").has_value());
    // Closing the watcher writes the snapshot.
    watcher.reset();
    bool snapshot_written = false;
    for (const auto& entry : fs::directory_iterator(temp.path())) {
        snapshot_written = snapshot_written || entry.path().extension() == ".snap";
    }
    ASSERT_TRUE(snapshot_written);

    Session next(temp.path());
    // The new session holds both keys, so the snapshot did not count the unapplied second record
    // as read.
    EXPECT_EQ(dump(next.doc()), R"({"first":1,"second":2})");
}

TEST(DocPersist, OpenRefusesWhatCannotHoldAWorkspace)
{
    TempFolder temp;
    const fs::path file = temp.path() / "plain-file";
    std::ofstream(file) << "x";
    const fs::path locked_parent = temp.path() / "read-only";
    fs::create_directory(locked_parent);
    // Read and search only, for the owner only, so no file can be created in it.
    fs::permissions(locked_parent, fs::perms::owner_read | fs::perms::owner_exec);

    struct Case {
        const char* name;
        fs::path folder;
        const char* message_part;
    };
    std::vector<Case> cases = {
        {"empty path", fs::path(), "no workspace folder"},
        {"a regular file", file, "not a folder"},
        {"a folder nobody can create files in", "/proc", "cannot create a log"},
    };
    // Skipped for root, which creates files regardless of permission bits.
    if (::geteuid() != 0) {
        cases.push_back({"a folder that cannot be created", locked_parent / "workspace", "cannot create"});
        cases.push_back({"a folder that cannot be written", locked_parent, "cannot create a log"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens with default options and must fail with an error naming the reason.
        const auto opened = open(c.folder);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find(c.message_part), std::string::npos) << opened.error();
    }
}

TEST(DocPersist, AFailedWriteIsCutBackReportedAndRetried)
{
    TempFolder temp;
    Session session(temp.path());
    ASSERT_TRUE(session.doc().put(ObjId::root(), "before", 1));
    session.store->commit();
    ASSERT_TRUE(session.store->flush());
    // Size of the log once the first commit is on disk.
    const auto durable_size = fs::file_size(session.store->log_path());

    // Files of this process may grow only a little past the log's size now: the next group is
    // written in part, then refused.
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored, so exceeding the limit makes write fail with an error instead of ending
    // the process.
    const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Leaves only 10 bytes of room past the durable log.
    small.rlim_cur = durable_size + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    const ObjId text = *session.doc().put_object(ObjId::root(), "sql", ObjKind::Text);
    // 200 characters make the group far larger than the 10 bytes allowed.
    ASSERT_TRUE(session.doc().splice_text(text, 0, 0, std::string(200, 'x')));
    session.store->commit();
    const auto failed = session.store->flush();
    const std::size_t size_while_failing = fs::file_size(session.store->log_path());

    // Limit and handler are restored before any assertion, so a failure cannot leave them in force
    // for later tests.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ::signal(SIGXFSZ, previous_handler);
    ASSERT_FALSE(failed) << "the write should have failed";
    EXPECT_NE(failed.error().find("writing the workspace log failed"), std::string::npos) << failed.error();
    // The part written before the refusal was cut back, leaving the log at its durable size.
    EXPECT_EQ(size_while_failing, durable_size);
    ASSERT_EQ(session.warnings->size(), 1u);
    // Exactly one warning, saying the write will be retried.
    EXPECT_NE(session.warnings->front().find("retried"), std::string::npos) << session.warnings->front();

    // The retry goes through once the disk takes it again.
    ASSERT_TRUE(session.store->flush());
    Session reader(temp.path());
    // The reader loads the retried group, matches the session and reports no damage.
    EXPECT_EQ(dump(reader.doc()), dump(session.doc()));
    EXPECT_TRUE(reader.warnings->empty());
}

TEST(DocPersist, DefaultFolderFollowsTheDataHome)
{
    // getenv's pointers may not survive setenv, so the values are copied into strings before the
    // cases change them.
    const char* saved_data_home = std::getenv("XDG_DATA_HOME");
    const char* saved_home = std::getenv("HOME");
    const std::string data_home_before = saved_data_home ? saved_data_home : "";
    const std::string home_before = saved_home ? saved_home : "";

    struct Case {
        const char* name;
        const char* data_home; // null: unset
        const char* home;
        const char* expected;
    };
    // XDG_DATA_HOME is used only when it is absolute and non-empty. Otherwise the folder goes
    // under HOME's .local/share.
    const Case cases[] = {
        {"data home", "/data", "/home/u", "/data/db-client/workspace"},
        {"relative data home is ignored", "rel/data", "/home/u", "/home/u/.local/share/db-client/workspace"},
        {"empty data home is ignored", "", "/home/u", "/home/u/.local/share/db-client/workspace"},
        {"no data home", nullptr, "/home/u", "/home/u/.local/share/db-client/workspace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.data_home != nullptr) {
            ::setenv("XDG_DATA_HOME", c.data_home, 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        ::setenv("HOME", c.home, 1);
        const auto folder = default_workspace_folder();
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->string(), c.expected);
    }
    // Restores each variable, or unsets it if it was unset before.
    saved_data_home ? ::setenv("XDG_DATA_HOME", data_home_before.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    saved_home ? ::setenv("HOME", home_before.c_str(), 1) : ::unsetenv("HOME");
}

// ---- two processes ----

constexpr int rounds_per_process = 150;

// The edits of one child process: interleaved puts, list inserts and text splices, refreshing now
// and then. Returns "" or what went wrong.
std::string edit_as_child(PersistentDocument& store, int index)
{
    doc::Document& doc = store.document();
    const auto root = ObjId::root();
    // Both objects come from the base session written before the fork; if one is missing, the
    // child ends with an error.
    const auto list = doc.get(root, "connections")->object_of(ObjKind::List);
    const auto sql
        = doc.get(*doc.get(root, "editor")->object_of(ObjKind::Map), "sql")->object_of(ObjKind::Text);
    if (!list || !sql) {
        return "the shared objects are missing";
    }
    for (int i = 0; i < rounds_per_process; ++i) {
        // Tags such as "p0_3" are unique per child and round, so the parent can check that every
        // put arrived.
        const std::string tag = "p" + std::to_string(index) + "_" + std::to_string(i);
        bool ok = doc.put(root, tag, static_cast<std::int64_t>(i)).has_value();
        // Inserting at the middle of the list and splicing at a third of the text makes both
        // children edit the same regions.
        ok = ok && doc.insert(*list, doc.length(*list) / 2, tag).has_value();
        ok = ok && doc.splice_text(*sql, doc.length(*sql) / 3, 0, index == 0 ? "\xC3\xA9" : "x").has_value();
        if (!ok) {
            return "an edit failed";
        }
        store.commit();
        // Makes the children refresh on different rounds: child 0 at rounds 0, 7, 14 and so on,
        // child 1 at 1, 8, 15.
        if (i % 7 == index) {
            store.refresh();
        }
    }
    // Flushing before reporting done puts every change on disk before the other child's final
    // refresh.
    if (auto flushed = store.flush(); !flushed) {
        return flushed.error();
    }
    return "";
}

// One child process: edits, then tells the parent it is done (always, so the parent never waits for
// a child that failed), waits until both are done, refreshes once more and writes the document it ends
// with, or its error, to `result`.
int run_child(const fs::path& folder, int index, int done_pipe, int go_pipe, const fs::path& result)
{
    std::vector<std::string> warnings;
    OpenOptions options;
    options.on_warning = [&warnings](std::string_view message) { warnings.emplace_back(message); };
    auto opened = open(folder, std::move(options));
    // An open failure becomes the error, and editing is skipped.
    std::string error = opened ? edit_as_child(**opened, index) : opened.error();

    char signal = 'd';
    // Reports done before looking at error, then blocks until the parent sends go. A broken pipe
    // ends the child with status 2.
    if (::write(done_pipe, &signal, 1) != 1 || ::read(go_pipe, &signal, 1) != 1) {
        return 2;
    }
    // Both children flushed before reporting done, so this refresh takes in all of the other's
    // changes.
    if (error.empty()) {
        (*opened)->refresh();
        if (!warnings.empty()) {
            // Any warning counts as a failure.
            error = "warning: " + warnings.front();
        }
    }
    std::ofstream out(result);
    if (!error.empty()) {
        out << "error: " << error << '\n';
        return 1;
    }
    const doc::Document& doc = (*opened)->document();
    // Writes the dump and the heads so the parent can compare the two children byte for byte.
    out << dump(doc) << '\n' << doc.heads().to_string() << '\n';
    return 0;
}

TEST(DocPersist, TwoProcessesWritingAtOnceSeeEachOtherAndEndIdentical)
{
    TempFolder temp;
    {
        // Closing the base session commits the shared objects both children expect.
        Session base(temp.path());
        ASSERT_TRUE(base.doc().put_object(ObjId::root(), "connections", ObjKind::List));
        const ObjId editor = *base.doc().put_object(ObjId::root(), "editor", ObjKind::Map);
        const ObjId sql = *base.doc().put_object(editor, "sql", ObjKind::Text);
        ASSERT_TRUE(base.doc().splice_text(sql, 0, 0, "SELECT 1"));
    }

    int done[2];
    int go[2];
    // done carries one byte from each child; go carries the parent's signal to finish.
    ASSERT_EQ(::pipe(done), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int index = 0; index < 2; ++index) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child closes the pipe ends it does not use and leaves through _exit, which skips the
        // atexit handlers and stdio buffers copied from the parent by the fork.
        if (pid == 0) {
            ::close(done[0]);
            ::close(go[1]);
            ::_exit(run_child(
                temp.path(), index, done[1], go[0], temp.path() / ("result" + std::to_string(index))));
        }
        children.push_back(pid);
    }
    ::close(done[1]);
    ::close(go[0]);
    // Both children report done (a child that dies instead closes its end, and the read fails).
    int reported = 0;
    char signal = 0;
    // Reads up to two done bytes, waiting at most 60 seconds for each; a timeout or end of file
    // stops the loop early.
    while (reported < 2 && readable_within(done[0], 60000) && ::read(done[0], &signal, 1) == 1) {
        ++reported;
    }
    const char go_signals[2] = {'g', 'g'};
    // One go byte for each child, sent even if a child failed, so the other is not left waiting.
    EXPECT_EQ(::write(go[1], go_signals, 2), 2);
    ::close(done[0]);
    ::close(go[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    // Checked only after the waitpid calls, so every child is reaped even when one did not report.
    ASSERT_EQ(reported, 2);

    const std::string first = read_file(temp.path() / "result0");
    const std::string second = read_file(temp.path() / "result1");
    ASSERT_EQ(first.rfind("error", 0), std::string::npos) << first;
    ASSERT_EQ(second.rfind("error", 0), std::string::npos) << second;
    // Both children ended with the same dump and the same heads.
    EXPECT_EQ(first, second);
    Session reader(temp.path());
    EXPECT_TRUE(reader.warnings->empty());
    // A fresh session that loads every log matches the children's result exactly.
    EXPECT_EQ(dump(reader.doc()) + "\n" + reader.doc().heads().to_string() + "\n", first);
    const std::vector<std::string> keys = reader.doc().keys(ObjId::root());
    for (int index = 0; index < 2; ++index) {
        for (int i = 0; i < rounds_per_process; ++i) {
            const std::string tag = "p" + std::to_string(index) + "_" + std::to_string(i);
            // binary_search needs keys() to return the keys in sorted order.
            EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), tag)) << tag;
        }
    }
    const ObjId list = *reader.doc().get(ObjId::root(), "connections")->object_of(ObjKind::List);
    // Each round inserts one list entry, so 2 × 150 = 300.
    EXPECT_EQ(reader.doc().length(list), 2u * rounds_per_process);
    // Every log is intact.
    for (const fs::path& log : logs_in(temp.path())) {
        const std::string bytes = read_file(log);
        const auto scan = doc::detail::scan_records(std::string_view(bytes).substr(detail::log_header_size));
        // No log has damaged bytes or a partial record at its end, though two processes wrote at
        // once.
        EXPECT_TRUE(scan.damaged.empty());
        EXPECT_EQ(scan.tail, 0u);
    }
}

} // namespace
} // namespace vorn_ui::persist
