/*
 * Reads and writes the snapshot files of a workspace folder and removes old ones. A snapshot's
 * body is a `Document` snapshot plus one extra record holding log offsets. `load_newest_snapshot`
 * lists the folder and keeps the names that `parse_snapshot_name` accepts. It orders them by
 * modification time, then by generation, and calls `load_snapshot_file` on each until one decodes,
 * noting why each earlier one failed. `write_snapshot_file` goes through a temporary file in a
 * fixed order: create, write, fsync, rename, then fsync the folder. A test counter can cut it
 * short between steps. The two removal functions also use `parse_snapshot_name` to decide which
 * files to unlink.
 */
#include "snapshot_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <vorn_base/unique_fd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>

#include "frame.h"
#include "log_file.h"
#include "log_set.h"

namespace vorn_ui::persist::detail {

namespace {

// Shared by `snapshot_file_name` and `parse_snapshot_name`, so every name written is one that
// parses back.
constexpr std::string_view snapshot_suffix = ".snap";

// Reads `errno` at the moment of the call, so callers format their message before any later system
// call can overwrite it.
std::string errno_text()
{
    return std::strerror(errno);
}

// Writes the low 32-bit half first, then the high half; `read_u64` reads them back in the same
// order. For example, 0x0000000100000002 is written as u32 2, then u32 1.
void append_u64(std::string& out, std::uint64_t value)
{
    doc::detail::append_u32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
    doc::detail::append_u32(out, static_cast<std::uint32_t>(value >> 32));
}

// `at` must point to 8 readable bytes.
std::uint64_t read_u64(const char* at)
{
    return doc::detail::read_u32(at) | (static_cast<std::uint64_t>(doc::detail::read_u32(at + 4)) << 32);
}

doc::Result<std::string> read_whole(const std::filesystem::path& path)
{
    RegularFile file = open_regular_file(path);
    if (!file.fd) {
        return vorn::fail(file.missing ? std::string("it is gone") : file.error);
    }
    // Owning the descriptor in a `UniqueFd` closes it on every return from the loop.
    const vorn::UniqueFd fd = std::move(file.fd);
    std::string bytes;
    std::array<char, 65536> buffer {};
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than reported.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return vorn::fail(fmt::format("cannot be read ({})", errno_text()));
        }
        // A read returning 0 means end of file, so the bytes gathered so far are the whole file.
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// Loops because `write` may take fewer bytes than asked; EINTR is retried. A result of 0 or less
// returns false and leaves `errno` for the caller's message.
bool write_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// True when the file at `path` is a snapshot of a newer program, which this one must not remove.
bool newer_format(const std::filesystem::path& path)
{
    const vorn::UniqueFd fd = open_regular_file(path).fd;
    std::array<char, 12> header {};
    // When the file cannot be opened, `got` is -1; a file shorter than 12 bytes also fails the
    // size test. Either way the file counts as not newer.
    const ssize_t got = fd ? ::pread(fd.get(), header.data(), header.size(), 0) : -1;
    return got == static_cast<ssize_t>(header.size())
        && doc::Document::is_newer_snapshot_format(std::string_view(header.data(), header.size()));
}

} // namespace

// For example, an actor whose hex is 32 characters and generation 7 give "<hex>.7.snap".
std::string snapshot_file_name(const doc::ActorId& actor, std::uint64_t generation)
{
    return fmt::format("{}.{}{}", actor.to_hex(), generation, snapshot_suffix);
}

std::optional<SnapshotName> parse_snapshot_name(const std::string& name)
{
    // Needs the 32 hex characters, a dot at index 32, at least one digit, and the suffix; names
    // shorter than 39 characters are rejected here.
    if (name.size() < 32 + 2 + snapshot_suffix.size() || !name.ends_with(snapshot_suffix)
        || name[32] != '.') {
        return std::nullopt;
    }
    const auto actor = doc::ActorId::from_hex(std::string_view(name).substr(0, 32));
    // Comparing against `to_hex` rejects any spelling that `to_hex` would not produce, so each
    // actor has exactly one valid file-name form.
    if (!actor || actor->to_hex() != name.substr(0, 32)) {
        return std::nullopt;
    }
    const std::string_view digits
        = std::string_view(name).substr(33, name.size() - 33 - snapshot_suffix.size());
    SnapshotName parsed {*actor, 0};
    const auto [end, error]
        = std::from_chars(digits.data(), digits.data() + digits.size(), parsed.generation);
    // `from_chars` fails on empty digits before `front()` is reached. Trailing non-digits,
    // overflow, 0 and leading zeros are all rejected, so "x.07.snap" is refused and each
    // generation has one name.
    if (error != std::errc() || end != digits.data() + digits.size() || parsed.generation == 0
        || digits.front() == '0') {
        return std::nullopt;
    }
    return parsed;
}

// The result is 4 bytes of count plus 24 bytes per log; two logs make 52 bytes. Because a map
// iterates in key order, equal maps always encode to equal bytes.
std::string encode_log_offsets(const std::map<doc::ActorId, std::uint64_t>& offsets)
{
    std::string body;
    doc::detail::append_u32(body, static_cast<std::uint32_t>(offsets.size()));
    for (const auto& [actor, offset] : offsets) {
        body.append(reinterpret_cast<const char*>(actor.bytes.data()), actor.bytes.size());
        append_u64(body, offset);
    }
    return body;
}

doc::Result<std::map<doc::ActorId, std::uint64_t>> decode_log_offsets(std::string_view body)
{
    constexpr std::size_t entry_size = 16 + 8;
    if (body.size() < 4) {
        return vorn::fail("its log offsets are cut short");
    }
    const std::uint32_t count = doc::detail::read_u32(body.data());
    body.remove_prefix(4);
    // The product is computed in 64 bits, so a huge count cannot wrap. The size must match
    // exactly: a count of 2 needs exactly 48 bytes after the count, and trailing bytes fail too.
    if (body.size() != static_cast<std::uint64_t>(count) * entry_size) {
        return vorn::fail(fmt::format("its log offsets hold {} bytes for {} logs", body.size(), count));
    }
    std::map<doc::ActorId, std::uint64_t> offsets;
    for (std::uint32_t i = 0; i < count; ++i) {
        doc::ActorId actor;
        std::memcpy(actor.bytes.data(), body.data(), 16);
        // If the same actor appears twice, the later entry's offset wins.
        offsets[actor] = read_u64(body.data() + 16);
        body.remove_prefix(entry_size);
    }
    return offsets;
}

doc::Result<LoadedSnapshot> load_snapshot_file(
    const std::filesystem::path& folder, const std::string& name, const doc::ActorId& actor)
{
    // A snapshot too large for the memory left is as unusable as a damaged one.
    std::optional<doc::Result<doc::Document>> document;
    // `from_snapshot` fills this with the snapshot's extra records.
    std::vector<doc::SnapshotExtra> extra;
    try {
        // Running out of memory while reading or decoding turns into an ordinary failure, so
        // `load_newest_snapshot` moves on to the next older file.
        auto bytes = read_whole(folder / name);
        if (!bytes) {
            return vorn::pass_error(bytes);
        }
        document.emplace(doc::Document::from_snapshot(*bytes, actor, &extra));
    } catch (const std::bad_alloc&) {
        return vorn::fail("there is not enough memory to load it");
    }
    if (!*document) {
        return vorn::pass_error(*document);
    }
    std::map<doc::ActorId, std::uint64_t> offsets;
    // Records of other kinds are ignored. If there are several offsets records, the last one wins;
    // if there are none, `offsets` stays empty.
    for (const doc::SnapshotExtra& record : extra) {
        if (record.kind != log_offsets_kind) {
            continue;
        }
        auto decoded = decode_log_offsets(record.body);
        if (!decoded) {
            return vorn::pass_error(decoded);
        }
        offsets = std::move(*decoded);
    }
    // `file_name` is the name exactly as given by the caller.
    return LoadedSnapshot {std::move(**document), std::move(offsets), name};
}

SnapshotLoad load_newest_snapshot(const std::filesystem::path& folder, const doc::ActorId& actor)
{
    struct Candidate {
        std::string name;
        std::filesystem::file_time_type modified;
        std::uint64_t generation = 0;
    };
    std::vector<Candidate> candidates;
    // Snapshots of every actor are candidates, not only `actor`'s. A file whose modification time
    // cannot be read is left out.
    for (const std::string& name : list_folder(folder)) {
        const auto parsed = parse_snapshot_name(name);
        if (!parsed) {
            continue;
        }
        std::error_code error;
        const auto modified = std::filesystem::last_write_time(folder / name, error);
        if (!error) {
            candidates.push_back(Candidate {name, modified, parsed->generation});
        }
    }
    // Newest modification time first, then the higher generation. Ties end on the name, so the
    // order is the same on every run.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.modified != b.modified) {
            return a.modified > b.modified;
        }
        if (a.generation != b.generation) {
            return a.generation > b.generation;
        }
        return a.name < b.name;
    });

    SnapshotLoad load;
    // The first candidate that loads wins; each one tried before it is recorded in `skipped` with
    // its reason.
    for (const Candidate& candidate : candidates) {
        auto loaded = load_snapshot_file(folder, candidate.name, actor);
        if (!loaded) {
            load.skipped.push_back(fmt::format("{}: {}", candidate.name, loaded.error()));
            continue;
        }
        load.loaded = std::move(*loaded);
        break;
    }
    return load;
}

doc::Result<void> write_snapshot_file(const std::filesystem::path& folder, const std::string& name,
    const std::string& bytes, std::optional<SnapshotWriteStop> stop)
{
    int step = 0;
    // Each check counts one step. With `after_steps` 2, the first two checks pass (create and
    // write run) and the third stops before fsync; with 0, nothing happens. A stop returns without
    // unlinking, leaving what a crash would leave.
    const auto stopped = [&stop, &step] { return stop && ++step > stop->after_steps; };
    const auto stop_error = [] { return vorn::fail("the snapshot write was stopped"); };

    const std::filesystem::path path = folder / name;
    // The temporary name starts with a dot and ends in ".tmp", not ".snap", so
    // `parse_snapshot_name` never takes it for a snapshot.
    const std::filesystem::path temporary = folder / fmt::format(".{}.tmp", name);
    if (stopped()) {
        return stop_error();
    }
    ::unlink(temporary.c_str());
    // `O_EXCL` is used together with the unlink just before it, which removes a temporary left
    // over from an earlier stopped or crashed write.
    vorn::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
        return vorn::fail(fmt::format("cannot create the snapshot {}: {}", temporary.string(), errno_text()));
    }
    // Locked while it is written, so a cleanup of abandoned temporaries leaves it alone.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    // Used only for failures before the rename takes effect. The message is built as an argument,
    // so `errno_text` runs before this `unlink` can change `errno`.
    const auto abandon = [&temporary](std::string message) {
        ::unlink(temporary.c_str());
        return vorn::fail(std::move(message));
    };
    if (stopped()) {
        return stop_error();
    }
    if (!write_all(fd.get(), bytes)) {
        return abandon(fmt::format("cannot write the snapshot {}: {}", temporary.string(), errno_text()));
    }
    if (stopped()) {
        return stop_error();
    }
    if (::fsync(fd.get()) != 0) {
        return abandon(fmt::format("cannot sync the snapshot {}: {}", temporary.string(), errno_text()));
    }
    if (stopped()) {
        return stop_error();
    }
    // `rename` replaces any existing file of that name in one step, so readers see the old file or
    // the new one.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return abandon(fmt::format("cannot put the snapshot {} in place: {}", path.string(), errno_text()));
    }
    if (stopped()) {
        return stop_error();
    }
    // Syncing the folder makes the rename durable. A failure here does not remove anything,
    // because the snapshot already sits under its final name.
    const vorn::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) != 0) {
        return vorn::fail(
            fmt::format("cannot sync the workspace folder {}: {}", folder.string(), errno_text()));
    }
    return {};
}

void remove_own_snapshots_before(
    const std::filesystem::path& folder, const doc::ActorId& actor, std::uint64_t keep_from)
{
    // Only `actor`'s own snapshots with a generation below `keep_from` are unlinked; unlink errors
    // are ignored.
    for (const std::string& name : list_folder(folder)) {
        const auto parsed = parse_snapshot_name(name);
        if (parsed && parsed->actor == actor && parsed->generation < keep_from) {
            ::unlink((folder / name).c_str());
        }
    }
}

void remove_gone_snapshots_before(const std::filesystem::path& folder, const doc::ActorId& actor,
    std::filesystem::file_time_type older_than)
{
    for (const std::string& name : list_folder(folder)) {
        const auto parsed = parse_snapshot_name(name);
        if (!parsed || parsed->actor == actor) {
            continue;
        }
        std::error_code error;
        const auto modified = std::filesystem::last_write_time(folder / name, error);
        // Files written at or after `older_than` are kept, and so are files whose time cannot be
        // read.
        if (error || modified >= older_than) {
            continue;
        }
        // Whether the writer is gone is judged from its log file. If the log opens, `owner_gone`
        // decides; if it does not, the writer counts as gone only when the log is missing, so any
        // other open error keeps the snapshot.
        const RegularFile log = open_regular_file(folder / log_file_name(parsed->actor));
        const bool gone = log.fd ? owner_gone(log.fd.get()) : log.missing;
        // `newer_format` opens the snapshot again and reads its 12-byte header.
        if (gone && !newer_format(folder / name)) {
            ::unlink((folder / name).c_str());
        }
    }
}

} // namespace vorn_ui::persist::detail
