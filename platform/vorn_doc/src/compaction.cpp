#include "compaction.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string_view>

#include "log_file.h"
#include "log_set.h"
#include "snapshot_file.h"

namespace vorn_ui::persist::detail {

namespace {

void sync_folder(const std::filesystem::path& folder)
{
    const vorn::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        ::fsync(dir.get());
    }
}

// The state of another process's log: gone (nothing more can be appended) and how long it is.
struct LogState {
    bool alive = false;
    std::uint64_t size = 0;
};

std::map<doc::ActorId, LogState> other_logs(const std::filesystem::path& folder, const doc::ActorId& self)
{
    std::map<doc::ActorId, LogState> logs;
    for (const std::string& name : list_folder(folder)) {
        const auto actor = actor_of_log_name(name);
        if (!actor || *actor == self) {
            continue;
        }
        const RegularFile file = open_regular_file(folder / name);
        if (!file.fd) {
            continue; // not a log this program reads
        }
        struct stat info { };
        if (::fstat(file.fd.get(), &info) != 0) {
            logs[*actor] = LogState {true, 0}; // unknown: treat as live, which keeps everything
            continue;
        }
        logs[*actor] = LogState {!owner_gone(file.fd.get()), static_cast<std::uint64_t>(info.st_size)};
    }
    return logs;
}

} // namespace

vorn::UniqueFd lock_compaction(const std::filesystem::path& folder, CompactionLock mode)
{
    const std::filesystem::path path = folder / compaction_lock_name;
    vorn::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat info { };
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    if (info.st_size == 0) {
        // Says what it is to whoever looks into the folder; the content is never read.
        constexpr std::string_view note = "Held while the workspace's covered logs are removed.\n";
        if (::pwrite(fd.get(), note.data(), note.size(), 0) < 0) {
            // Only a note; the lock works without it.
        }
    }
    const int operation = mode == CompactionLock::Shared ? LOCK_SH : LOCK_EX | LOCK_NB;
    while (::flock(fd.get(), operation) != 0) {
        if (errno != EINTR) {
            return {};
        }
    }
    return fd;
}

LogRemoval remove_covered_logs(const std::filesystem::path& folder, const doc::ActorId& self,
    const std::map<doc::ActorId, std::uint64_t>& read_to_end, std::optional<int> stop_after_steps)
{
    int steps = 0;
    const auto stopped
        = [&stop_after_steps, &steps] { return stop_after_steps && ++steps > *stop_after_steps; };
    LogRemoval removal;
    if (read_to_end.empty()) {
        return removal;
    }
    const vorn::UniqueFd lock = lock_compaction(folder, CompactionLock::ExclusiveIfFree);
    if (!lock) {
        return removal; // a start or another removal is in progress: try after the next snapshot
    }
    const std::map<doc::ActorId, LogState> logs = other_logs(folder, self);

    // Gone logs this process read to their end, still as long as when it read them.
    std::set<doc::ActorId> candidates;
    for (const auto& [actor, end] : read_to_end) {
        const auto it = logs.find(actor);
        if (it != logs.end() && !it->second.alive && it->second.size == end) {
            candidates.insert(actor);
        }
    }
    if (candidates.empty()) {
        return removal;
    }

    // Every snapshot must read back whole; each records how far it read every log.
    struct Snapshot {
        std::string name;
        doc::ActorId writer;
        std::map<doc::ActorId, std::uint64_t> offsets;
    };
    std::vector<Snapshot> snapshots;
    for (const std::string& name : list_folder(folder)) {
        const auto parsed = parse_snapshot_name(name);
        if (!parsed) {
            continue;
        }
        auto loaded = load_snapshot_file(folder, name, self);
        if (!loaded) {
            return removal; // an unreadable snapshot: nobody knows what it holds, keep every log
        }
        snapshots.push_back(Snapshot {name, parsed->actor, std::move(loaded->offsets)});
    }
    const auto covers = [&logs](const Snapshot& snapshot, const doc::ActorId& log) {
        const auto offset = snapshot.offsets.find(log);
        return offset != snapshot.offsets.end() && offset->second >= logs.at(log).size;
    };

    std::set<doc::ActorId> removable;
    for (const doc::ActorId& log : candidates) {
        std::size_t covering = 0;
        std::set<doc::ActorId> writers_covering;
        for (const Snapshot& snapshot : snapshots) {
            if (covers(snapshot, log)) {
                ++covering;
                writers_covering.insert(snapshot.writer);
            }
        }
        bool every_live_peer_read_it = true;
        for (const auto& [actor, state] : logs) {
            if (state.alive && !writers_covering.contains(actor)) {
                every_live_peer_read_it = false;
                break;
            }
        }
        if (covering >= 2 && every_live_peer_read_it && writers_covering.contains(self)) {
            removable.insert(log);
        }
    }
    if (removable.empty()) {
        return removal;
    }

    // First the snapshots that lack a log about to go, so that no start can take one of them, then the
    // logs.
    for (const Snapshot& snapshot : snapshots) {
        for (const doc::ActorId& log : removable) {
            if (!covers(snapshot, log)) {
                if (stopped()) {
                    return removal;
                }
                if (::unlink((folder / snapshot.name).c_str()) == 0 || errno == ENOENT) {
                    removal.removed_snapshots.push_back(snapshot.name);
                    break;
                }
                return removal; // it stays, so every log stays
            }
        }
    }
    if (stopped()) {
        return removal;
    }
    sync_folder(folder);
    for (const doc::ActorId& log : removable) {
        if (stopped()) {
            return removal;
        }
        const std::string name = log_file_name(log);
        if (::unlink((folder / name).c_str()) == 0) {
            removal.removed_logs.push_back(name);
        }
    }
    if (!stopped()) {
        sync_folder(folder);
    }
    return removal;
}

} // namespace vorn_ui::persist::detail
