#include "frame.h"

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace vorn_ui::doc::detail {

namespace {

// True when a complete, intact record starts at `at`; its total size then goes to `size`.
bool intact_record_at(std::string_view bytes, std::size_t at, std::size_t& size)
{
    if (bytes.size() - at < record_header_size) {
        return false;
    }
    const char* header = bytes.data() + at;
    if (read_u32(header) != record_magic) {
        return false;
    }
    const std::uint32_t length = read_u32(header + 4);
    if (length > max_record_payload || bytes.size() - at - record_header_size < length) {
        return false;
    }
    const std::string_view payload(header + record_header_size, length);
    const std::uint32_t crc = crc32_of(payload, crc32_of(std::string_view(header + 4, 4)));
    if (crc != read_u32(header + 8)) {
        return false;
    }
    size = record_header_size + length;
    return true;
}

// The offset of the next intact record after `from`, or npos.
std::size_t next_intact_record(std::string_view bytes, std::size_t from)
{
    char magic[4];
    for (std::size_t i = 0; i < 4; ++i) {
        magic[i] = static_cast<char>((record_magic >> (8 * i)) & 0xFF);
    }
    const std::string_view needle(magic, 4);
    std::size_t at = from;
    while (true) {
        at = bytes.find(needle, at);
        if (at == std::string_view::npos) {
            return at;
        }
        std::size_t size = 0;
        if (intact_record_at(bytes, at, size)) {
            return at;
        }
        ++at;
    }
}

} // namespace

std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc)
{
    uLong value = crc;
    while (!bytes.empty()) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max());
        value = ::crc32(value, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(chunk));
        bytes.remove_prefix(chunk);
    }
    return static_cast<std::uint32_t>(value);
}

void append_u32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

std::uint32_t read_u32(const char* at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= std::uint32_t {static_cast<unsigned char>(at[i])} << (8 * i);
    }
    return value;
}

void append_record(std::string& out, std::string_view payload)
{
    std::string length;
    append_u32(length, static_cast<std::uint32_t>(payload.size()));
    const std::uint32_t crc = crc32_of(payload, crc32_of(length));
    append_u32(out, record_magic);
    out += length;
    append_u32(out, crc);
    out.append(payload);
}

ScanResult scan_records(std::string_view bytes)
{
    ScanResult result;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t size = 0;
        if (intact_record_at(bytes, at, size)) {
            result.offsets.push_back(at);
            result.payloads.push_back(bytes.substr(at + record_header_size, size - record_header_size));
            at += size;
            result.consumed = at;
            continue;
        }
        const std::size_t next = next_intact_record(bytes, at + 1);
        if (next == std::string_view::npos) {
            break;
        }
        result.damaged.push_back({at, next - at});
        at = next;
    }
    result.tail = bytes.size() - result.consumed;
    return result;
}

} // namespace vorn_ui::doc::detail
