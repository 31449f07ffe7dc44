#pragma once

// Snapshot files of a workspace folder.
//
// A process writes the merged document now and then as "<actor hex>.<generation>.snap" (its own actor,
// generations counting up from 1), so that the next start loads it and reads each log only from where
// the snapshot says it was read to. The file is `Document::snapshot` with one extra record, the log
// offsets: a u32 count, then per log the actor's 16 bytes and the u64 byte offset (little-endian) up to
// which every record of that log is in the snapshot. A file is written under a temporary name, synced,
// renamed into place and the folder synced, so a reader sees a whole snapshot or none.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vorn_doc/doc.h"

namespace vorn_ui::persist::detail {

/// The kind of the snapshot record holding the log offsets.
inline constexpr std::uint8_t log_offsets_kind = doc::SnapshotExtra::first_kind;

/// "<actor hex>.<generation>.snap".
std::string snapshot_file_name(const doc::ActorId& actor, std::uint64_t generation);

/// The writer and generation a snapshot file name stands for, or nullopt when the name is not a
/// snapshot's.
struct SnapshotName {
    doc::ActorId actor;
    std::uint64_t generation = 0;
};
std::optional<SnapshotName> parse_snapshot_name(const std::string& name);

/// The log offsets record's body.
std::string encode_log_offsets(const std::map<doc::ActorId, std::uint64_t>& offsets);
/// The offsets in `body`; fails on a malformed body.
doc::Result<std::map<doc::ActorId, std::uint64_t>> decode_log_offsets(std::string_view body);

/// A document loaded from the newest usable snapshot of a folder.
struct LoadedSnapshot {
    doc::Document document;
    /// Where each log the snapshot knows was read to.
    std::map<doc::ActorId, std::uint64_t> offsets;
    std::string file_name;
};

/// The outcome of `load_newest_snapshot`.
struct SnapshotLoad {
    /// Nullopt when the folder holds no usable snapshot.
    std::optional<LoadedSnapshot> loaded;
    /// One item per snapshot that was skipped ("<file>: <reason>").
    std::vector<std::string> skipped;
};

/// Loads the snapshot `folder`/`name` as a document edited by `actor`; fails in words when it is not a
/// regular file, cannot be read, is damaged, incomplete or of a newer format.
doc::Result<LoadedSnapshot> load_snapshot_file(
    const std::filesystem::path& folder, const std::string& name, const doc::ActorId& actor);

/// Loads the newest snapshot in `folder` (by modification time, then generation) that reads back
/// whole, as a document edited by `actor`; damaged, incomplete or newer-format ones are skipped in
/// favour of older ones.
SnapshotLoad load_newest_snapshot(const std::filesystem::path& folder, const doc::ActorId& actor);

/// Where a snapshot write stops in a crash test: after this many of its steps (create, write, sync,
/// rename, folder sync). Unset in normal operation.
struct SnapshotWriteStop {
    int after_steps = 0;
};

/// Writes `bytes` as `folder`/`name` atomically: a locked temporary file, written and synced, renamed
/// into place, the folder synced. Fails in words; the temporary is removed on failure. `stop` ends
/// the write after some steps without cleaning up, as a crash would (tests only).
doc::Result<void> write_snapshot_file(const std::filesystem::path& folder, const std::string& name,
    const std::string& bytes, std::optional<SnapshotWriteStop> stop = std::nullopt);

/// Removes the snapshots of processes that are gone (their log is gone or its lock is free) that were
/// written before `older_than`, except snapshots of a newer format (their program may need them): the
/// snapshots of `actor`, which is alive, are newer and cover at least
/// what a start would have taken from them, and the logs still hold every record.
void remove_gone_snapshots_before(const std::filesystem::path& folder, const doc::ActorId& actor,
    std::filesystem::file_time_type older_than);

/// Removes `actor`'s snapshots older than generation `keep_from`.
void remove_own_snapshots_before(
    const std::filesystem::path& folder, const doc::ActorId& actor, std::uint64_t keep_from);

} // namespace vorn_ui::persist::detail
