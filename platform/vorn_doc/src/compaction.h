#pragma once

// Dropping the logs that every snapshot covers.
//
// Logs are append-only files owned by their process, so old records go a whole log at a time, and
// only the logs of processes that are gone (their lock is free, so nothing can be appended any more).
// Every process is a fresh actor, so the log a process wrote goes once it has left and the others have
// taken it into their snapshots. A gone process's log is removed when all of these hold:
//   - this process read it to its end (and merged or queued every record), and the snapshot it just
//     wrote says so;
//   - every live process (its log's lock is held) has a readable snapshot that records the log read to
//     its end: a live peer that has not read the log yet, or whose reading is not known (no snapshot,
//     or an older program that writes none), keeps it;
//   - at least two readable snapshots record it read to its end, so one damaged snapshot never loses
//     its records;
// and before it goes, every snapshot that does not record it read to its end is removed, so whichever
// snapshot a later start takes holds its records. The check and the removal run under an exclusive lock
// on ".compaction.lock", and a process opening the folder holds that lock shared from before it picks
// a snapshot until it has read every log, so no start is caught between a snapshot and a log that
// vanished under it. Unreadable or newer-format snapshots, and a lock file that is not a regular file,
// stop the removal: the logs stay, which only costs disk.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vorn_doc/doc.h"
#include <vorn_base/unique_fd.h>

namespace vorn_ui::persist::detail {

/// The lock file's name in the workspace folder.
inline constexpr std::string_view compaction_lock_name = ".compaction.lock";

/// Opens (creating it when missing) and locks the folder's compaction lock: shared for a process that
/// is opening the folder (waits for a removal in progress), exclusive without waiting for a removal.
/// An invalid descriptor when the lock cannot be had (then no log may be removed).
enum class CompactionLock { Shared, ExclusiveIfFree };
vorn::UniqueFd lock_compaction(const std::filesystem::path& folder, CompactionLock mode);

/// What a removal pass did.
struct LogRemoval {
    /// Log file names removed.
    std::vector<std::string> removed_logs;
    /// Snapshot file names removed because they did not cover a removed log.
    std::vector<std::string> removed_snapshots;
};

/// Removes the logs of gone processes that every snapshot can do without (see the file comment).
/// `read_to_end` maps each gone actor whose log this process read to its end to that end's offset;
/// `self` is this process's actor (its own log is never removed here). `stop_after_steps` ends the pass
/// after that many removals and folder syncs, as a crash would (tests only).
LogRemoval remove_covered_logs(const std::filesystem::path& folder, const doc::ActorId& self,
    const std::map<doc::ActorId, std::uint64_t>& read_to_end,
    std::optional<int> stop_after_steps = std::nullopt);

} // namespace vorn_ui::persist::detail
