#include "log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "frame.h"

namespace vorn_ui::persist::detail {

namespace {

constexpr std::string_view header_magic = "VORNLOG1";
constexpr std::string_view log_suffix = ".log";

bool read_exactly(int fd, std::uint64_t offset, std::string& out, std::size_t length)
{
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            out.resize(done);
            return got == 0;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The bytes of a log from `offset` to its current end, with the size they were read at.
struct UnreadBytes {
    std::string bytes;
    std::uint64_t size = 0;
};

// Reads what the log holds past `offset`. Fails, in words, when the file cannot be read or has shrunk
// below what was already read (a log only ever grows).
vorn::Result<UnreadBytes> read_unread_bytes(int fd, std::uint64_t offset)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        return vorn::fail(fmt::format("it cannot be read ({})", std::strerror(errno)));
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size < offset) {
        return vorn::fail(fmt::format("it shrank from {} to {} bytes", offset, size));
    }
    UnreadBytes unread;
    unread.size = size;
    if (!read_exactly(fd, offset, unread.bytes, static_cast<std::size_t>(size - offset))) {
        return vorn::fail(fmt::format("it cannot be read ({})", std::strerror(errno)));
    }
    return unread;
}

// Checks one record's change against the log it came from and keeps it, or notes why it was refused.
void take_record(std::string_view payload, std::uint64_t at, LogCursor& cursor, LogRead& result)
{
    auto change = doc::decode_change(payload);
    if (!change) {
        result.damage.push_back(fmt::format("an unreadable record at offset {} ({})", at, change.error()));
        return;
    }
    if (change->actor != cursor.actor) {
        result.damage.push_back(fmt::format("a record of another actor at offset {}", at));
        return;
    }
    cursor.max_seq = std::max(cursor.max_seq, change->seq);
    result.changes.push_back(std::move(*change));
}

// How much of the unread bytes one pass dealt with, and how many trailing bytes form no record yet.
struct ParsedBytes {
    std::size_t consumed = 0;
    std::size_t tail = 0;
};

// Deals with the unread bytes `bytes` found at `base`: the header when the log is read from its start
// (and is long enough to hold one), then every whole record. Damage is noted in `result`; the cursor is
// not moved.
ParsedBytes parse_unread_bytes(std::string_view bytes, std::uint64_t base, LogCursor& cursor, LogRead& result)
{
    ParsedBytes parsed {0, bytes.size()};
    if (base == 0) {
        if (bytes.size() < log_header_size) {
            return parsed;
        }
        if (bytes.substr(0, log_header_size) != log_header(cursor.actor)) {
            result.damage.push_back("its header is damaged");
        }
        parsed.consumed = log_header_size;
    }
    const doc::detail::ScanResult scan = doc::detail::scan_records(bytes.substr(parsed.consumed));
    for (const doc::detail::DamagedRange& range : scan.damaged) {
        result.damage.push_back(fmt::format(
            "{} damaged bytes at offset {}", range.length, base + parsed.consumed + range.offset));
    }
    for (std::size_t i = 0; i < scan.payloads.size(); ++i) {
        take_record(scan.payloads[i], base + parsed.consumed + scan.offsets[i], cursor, result);
    }
    parsed.consumed += scan.consumed;
    parsed.tail = scan.tail;
    return parsed;
}

// Reads the log open as `fd` from the cursor on (see read_new_records).
void read_from(int fd, LogCursor& cursor, OwnerCheck check, LogRead& result)
{
    bool gone = false;
    while (true) {
        auto unread = read_unread_bytes(fd, cursor.offset);
        if (!unread) {
            result.damage.push_back(std::move(unread).error());
            cursor.finished = true;
            return;
        }
        const std::uint64_t size = unread->size;
        const ParsedBytes parsed = parse_unread_bytes(unread->bytes, cursor.offset, cursor, result);
        const std::size_t tail = parsed.tail;
        cursor.offset += parsed.consumed;

        if (tail == 0) {
            if (!gone && check == OwnerCheck::Always && owner_gone(fd)) {
                // Read once more: the owner may have appended just before it left.
                gone = true;
                continue;
            }
            cursor.finished = gone;
            return;
        }
        if (gone) {
            result.damage.push_back(cursor.offset < log_header_size
                    ? fmt::format("its header is incomplete ({} bytes)", size)
                    : fmt::format("a torn record of {} bytes at the end", tail));
            cursor.offset = size;
            cursor.finished = true;
            return;
        }
        if (!owner_gone(fd)) {
            // The owner is still writing this record; it is read once complete.
            return;
        }
        // The owner went away; the file can no longer change, so read once more from where we are:
        // the record may have been completed just before it left.
        gone = true;
    }
}

} // namespace

std::string log_header(const doc::ActorId& actor)
{
    std::string header(header_magic);
    header.append(reinterpret_cast<const char*>(actor.bytes.data()), actor.bytes.size());
    doc::detail::append_u32(header, doc::detail::crc32_of(header));
    return header;
}

std::string log_file_name(const doc::ActorId& actor)
{
    return actor.to_hex() + std::string(log_suffix);
}

std::optional<doc::ActorId> actor_of_log_name(const std::string& name)
{
    if (name.size() != 32 + log_suffix.size() || !name.ends_with(log_suffix)) {
        return std::nullopt;
    }
    const auto actor = doc::ActorId::from_hex(std::string_view(name).substr(0, 32));
    // Only the canonical lower-case spelling, so that one actor has one file name.
    if (!actor || actor->to_hex() != name.substr(0, 32)) {
        return std::nullopt;
    }
    return actor;
}

RegularFile open_regular_file(const std::filesystem::path& path)
{
    RegularFile file;
    file.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!file.fd) {
        if (errno == ENOENT) {
            file.missing = true;
        } else if (errno == ELOOP) {
            file.error = "it is a symbolic link, not a file";
        } else {
            file.error = fmt::format("it cannot be opened ({})", std::strerror(errno));
        }
        return file;
    }
    struct stat info { };
    if (::fstat(file.fd.get(), &info) != 0) {
        file.error = fmt::format("it cannot be read ({})", std::strerror(errno));
        file.fd.reset();
        return file;
    }
    if (!S_ISREG(info.st_mode)) {
        file.error = S_ISFIFO(info.st_mode) ? "it is a FIFO, not a file"
            : S_ISDIR(info.st_mode)         ? "it is a folder, not a file"
                                            : "it is not a regular file";
        file.fd.reset();
    }
    return file;
}

bool owner_gone(int fd)
{
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        return false;
    }
    ::flock(fd, LOCK_UN);
    return true;
}

LogRead read_new_records(LogCursor& cursor, OwnerCheck check)
{
    LogRead result;
    if (cursor.finished) {
        return result;
    }
    RegularFile file = open_regular_file(cursor.path);
    if (!file.fd) {
        if (file.missing) {
            result.vanished = true;
        } else {
            result.damage.push_back(file.error + "; it was skipped");
        }
        cursor.finished = true;
        return result;
    }
    const vorn::UniqueFd fd = std::move(file.fd);

    try {
        read_from(fd.get(), cursor, check, result);
    } catch (const std::bad_alloc&) {
        // A log too large for the memory left (or whose records decode into more than it) is damage:
        // what was read before stays, the rest of this log is skipped.
        result.damage.push_back("there is not enough memory to read it; the rest of it was skipped");
        cursor.finished = true;
    }
    return result;
}

} // namespace vorn_ui::persist::detail
