#pragma once

// Persistence of the collaborative document in a workspace folder shared by several processes.
//
// Every process edits as a fresh actor and appends its own committed changes to its own log file,
// "<actor hex>.log", on which it holds an exclusive lock (flock) for its whole life; besides it, it
// writes only its own snapshots (below). A log is a header followed by records, each length-prefixed
// and CRC32-checksummed. A background thread appends the committed changes and fsyncs them, taking everything
// that queued up while the previous write was in progress as one group, so editing never waits for the disk.
//
// Opening reads and merges every log in the folder. A damaged record (a torn tail left by a crash, a
// flipped bit) is skipped, and one warning names all the damage found; every intact record before and
// after it is kept, and changes made after a lost one are merged without it. Afterwards a reader thread
// follows what other processes append (an inotify watch on the folder tells it when), reading and
// decoding it off the thread that owns the document; `refresh` applies what it decoded, and `watch_fd`
// tells the event loop when there is something to apply.
//
// Now and then (by the bytes logged and read since the last one, and at a clean exit) a process also
// writes a snapshot of the merged document, "<actor hex>.<generation>.snap", which records how far it
// read each log; it keeps its two newest. Opening starts from the newest snapshot that reads back whole
// (a damaged one is skipped with a warning in favour of an older one or the logs) and reads each log
// only from where that snapshot left it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_doc/doc.h"

namespace vorn_ui::persist {

using vorn::Result;

/// The workspace folder used when the launcher is given none: "$XDG_DATA_HOME/db-client/workspace"
/// when XDG_DATA_HOME is an absolute path, else "$HOME/.local/share/db-client/workspace". Fails when
/// neither variable nor the password database names a home directory.
Result<std::filesystem::path> default_workspace_folder();

/// Options of `open`.
struct OpenOptions {
    /// Receives every warning (damaged records, write failures) as it happens, in addition to
    /// `PersistentDocument::warnings`; write failures arrive on the persistence thread. Null: warnings
    /// go to standard error.
    std::function<void(std::string_view)> on_warning;
    /// A snapshot of the merged document is written once this process's log plus what it read from
    /// the other logs has grown by this many bytes (or by the last snapshot's size, when larger)
    /// since the last snapshot, so that the next start replays only what came after it.
    std::uint64_t snapshot_after_bytes = std::uint64_t {1} << 20;
    /// At a clean exit a snapshot is written when at least this many bytes were logged or read since
    /// the last one (a smaller rest replays in no time).
    std::uint64_t snapshot_at_exit_after_bytes = std::uint64_t {64} << 10;
};

/// The outcome of `PersistentDocument::refresh`.
struct RefreshReport {
    /// Changes of other processes merged into the document.
    std::size_t applied = 0;
    /// True when the document's content may have changed.
    bool changed() const { return applied > 0; }
};

/// How `PersistentDocument::refresh` gets what other processes wrote.
enum class RefreshMode {
    /// Read every log now, on the reader thread, and wait for it.
    ReadAndWait,
    /// Apply only what the reader thread has read and decoded so far; never wait.
    ApplyReady,
};

class PersistentDocumentState;
class PersistentDocument;

namespace detail {
class LogReader;
/// The reader thread of `document` (for tests that hold it up).
LogReader& log_reader(PersistentDocument& document);
} // namespace detail

/// An open workspace: the merged document plus this process's own log. Owned by the thread that
/// owns the document; destroying it commits the open transaction, waits until every committed change
/// is on disk, removes its log if it never received a change, and releases the lock.
class PersistentDocument {
public:
    ~PersistentDocument();
    PersistentDocument(const PersistentDocument&) = delete;
    PersistentDocument& operator=(const PersistentDocument&) = delete;

    /// The document. Every change it commits (through `commit` here or `Document::commit`) is queued
    /// for this process's log.
    doc::Document& document();
    const doc::Document& document() const;

    /// Commits the document's open transaction (see `Document::commit`).
    std::optional<doc::ChangeRef> commit();

    /// Merges the records other processes appended since the last call (and logs of processes that
    /// started since). `ReadAndWait` has the reader thread look at every log now and waits for it (a
    /// record flushed by another process before the call is merged when it returns); `ApplyReady` only
    /// applies what the reader thread has already read and decoded and never waits for the disk (the
    /// event loop's form, called when `watch_fd` is readable or on any frame).
    RefreshReport refresh(RefreshMode mode = RefreshMode::ReadAndWait);

    /// A non-blocking file descriptor that is readable while records of other processes, read and
    /// decoded by the reader thread, wait to be applied by `refresh`; `refresh` drains it. -1 when it
    /// could not be set up (then only calling `refresh` brings in what others wrote). Owned here: do
    /// not close it.
    int watch_fd() const;

    /// Waits until every change committed so far is written and fsynced. Fails with the last write
    /// error when the log cannot be written (the changes stay queued and are retried).
    Result<void> flush();

    /// Every warning reported since opening, oldest first.
    std::vector<std::string> warnings() const;

    const std::filesystem::path& folder() const;
    /// This process's own log file.
    const std::filesystem::path& log_path() const;

private:
    friend Result<std::unique_ptr<PersistentDocument>> open(const std::filesystem::path&, OpenOptions);
    friend detail::LogReader& detail::log_reader(PersistentDocument& document);
    PersistentDocument();
    std::unique_ptr<PersistentDocumentState> m_state;
};

/// Opens the workspace in `folder` (created with mode 0700 when missing) as a fresh actor: creates and
/// locks this process's log, loads and merges every log in the folder, starts the persistence thread
/// and the folder watch. Fails with a clear message when the folder or the log cannot be created.
Result<std::unique_ptr<PersistentDocument>> open(
    const std::filesystem::path& folder, OpenOptions options = {});

} // namespace vorn_ui::persist
