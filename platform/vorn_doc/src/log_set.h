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

class LogSet {
public:
    /// The logs in `folder` other than `own_log_name` (this process's own, never read back). A log in
    /// `start_offsets` (from a snapshot) is read from that offset on, since the records before it are
    /// in the document already; one that is shorter than its offset is read from its start.
    LogSet(std::filesystem::path folder, std::string own_log_name,
        std::map<doc::ActorId, std::uint64_t> start_offsets = {});

    struct Merge {
        /// Changes merged into the document.
        std::size_t applied = 0;
        /// Damage found, one item per problem, each naming its log.
        std::vector<std::string> damage;
    };

    /// Reads every log's new records (including logs that appeared since the last call) and merges
    /// them into `doc`. Changes whose dependencies can no longer arrive apply without them.
    Merge merge_new_records(doc::Document& doc);

    /// How far each log was read and dealt with (every record before it is merged or queued).
    std::map<doc::ActorId, std::uint64_t> offsets() const;

    /// The logs whose owner is gone and that were read to their end, with that end: nothing more can
    /// come from them. Checks the owners of logs read to their current end that are not known to be
    /// gone yet (no read: a log that grew is left to the next merge).
    std::map<doc::ActorId, std::uint64_t> gone_read_to_end();

    /// Bytes read from the logs since this set was made (not counting those skipped by start offsets).
    std::uint64_t bytes_read() const { return m_bytes_read; }

    /// True when changes still wait for dependencies that may yet be appended.
    bool waiting(const doc::Document& doc) const { return !doc.missing_dependencies().empty(); }

private:
    void read(LogCursor& cursor, OwnerCheck check, std::vector<doc::Change>& changes, Merge& merge);
    void apply(doc::Document& doc, std::vector<doc::Change>& changes, Merge& merge);
    void give_up_lost_dependencies(doc::Document& doc, Merge& merge);
    // True when no log can supply `missing` any more (see give_up_lost_dependencies).
    bool can_never_arrive(const doc::ChangeRef& missing) const;

    std::filesystem::path m_folder;
    std::string m_own_log_name;
    std::map<doc::ActorId, LogCursor> m_cursors;
    std::map<doc::ActorId, std::uint64_t> m_start_offsets;
    std::uint64_t m_bytes_read = 0;
};

} // namespace vorn_ui::persist::detail
