// Opening a workspace folder, merging its logs, following other processes' appends.

#include "vorn_doc/persist.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <span>

#include "compaction.h"
#include "frame.h"
#include "log_file.h"
#include "log_reader.h"
#include "log_set.h"
#include "log_writer.h"
#include "snapshot_file.h"
#include <vorn_base/unique_fd.h>

namespace vorn_ui::persist {

using detail::list_folder;
using vorn::UniqueFd;

namespace {

constexpr int create_attempts = 8;
constexpr auto abandoned_after = std::chrono::minutes(10);

std::string errno_text()
{
    return std::strerror(errno);
}

// Creates `folder` (and missing parents) when it does not exist; the folder itself gets mode 0700,
// since it holds the user's connection list.
Result<void> ensure_folder(const std::filesystem::path& folder)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) {
        return {};
    }
    if (std::filesystem::exists(folder, error)) {
        return vorn::fail(fmt::format("the workspace path {} is not a folder", folder.string()));
    }
    if (folder.has_parent_path()) {
        std::filesystem::create_directories(folder.parent_path(), error);
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return vorn::fail(
            fmt::format("cannot create the workspace folder {}: {}", folder.string(), errno_text()));
    }
    if (!std::filesystem::is_directory(folder, error)) {
        return vorn::fail(fmt::format("the workspace path {} is not a folder", folder.string()));
    }
    return {};
}

void sync_folder(const std::filesystem::path& folder)
{
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        ::fsync(dir.get());
    }
}

// Removes temporary files of log creations and snapshot writes that never finished (their process
// died before the rename). Creation takes moments, so only temporaries older than a few minutes count as
// abandoned, and one whose creator still holds its lock is left alone.
void remove_abandoned_temporaries(const std::filesystem::path& folder)
{
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const std::string& name : list_folder(folder)) {
        if (!name.starts_with(".") || !(name.ends_with(".log.tmp") || name.ends_with(".snap.tmp"))) {
            continue;
        }
        const std::filesystem::path path = folder / name;
        std::error_code error;
        const auto modified = std::filesystem::last_write_time(path, error);
        if (error || now - modified < abandoned_after) {
            continue;
        }
        const UniqueFd fd = detail::open_regular_file(path).fd;
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlink(path.c_str());
        }
    }
}

struct OwnLog {
    doc::ActorId actor;
    std::filesystem::path path;
    UniqueFd fd;
};

// Creates this process's log for a fresh actor: written and locked under a temporary name first,
// then renamed into place, so that no other process ever sees a log without its header and lock.
Result<OwnLog> create_own_log(const std::filesystem::path& folder)
{
    for (int attempt = 0; attempt < create_attempts; ++attempt) {
        OwnLog log;
        log.actor = doc::ActorId::random();
        log.path = folder / detail::log_file_name(log.actor);
        const std::filesystem::path temporary
            = folder / fmt::format(".{}.tmp", detail::log_file_name(log.actor));
        log.fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
        if (!log.fd) {
            if (errno == EEXIST) {
                continue;
            }
            return vorn::fail(fmt::format(
                "cannot create a log in the workspace folder {}: {}", folder.string(), errno_text()));
        }
        const auto abandon = [&temporary](std::string message) {
            ::unlink(temporary.c_str());
            return vorn::fail(std::move(message));
        };
        if (::flock(log.fd.get(), LOCK_EX | LOCK_NB) != 0) {
            return abandon(
                fmt::format("cannot lock the workspace log {}: {}", temporary.string(), errno_text()));
        }
        const std::string header = detail::log_header(log.actor);
        if (::write(log.fd.get(), header.data(), header.size()) != static_cast<ssize_t>(header.size())
            || ::fdatasync(log.fd.get()) != 0) {
            return abandon(
                fmt::format("cannot write the workspace log {}: {}", temporary.string(), errno_text()));
        }
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, log.path.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) {
                ::unlink(temporary.c_str());
                continue;
            }
            return abandon(
                fmt::format("cannot create the workspace log {}: {}", log.path.string(), errno_text()));
        }
        sync_folder(folder);
        return log;
    }
    return vorn::fail(fmt::format("cannot create a log in the workspace folder {}", folder.string()));
}

} // namespace

class PersistentDocumentState {
public:
    std::filesystem::path folder;
    std::filesystem::path log_path;
    std::string own_log_name;
    doc::Document document;
    std::unique_ptr<detail::LogWriter> writer;
    // Reads and decodes the other processes' logs; the only thread that touches the LogSet.
    std::unique_ptr<detail::LogReader> reader;
    // How far each other log is applied to the document (every record before it is merged or queued in
    // it), and the bytes read up to there: what a snapshot records, never more.
    std::map<doc::ActorId, std::uint64_t> applied_offsets;
    std::uint64_t applied_bytes_read = 0;
    bool received_change = false;

    doc::ActorId actor;
    // The size the own log has once every change handed to the writer is on disk.
    std::uint64_t own_log_bytes = detail::log_header_size;
    // Bytes logged plus bytes read from other logs when the last snapshot was taken.
    std::uint64_t bytes_at_snapshot = 0;
    std::uint64_t last_snapshot_size = 0;
    std::uint64_t snapshot_generation = 0;
    std::uint64_t snapshot_after_bytes = 0;
    std::uint64_t snapshot_at_exit_after_bytes = 0;

    mutable std::mutex warnings_mutex;
    std::vector<std::string> warnings;
    std::function<void(std::string_view)> on_warning;

    void warn(std::string message)
    {
        std::function<void(std::string_view)> sink;
        {
            const std::lock_guard lock(warnings_mutex);
            warnings.push_back(message);
            sink = on_warning;
        }
        if (sink) {
            sink(message);
        } else {
            std::cerr << "warning: " << message << '\n';
        }
    }

    std::uint64_t bytes_since_snapshot() const
    {
        return own_log_bytes + applied_bytes_read - bytes_at_snapshot;
    }

    // True when enough was logged or read since the last snapshot that the next start would replay
    // noticeably more without a new one.
    bool snapshot_due() const
    {
        return writer && !document.has_pending_changes()
            && bytes_since_snapshot() >= std::max(snapshot_after_bytes, last_snapshot_size);
    }

    // Serialises the merged document here, on the owning thread (its cost follows the live document),
    // and leaves writing it to the persistence thread, after the own log's records that it names.
    void take_snapshot()
    {
        document.commit();
        std::map<doc::ActorId, std::uint64_t> offsets = applied_offsets;
        offsets[actor] = own_log_bytes;
        const doc::SnapshotExtra extra {detail::log_offsets_kind, detail::encode_log_offsets(offsets)};
        std::string bytes = document.snapshot(std::span(&extra, 1));
        last_snapshot_size = bytes.size();
        bytes_at_snapshot = own_log_bytes + applied_bytes_read;
        const std::uint64_t generation = ++snapshot_generation;
        writer->after_records([this, generation, applied = applied_offsets, bytes = std::move(bytes)] {
            const std::string name = detail::snapshot_file_name(actor, generation);
            if (auto written = detail::write_snapshot_file(folder, name, bytes); !written) {
                warn(fmt::format("{}; the next start replays the logs instead", written.error()));
                return;
            }
            // The two newest stay, so that one damaged snapshot still leaves a recent one. Once both
            // are on disk, snapshots of processes that left before the older one are not needed.
            detail::remove_own_snapshots_before(folder, actor, generation - 1);
            if (generation >= 2) {
                std::error_code error;
                const auto older = std::filesystem::last_write_time(
                    folder / detail::snapshot_file_name(actor, generation - 1), error);
                if (!error) {
                    detail::remove_gone_snapshots_before(folder, actor, older);
                }
            }
            // Logs of processes that left, applied to their end: the snapshot covers them, and once every
            // other snapshot that a start may take does too they can go.
            detail::remove_covered_logs(folder, actor, detail::gone_read_to_end(folder, applied));
        });
    }

    // The dependencies queued changes wait for that another process may still supply.
    std::vector<doc::ChangeRef> missing_from_others() const
    {
        std::vector<doc::ChangeRef> missing = document.missing_dependencies();
        std::erase_if(missing, [this](const doc::ChangeRef& ref) { return ref.actor == actor; });
        return missing;
    }

    // Applies decoded batches in order; the number of changes applied. Adds the damage found to
    // `damage`.
    std::size_t apply(std::vector<detail::LogSet::Decoded> batches, std::vector<std::string>& damage)
    {
        std::size_t applied = 0;
        for (detail::LogSet::Decoded& batch : batches) {
            std::move(batch.damage.begin(), batch.damage.end(), std::back_inserter(damage));
            if (!batch.changes.empty()) {
                const doc::ApplyReport report = document.apply_changes(batch.changes);
                for (const std::string& reason : report.rejected) {
                    damage.push_back(fmt::format("a change was refused ({})", reason));
                }
                applied += report.applied;
            }
            // The reader found these can never arrive; give up those the changes above did not bring.
            if (!batch.lost.empty()) {
                const std::vector<doc::ChangeRef> still = document.missing_dependencies();
                std::vector<doc::ChangeRef> lost;
                for (const doc::ChangeRef& ref : batch.lost) {
                    if (std::find(still.begin(), still.end(), ref) != still.end()
                        && std::find(lost.begin(), lost.end(), ref) == lost.end()) {
                        lost.push_back(ref);
                        damage.push_back(fmt::format("change {} of {} is missing; the changes made after it "
                                                     "were merged without it",
                            ref.seq, detail::log_file_name(ref.actor)));
                    }
                }
                if (!lost.empty()) {
                    applied += document.declare_lost(lost);
                }
            }
            applied_offsets = std::move(batch.offsets);
            applied_bytes_read = batch.bytes_read;
        }
        return applied;
    }

    // One warning for the damage found by one refresh.
    void report_damage(const std::vector<std::string>& damage)
    {
        if (!damage.empty()) {
            std::string joined;
            for (const std::string& item : damage) {
                joined += (joined.empty() ? "" : "; ") + item;
            }
            warn(fmt::format(
                "damaged records in the workspace {} were skipped, every intact record was kept: {}",
                folder.string(), joined));
        }
    }

    // Has the reader look at every log now, waits, and applies what it read. A second pass asks about
    // the dependencies the first one's changes left missing, so that changes whose dependency can never
    // arrive apply in the same call.
    std::size_t read_and_apply()
    {
        std::vector<std::string> damage;
        reader->wait_for(reader->request(missing_from_others()));
        std::size_t applied = apply(reader->take_ready(), damage);
        if (std::vector<doc::ChangeRef> missing = missing_from_others(); !missing.empty()) {
            reader->wait_for(reader->request(std::move(missing)));
            applied += apply(reader->take_ready(), damage);
        }
        report_damage(damage);
        return applied;
    }

    // Applies what the reader has decoded, without waiting. While changes wait for dependencies it
    // asks for another look (one at a time), so a dependency whose owner died is given up.
    std::size_t apply_ready()
    {
        std::vector<std::string> damage;
        const std::size_t applied = apply(reader->take_ready(), damage);
        report_damage(damage);
        if (std::vector<doc::ChangeRef> missing = missing_from_others();
            !missing.empty() && !reader->pass_pending()) {
            reader->request(std::move(missing));
        }
        return applied;
    }
};

Result<std::filesystem::path> default_workspace_folder()
{
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && data_home[0] == '/') {
        return std::filesystem::path(data_home) / "db-client" / "workspace";
    }
    std::string home;
    if (const char* env_home = std::getenv("HOME"); env_home != nullptr && env_home[0] == '/') {
        home = env_home;
    } else {
        std::array<char, 4096> buffer {};
        passwd entry {};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
            && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
            home = found->pw_dir;
        }
    }
    if (home.empty()) {
        return vorn::fail("no workspace folder: neither XDG_DATA_HOME nor HOME names a folder");
    }
    return std::filesystem::path(home) / ".local" / "share" / "db-client" / "workspace";
}

PersistentDocument::PersistentDocument()
    : m_state(std::make_unique<PersistentDocumentState>())
{ }

PersistentDocument::~PersistentDocument()
{
    PersistentDocumentState& state = *m_state;
    if (!state.writer) {
        return; // opening failed before the log existed
    }
    state.document.commit();
    if (state.bytes_since_snapshot() >= state.snapshot_at_exit_after_bytes) {
        state.take_snapshot();
    }
    state.document.set_commit_listener(nullptr);
    static_cast<void>(state.writer->flush());
    // A log that never received a change is removed while its lock is still held, so the folder does
    // not fill up with empty logs of short sessions.
    if (!state.received_change) {
        ::unlink(state.log_path.c_str());
    }
    // Stopping the writer retries a failing write a last few times, then closes the log (which
    // releases the lock).
    state.writer.reset();
}

doc::Document& PersistentDocument::document()
{
    return m_state->document;
}

const doc::Document& PersistentDocument::document() const
{
    return m_state->document;
}

std::optional<doc::ChangeRef> PersistentDocument::commit()
{
    auto ref = m_state->document.commit();
    if (m_state->snapshot_due()) {
        m_state->take_snapshot();
    }
    return ref;
}

RefreshReport PersistentDocument::refresh(RefreshMode mode)
{
    PersistentDocumentState& state = *m_state;
    RefreshReport report;
    report.applied = mode == RefreshMode::ReadAndWait ? state.read_and_apply() : state.apply_ready();
    if (state.snapshot_due()) {
        state.take_snapshot();
    }
    return report;
}

int PersistentDocument::watch_fd() const
{
    return m_state->reader->ready_fd();
}

Result<void> PersistentDocument::flush()
{
    return m_state->writer->flush();
}

std::vector<std::string> PersistentDocument::warnings() const
{
    const std::lock_guard lock(m_state->warnings_mutex);
    return m_state->warnings;
}

detail::LogReader& detail::log_reader(PersistentDocument& document)
{
    return *document.m_state->reader;
}

const std::filesystem::path& PersistentDocument::folder() const
{
    return m_state->folder;
}

const std::filesystem::path& PersistentDocument::log_path() const
{
    return m_state->log_path;
}

Result<std::unique_ptr<PersistentDocument>> open(const std::filesystem::path& folder, OpenOptions options)
{
    if (folder.empty()) {
        return vorn::fail("no workspace folder given");
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) {
        return vorn::fail(
            fmt::format("cannot resolve the workspace folder {}: {}", folder.string(), error.message()));
    }
    if (auto made = ensure_folder(absolute); !made) {
        return vorn::pass_error(made);
    }
    remove_abandoned_temporaries(absolute);

    std::unique_ptr<PersistentDocument> opened(new PersistentDocument());
    PersistentDocumentState& state = *opened->m_state;
    state.folder = absolute;
    state.on_warning = std::move(options.on_warning);
    state.snapshot_after_bytes = options.snapshot_after_bytes;
    state.snapshot_at_exit_after_bytes = options.snapshot_at_exit_after_bytes;

    // The watch starts before the first read, so nothing appended in between goes unnoticed.
    UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (watch
        && ::inotify_add_watch(watch.get(), absolute.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_DELETE)
            < 0) {
        watch.reset();
    }

    auto log = create_own_log(absolute);
    if (!log) {
        return vorn::pass_error(log);
    }
    state.actor = log->actor;
    state.log_path = log->path;
    state.own_log_name = detail::log_file_name(log->actor);
    // Held from before a snapshot is picked until every log was read, so no log covered by snapshots
    // is removed in between (see compaction.h).
    vorn::UniqueFd compaction_lock = detail::lock_compaction(absolute, detail::CompactionLock::Shared);
    detail::SnapshotLoad snapshot = detail::load_newest_snapshot(absolute, log->actor);
    std::map<doc::ActorId, std::uint64_t> start_offsets;
    std::string loaded_from = "the logs";
    if (snapshot.loaded) {
        state.document = std::move(snapshot.loaded->document);
        start_offsets = std::move(snapshot.loaded->offsets);
        loaded_from = fmt::format("the snapshot {}", snapshot.loaded->file_name);
    } else {
        state.document = doc::Document(log->actor);
    }
    if (!snapshot.skipped.empty()) {
        std::string joined;
        for (const std::string& item : snapshot.skipped) {
            joined += (joined.empty() ? "" : "; ") + item;
        }
        state.warn(fmt::format("unreadable snapshots in the workspace {} were skipped and the document was "
                               "loaded from {}: {}",
            absolute.string(), loaded_from, joined));
    }
    state.reader = std::make_unique<detail::LogReader>(
        std::make_unique<detail::LogSet>(absolute, state.own_log_name, std::move(start_offsets)),
        std::move(watch), state.own_log_name);
    // Opening waits for the first read of every log.
    state.read_and_apply();
    compaction_lock.reset();
    state.writer = std::make_unique<detail::LogWriter>(std::move(log->fd), detail::log_header_size,
        [&state](std::string message) { state.warn(std::move(message)); });
    state.document.set_commit_listener([&state](const doc::Change& change) {
        const std::string payload = doc::encode_change(change);
        if (payload.size() > doc::detail::max_record_payload) {
            state.warn(
                fmt::format("change {} is too large for the workspace log ({} bytes) and was not saved",
                    change.ref().to_string(), payload.size()));
            return;
        }
        std::string record;
        doc::detail::append_record(record, payload);
        state.received_change = true;
        state.own_log_bytes += record.size();
        state.writer->append(std::move(record));
    });
    // Logs of earlier sessions that this start replayed beyond what snapshots hold, or that add up to a
    // snapshot's worth of disk: a snapshot now lets them go (and the next start skip them) instead of
    // waiting for this session to log a megabyte.
    std::uint64_t gone_bytes = 0;
    for (const auto& [gone_actor, end] : detail::gone_read_to_end(absolute, state.applied_offsets)) {
        gone_bytes += end;
    }
    if (gone_bytes > 0
        && (state.bytes_since_snapshot() >= state.snapshot_at_exit_after_bytes
            || gone_bytes >= state.snapshot_after_bytes)) {
        state.take_snapshot();
    }
    return opened;
}

} // namespace vorn_ui::persist
