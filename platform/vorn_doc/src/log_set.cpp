#include "log_set.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <vorn_base/c_handle.h>

#include <memory>

namespace vorn_ui::persist::detail {

std::vector<std::string> list_folder(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    const std::unique_ptr<DIR, vorn::Free<::closedir>> dir(::opendir(folder.c_str()));
    if (!dir) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        names.emplace_back(entry->d_name);
    }
    return names;
}

LogSet::LogSet(std::filesystem::path folder, std::string own_log_name,
    std::map<doc::ActorId, std::uint64_t> start_offsets)
    : m_folder(std::move(folder))
    , m_own_log_name(std::move(own_log_name))
    , m_start_offsets(std::move(start_offsets))
{ }

std::map<doc::ActorId, std::uint64_t> LogSet::offsets() const
{
    std::map<doc::ActorId, std::uint64_t> out;
    for (const auto& [actor, cursor] : m_cursors) {
        out[actor] = cursor.offset;
    }
    return out;
}

std::map<doc::ActorId, std::uint64_t> gone_read_to_end(
    const std::filesystem::path& folder, const std::map<doc::ActorId, std::uint64_t>& offsets)
{
    std::map<doc::ActorId, std::uint64_t> out;
    for (const auto& [actor, offset] : offsets) {
        const RegularFile file = open_regular_file(folder / log_file_name(actor));
        struct stat before { };
        struct stat after { };
        if (file.fd && ::fstat(file.fd.get(), &before) == 0
            && static_cast<std::uint64_t>(before.st_size) == offset && owner_gone(file.fd.get())
            && ::fstat(file.fd.get(), &after) == 0 && after.st_size == before.st_size) {
            out[actor] = offset;
        }
    }
    return out;
}

LogSet::Decoded LogSet::read_new_records(const std::vector<doc::ChangeRef>& missing)
{
    Decoded decoded;
    for (const std::string& name : list_folder(m_folder)) {
        const auto actor = actor_of_log_name(name);
        if (!actor || name == m_own_log_name) {
            continue;
        }
        auto [it, added] = m_cursors.try_emplace(*actor);
        if (added) {
            it->second.path = m_folder / name;
            it->second.actor = *actor;
            // Start where a snapshot says this log was read to; logs only grow, so one shorter than
            // that is not the log the snapshot saw and is read whole (what it covers merges as a no-op).
            const auto start = m_start_offsets.find(*actor);
            std::error_code error;
            if (start != m_start_offsets.end() && start->second >= log_header_size
                && std::filesystem::file_size(it->second.path, error) >= start->second && !error) {
                it->second.offset = start->second;
            }
        }
        read(it->second, OwnerCheck::WhenUnfinished, decoded);
    }

    // A change others depend on but that is past the end of its actor's log may be lost for good: its
    // actor may have died before the record reached the disk. Look once more at those logs, now also
    // asking whether their owner is gone.
    for (const doc::ChangeRef& ref : missing) {
        const auto it = m_cursors.find(ref.actor);
        if (it != m_cursors.end() && !it->second.finished && ref.seq > it->second.max_seq) {
            read(it->second, OwnerCheck::Always, decoded);
        }
    }
    for (const doc::ChangeRef& ref : missing) {
        if (can_never_arrive(ref)) {
            decoded.lost.push_back(ref);
        }
    }
    decoded.offsets = offsets();
    decoded.bytes_read = m_bytes_read;
    return decoded;
}

void LogSet::read(LogCursor& cursor, OwnerCheck check, Decoded& decoded)
{
    const std::uint64_t before = cursor.offset;
    LogRead outcome = detail::read_new_records(cursor, check);
    m_bytes_read += cursor.offset > before ? cursor.offset - before : 0;
    for (const std::string& problem : outcome.damage) {
        decoded.damage.push_back(fmt::format("{}: {}", cursor.path.filename().string(), problem));
    }
    for (doc::Change& change : outcome.changes) {
        decoded.changes.push_back(std::move(change));
    }
}

// A change that queued changes wait for can never arrive when a later record of its actor was read
// (so it was in a damaged record), or its actor is gone and its log was read to the end, or its actor's
// log does not exist. The changes waiting for it then apply without it.
bool LogSet::can_never_arrive(const doc::ChangeRef& missing) const
{
    const auto it = m_cursors.find(missing.actor);
    if (it == m_cursors.end()) {
        std::error_code error;
        return !std::filesystem::exists(m_folder / log_file_name(missing.actor), error) && !error;
    }
    return missing.seq <= it->second.max_seq || it->second.finished;
}

} // namespace vorn_ui::persist::detail
