#pragma once

// CSV export of a query result. The user picks the destination in the platform's save dialog,
// which runs on its own thread and answers later; the application polls for the answer each frame
// (advance_csv_export) and, once a path arrives, writes the file at once on the interface thread from
// the copy of the result taken when the export started. Every outcome ends in the session status.
//
// File format: UTF-8 without a byte-order mark; a header line with the column names, then one line
// per row; every field enclosed in double quotes after a formula guard (a text that, past leading
// spaces and control characters, starts with =, +, - or @ gets a leading ') and with its double
// quotes doubled; fields separated by ","; every line ends with a single line feed.
//
// The file is always created as a new file: whatever already exists at the chosen path (a file, a
// directory, a symbolic link) is left untouched and the export fails.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/result.h"
#include "base/result_type.h"
#include "session/session.h"

namespace db_client {

/// What the save dialog is asked to show.
struct SaveDialogRequest {
    std::string title;
    std::string accept_label;
    std::string suggested_name;
    std::string filter_label;
    std::string filter_glob;
    /// The name of the thread the dialog runs on.
    std::string thread_name;

    friend bool operator==(const SaveDialogRequest&, const SaveDialogRequest&) = default;
};

/// The request of a CSV export: "Export query results", "Export CSV", "query-results.csv", a
/// "CSV (comma-separated values)" filter on "*.csv", on the thread "db-client-export-csv".
SaveDialogRequest csv_save_dialog_request();

/// The user chose where to save.
struct SaveDialogPath {
    std::filesystem::path path;
};
/// The user closed the dialog without choosing.
struct SaveDialogCancelled { };
/// The dialog could not be shown.
struct SaveDialogFailed {
    std::string message;
};
/// The dialog's single answer.
using SaveDialogAnswer = std::variant<SaveDialogPath, SaveDialogCancelled, SaveDialogFailed>;

/// The dialog has not answered yet.
struct SaveDialogWaiting { };
/// The dialog side ended without answering.
struct SaveDialogGone { };
/// What a non-blocking look at the dialog's answer finds.
using SaveDialogPoll = std::variant<SaveDialogWaiting, SaveDialogGone, SaveDialogAnswer>;

/// The receiving end of one save dialog's answer. Polled on the interface thread only.
class SaveDialogReceiver {
public:
    virtual ~SaveDialogReceiver() = default;

    /// Looks for the answer without blocking. Once the answer or SaveDialogGone has been returned the
    /// receiver is not asked again.
    virtual SaveDialogPoll try_receive() = 0;
};

/// Shows save dialogs. The platform's file portal implements it.
class SaveDialogPortal {
public:
    virtual ~SaveDialogPortal() = default;

    /// Starts a save dialog on its own thread and returns the receiving end of its answer. Failures to
    /// show the dialog arrive as a SaveDialogFailed answer.
    virtual std::unique_ptr<SaveDialogReceiver> open_save_dialog(const SaveDialogRequest& request) = 0;
};

/// The columns and kept rows of the result being exported.
struct CsvSnapshot {
    std::vector<std::string> columns;
    std::vector<Row> rows;
};

/// The export in the application state: the copy being exported and the pending destination request.
struct CsvExportState {
    std::optional<CsvSnapshot> snapshot;
    std::unique_ptr<SaveDialogReceiver> destination;

    /// True while the save dialog's answer is awaited.
    bool choosing_destination() const { return destination != nullptr; }
};

/// One field: the formula guard, double quotes doubled, enclosed in double quotes.
std::string csv_field(std::string_view text);

/// The header line: each column name as a field, joined by ",", ending in a line feed.
std::string csv_header_line(const std::vector<std::string>& columns);

/// One row's line: each cell's display text as a field, joined by ",", ending in a line feed.
std::string csv_row_line(const Row& row);

/// Creates the file at the path as a new file (permissions 0666 before the file-creation mask; never
/// touching anything already there), writes the header and each row line by line, and closes it.
/// Returns the number of rows written, or the system's error text. After a failure the file stays as
/// far as it was written.
Result<std::uint64_t> write_csv_file(const std::filesystem::path& path, const CsvSnapshot& snapshot);

/// Starts exporting the result: copies its columns and kept rows, opens the save dialog through the
/// portal, and sets the status to busy "Choose where to save the CSV…". Refuses with "an export
/// destination is already being selected", changing nothing, while a destination is being chosen.
Result<void> start_csv_export(
    CsvExportState& state, const QueryResult& result, SaveDialogPortal& portal, SessionStatus& status);

/// Polls the pending dialog and acts on its answer: nothing yet changes nothing; the dialog gone
/// sets the error "CSV save dialog closed unexpectedly"; a cancel clears the status; a dialog error
/// sets "Couldn't open the save dialog: {}"; a path writes the file and sets "Exported {} rows to {}"
/// or the error "CSV export failed: {}". Every answer ends the export. Does nothing when no
/// destination is being chosen.
void advance_csv_export(CsvExportState& state, SessionStatus& status);

} // namespace db_client
