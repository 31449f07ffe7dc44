#pragma once

// The per-actor log files of a workspace folder.
//
// A log is named "<actor hex>.log" and starts with a 28-byte header: "VORNLOG1", the actor's 16 bytes
// and the CRC32 of those 24 bytes. Framed records follow (frame.h), each holding one encoded change of
// that actor, in sequence order. Only the owner, which holds an exclusive flock on the file for its
// whole life, appends to it; once the owner is gone (the lock is free) the log never changes again.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vorn_doc/doc.h"
#include <vorn_base/unique_fd.h>

namespace vorn_ui::persist::detail {

inline constexpr std::size_t log_header_size = 28;

/// The header of `actor`'s log.
std::string log_header(const doc::ActorId& actor);

/// "<actor hex>.log".
std::string log_file_name(const doc::ActorId& actor);

/// The actor a log file name stands for, or nullopt when the name is not a log's.
std::optional<doc::ActorId> actor_of_log_name(const std::string& name);

/// A file of the workspace folder opened for reading.
struct RegularFile {
    vorn::UniqueFd fd;
    /// Nothing is there (any more).
    bool missing = false;
    /// Why it could not be opened, in words, when `fd` is invalid and the file is not missing.
    std::string error;
};

/// Opens `path` read-only without following a symbolic link and without blocking (a FIFO or device
/// named like a workspace file would otherwise stop the program on `open` or `read`), and accepts only
/// a regular file. Anyone who can write to a shared folder can drop such a file there.
RegularFile open_regular_file(const std::filesystem::path& path);

/// True when nobody holds the owner's lock on the open file `fd` any more.
bool owner_gone(int fd);

/// How far this process has read another actor's log.
struct LogCursor {
    std::filesystem::path path;
    doc::ActorId actor;
    /// Bytes read and dealt with (the header, records, skipped damage).
    std::uint64_t offset = 0;
    /// The highest sequence number read from this log.
    std::uint64_t max_seq = 0;
    /// The owner is gone and everything was read: nothing will be added.
    bool finished = false;
};

/// What one read of a log produced.
struct LogRead {
    std::vector<doc::Change> changes;
    /// Damage found in this read, in words ("a torn record of 13 bytes at the end", ...).
    std::vector<std::string> damage;
    /// The file is gone (its owner removed it because it stayed empty).
    bool vanished = false;
};

/// Whether a read checks if the log's owner is gone when the log ends cleanly (it always does when
/// the log ends in an unfinished record).
enum class OwnerCheck { WhenUnfinished, Always };

/// Reads what was appended to the cursor's log since the last read and advances the cursor. Bytes at
/// the end that do not form a record yet are left for the next read while the owner is alive, and
/// reported as damage once it is gone. The cursor is finished once the owner is known to be gone and
/// everything was read.
LogRead read_new_records(LogCursor& cursor, OwnerCheck check = OwnerCheck::WhenUnfinished);

} // namespace vorn_ui::persist::detail
