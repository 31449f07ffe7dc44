/*
 * Writes a query result out as a CSV file once the user has chosen its destination in a save
 * dialog. start_csv_export copies the result and keeps the dialog's receiver in the export state.
 * From then on, advance_csv_export polls that receiver. Any final answer clears both through
 * finish_export before anything else happens. A chosen path is then written through a raw
 * descriptor that is opened exclusively, filled by write_all and closed explicitly so that a
 * failed close is reported. Each field is built by append_field, which applies the formula guard
 * and doubles the quotes.
 */
#include "session/csv_export.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/utf8_text.h"

namespace db_client {
namespace {

std::string system_error_text(int error)
{
    return std::system_category().message(error);
}

// A file descriptor that is closed when it goes out of scope, unless it was closed explicitly to learn
// the outcome of the close.
class OwnedFd {
public:
    explicit OwnedFd(int fd)
        : m_fd(fd)
    { }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd()
    {
        // A negative value means the descriptor was never opened or has already been released
        // through close().
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    int get() const { return m_fd; }

    /// Closes the descriptor; 0 on success, else the errno of the failed close. The descriptor is
    /// released either way (Linux never leaves it open after close, even on EINTR).
    int close()
    {
        // The descriptor is cleared before closing, so the destructor never closes it a second
        // time.
        const int fd = std::exchange(m_fd, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// Writes all of text, resuming after short writes and interrupted calls. 0 or the errno.
int write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // write may take only part of the text; what remains is written on the next turn of the
        // loop.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

bool is_skipped_before_formula(unsigned char c)
{
    // Covers space, tab, line breaks and the other control characters, plus DEL.
    return c <= 32 || c == 127;
}

bool starts_formula(unsigned char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@';
}

void append_field(std::string& line, std::string_view text)
{
    line.push_back('"');
    std::size_t first = 0;
    while (first < text.size() && is_skipped_before_formula(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    // Example: " \t=SUM(A1)" becomes "' \t=SUM(A1)" inside the quotes, and "-5" becomes "'-5"; the
    // apostrophe goes in front of the whole text.
    if (first < text.size() && starts_formula(static_cast<unsigned char>(text[first]))) {
        line.push_back('\'');
    }
    // The whole text is copied, including the leading characters skipped above. Example: a"b
    // becomes "a""b".
    for (const char c : text) {
        if (c == '"') {
            line.push_back('"');
        }
        line.push_back(c);
    }
    line.push_back('"');
}

// Drops the pending request and the copy, ending the export.
CsvSnapshot finish_export(CsvExportState& state)
{
    state.destination.reset();
    // Without a snapshot, an empty one is returned.
    CsvSnapshot snapshot = state.snapshot ? std::move(*state.snapshot) : CsvSnapshot {};
    state.snapshot.reset();
    return snapshot;
}

} // namespace

SaveDialogRequest csv_save_dialog_request()
{
    return SaveDialogRequest {
        .title = "Export query results",
        .accept_label = "Export CSV",
        .suggested_name = "query-results.csv",
        .filter_label = "CSV (comma-separated values)",
        .filter_glob = "*.csv",
        .thread_name = "db-client-export-csv",
    };
}

std::string csv_field(std::string_view text)
{
    std::string field;
    // The three extra characters are the two enclosing quotes and a possible apostrophe; doubled
    // quotes can still make the field grow.
    field.reserve(text.size() + 3);
    append_field(field, text);
    return field;
}

std::string csv_header_line(const std::vector<std::string>& columns)
{
    std::string line;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            line.push_back(',');
        }
        append_field(line, columns[i]);
    }
    line.push_back('\n');
    return line;
}

std::string csv_row_line(const Row& row)
{
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) {
            line.push_back(',');
        }
        append_field(line, display_text(row[i]));
    }
    line.push_back('\n');
    return line;
}

Result<std::uint64_t> write_csv_file(const std::filesystem::path& path, const CsvSnapshot& snapshot)
{
    // O_EXCL with O_CREAT also refuses a symbolic link at the path, dangling or not, so nothing that
    // exists there is ever followed or overwritten.
    OwnedFd file(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        return fail(system_error_text(errno));
    }

    // The header is written even when there are no rows, so an empty result gives a file holding
    // only the header and a count of 0.
    if (const int error = write_all(file.get(), csv_header_line(snapshot.columns)); error != 0) {
        return fail(system_error_text(error));
    }
    std::uint64_t written = 0;
    for (const Row& row : snapshot.rows) {
        if (const int error = write_all(file.get(), csv_row_line(row)); error != 0) {
            return fail(system_error_text(error));
        }
        ++written;
    }
    // The close is checked because a write error can first be reported there.
    if (const int error = file.close(); error != 0) {
        return fail(system_error_text(error));
    }
    // Counts rows, not bytes; the header line is not included.
    return written;
}

Result<void> start_csv_export(
    CsvExportState& state, const QueryResult& result, SaveDialogPortal& portal, SessionStatus& status)
{
    // The state and the status are left untouched by the refusal.
    if (state.choosing_destination()) {
        return fail("an export destination is already being selected");
    }
    // The copy is taken now, so a result that arrives later does not change what is exported.
    state.snapshot = CsvSnapshot {result.columns, result.rows};
    state.destination = portal.open_save_dialog(csv_save_dialog_request());
    status = SessionStatus::busy("Choose where to save the CSV\u2026");
    return {};
}

void advance_csv_export(CsvExportState& state, SessionStatus& status)
{
    if (!state.choosing_destination()) {
        return;
    }
    SaveDialogPoll poll = state.destination->try_receive();
    // While the dialog has not answered, the receiver and the snapshot are kept for the next poll.
    if (std::holds_alternative<SaveDialogWaiting>(poll)) {
        return;
    }
    if (std::holds_alternative<SaveDialogGone>(poll)) {
        finish_export(state);
        status = SessionStatus::error("CSV save dialog closed unexpectedly");
        return;
    }
    SaveDialogAnswer& answer = std::get<SaveDialogAnswer>(poll);
    if (std::holds_alternative<SaveDialogCancelled>(answer)) {
        finish_export(state);
        status = SessionStatus::none();
    } else if (auto* failed = std::get_if<SaveDialogFailed>(&answer)) {
        finish_export(state);
        status = SessionStatus::error(fmt::format("Couldn't open the save dialog: {}", failed->message));
    } else {
        // The path is taken out of the answer before the export state is cleared.
        const std::filesystem::path path = std::move(std::get<SaveDialogPath>(answer).path);
        // The export ends before the file is written, so a write failure also leaves no pending
        // export.
        const CsvSnapshot snapshot = finish_export(state);
        const Result<std::uint64_t> written = write_csv_file(path, snapshot);
        if (written) {
            status = SessionStatus::success(
                fmt::format("Exported {} rows to {}", *written, lossy_utf8(path.native())));
        } else {
            status = SessionStatus::error(fmt::format("CSV export failed: {}", written.error()));
        }
    }
}

} // namespace db_client
