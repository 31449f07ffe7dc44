#pragma once

// The logs of the other processes in a workspace folder, as this process has read them so far.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "log_file.h"
#include "vorn_doc/doc.h"

namespace vorn_ui::persist::detail {

/// The names of the entries of `folder` (empty when it cannot be listed).
std::vector<std::string> list_folder(const std::filesystem::path& folder);

/// Of the logs in `folder` read to `offsets`, those whose owner is gone and that end exactly there,
/// with that end: nothing more can come from them, and a snapshot that records `offsets` covers them.
/// The size is checked again once the owner is known gone (it may have appended just before).
std::map<doc::ActorId, std::uint64_t> gone_read_to_end(
    const std::filesystem::path& folder, const std::map<doc::ActorId, std::uint64_t>& offsets);

class LogSet {
public:
    /// The logs in `folder` other than `own_log_name` (this process's own, never read back). A log in
    /// `start_offsets` (from a snapshot) is read from that offset on, since the records before it are
    /// in the document already; one that is shorter than its offset is read from its start.
    LogSet(std::filesystem::path folder, std::string own_log_name,
        std::map<doc::ActorId, std::uint64_t> start_offsets = {});

    /// What one pass over the logs read and decoded, for the thread that owns the document to apply.
    struct Decoded {
        /// Changes read, in log order per actor.
        std::vector<doc::Change> changes;
        /// Damage found, one item per problem, each naming its log.
        std::vector<std::string> damage;
        /// Of the dependencies the pass was asked about, those no log can supply any more (see
        /// `can_never_arrive`); the owner gives up those still missing once `changes` are applied.
        std::vector<doc::ChangeRef> lost;
        /// How far each log was read once this pass ended (every record before it is in this batch
        /// or an earlier one).
        std::map<doc::ActorId, std::uint64_t> offsets;
        /// `bytes_read` once this pass ended.
        std::uint64_t bytes_read = 0;

        /// True when applying it changes nothing the owner tracks.
        bool empty() const { return changes.empty() && damage.empty() && lost.empty(); }
    };

    /// Reads every log's new records (including logs that appeared since the last call) and decodes
    /// them. `missing` are the dependencies the document still waits for: a log that has not supplied
    /// one yet is read once more while also asking whether its owner is gone, and those that can
    /// never arrive are reported in `Decoded::lost`. Touches files only, never a document.
    Decoded read_new_records(const std::vector<doc::ChangeRef>& missing);

    /// How far each log was read and dealt with (every record before it is decoded).
    std::map<doc::ActorId, std::uint64_t> offsets() const;

    /// Bytes read from the logs since this set was made (not counting those skipped by start offsets).
    std::uint64_t bytes_read() const { return m_bytes_read; }

private:
    void read(LogCursor& cursor, OwnerCheck check, Decoded& decoded);
    // True when no log can supply `missing` any more (see give_up_lost_dependencies).
    bool can_never_arrive(const doc::ChangeRef& missing) const;

    std::filesystem::path m_folder;
    std::string m_own_log_name;
    std::map<doc::ActorId, LogCursor> m_cursors;
    std::map<doc::ActorId, std::uint64_t> m_start_offsets;
    std::uint64_t m_bytes_read = 0;
};

} // namespace vorn_ui::persist::detail
