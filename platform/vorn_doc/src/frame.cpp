#include "frame.h"

#include <algorithm>
#include <array>
#include <limits>

#include <zlib.h>

namespace vorn_ui::doc::detail {

namespace {

// Checks candidate records in one byte range. Short payloads are checksummed directly; for a long
// one the payload's CRC comes from two checkpoints of the range's running CRC (taken every
// `crc_checkpoint_stride` bytes, computed once when first needed) and `crc32_combine`, so a false
// header claiming megabytes costs a few dozen bytes of reading, not megabytes.
class RecordChecker {
public:
    explicit RecordChecker(std::string_view bytes)
        : m_bytes(bytes)
    { }

    // True when a complete, intact record starts at `at`; its total size then goes to `size`.
    bool intact_at(std::size_t at, std::size_t& size)
    {
        if (m_bytes.size() - at < record_header_size) {
            return false;
        }
        const char* header = m_bytes.data() + at;
        m_examined += 4;
        if (read_u32(header) != record_magic) {
            return false;
        }
        const std::uint32_t length = read_u32(header + 4);
        m_examined += 8;
        if (length > max_record_payload || m_bytes.size() - at - record_header_size < length) {
            return false;
        }
        const std::size_t payload_at = at + record_header_size;
        const std::uint32_t crc = length <= direct_limit
            ? crc_direct(std::string_view(header + 4, 4), payload_at, length)
            : crc_from_checkpoints(std::string_view(header + 4, 4), payload_at, length);
        if (crc != read_u32(header + 8)) {
            return false;
        }
        size = record_header_size + length;
        return true;
    }

    // The offset of the next intact record after `from`, or npos.
    std::size_t next_intact(std::size_t from)
    {
        std::array<char, 4> magic {};
        for (std::size_t i = 0; i < 4; ++i) {
            magic[i] = static_cast<char>((record_magic >> (8 * i)) & 0xFF);
        }
        const std::string_view needle(magic.data(), magic.size());
        std::size_t at = from;
        while (true) {
            const std::size_t found = m_bytes.find(needle, at);
            m_examined
                += (found == std::string_view::npos ? m_bytes.size() : found) - std::min(at, m_bytes.size());
            if (found == std::string_view::npos) {
                return found;
            }
            std::size_t size = 0;
            if (intact_at(found, size)) {
                return found;
            }
            at = found + 1;
        }
    }

    std::size_t examined() const { return m_examined; }

private:
    // Payloads up to this long are checksummed directly: cheaper than two checkpoint lookups.
    static constexpr std::uint32_t direct_limit = 4 * crc_checkpoint_stride;

    std::uint32_t crc_direct(std::string_view length_field, std::size_t payload_at, std::uint32_t length)
    {
        m_examined += length;
        return crc32_of(m_bytes.substr(payload_at, length), crc32_of(length_field));
    }

    // The CRC of the range's first `end` bytes.
    std::uint32_t prefix_crc(std::size_t end)
    {
        if (m_checkpoints.empty()) {
            m_checkpoints.reserve(m_bytes.size() / crc_checkpoint_stride + 1);
            std::uint32_t crc = 0;
            m_checkpoints.push_back(crc);
            for (std::size_t at = 0; at + crc_checkpoint_stride <= m_bytes.size();
                 at += crc_checkpoint_stride) {
                crc = crc32_of(m_bytes.substr(at, crc_checkpoint_stride), crc);
                m_checkpoints.push_back(crc);
            }
            m_examined += m_bytes.size();
        }
        const std::size_t index = end / crc_checkpoint_stride;
        const std::size_t from = index * crc_checkpoint_stride;
        m_examined += end - from;
        return crc32_of(m_bytes.substr(from, end - from), m_checkpoints[index]);
    }

    std::uint32_t crc_from_checkpoints(
        std::string_view length_field, std::size_t payload_at, std::uint32_t length)
    {
        // crc(A || B) = shift(crc(A), |B|) ^ crc(B), where shift (crc32_combine with a zero second CRC)
        // is linear, so with P = the range's CRC up to the payload and T = through it:
        //   crc(payload) = T ^ shift(P, L), and the record's CRC = shift(crc(length), L) ^ crc(payload)
        //   = shift(crc(length) ^ P, L) ^ T: one shift per candidate.
        const std::uint32_t before = prefix_crc(payload_at);
        const std::uint32_t through = prefix_crc(payload_at + length);
        const std::uint32_t seed = crc32_of(length_field) ^ before;
        return static_cast<std::uint32_t>(::crc32_combine(seed, 0, static_cast<z_off_t>(length))) ^ through;
    }

    std::string_view m_bytes;
    std::vector<std::uint32_t> m_checkpoints;
    std::size_t m_examined = 0;
};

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
    RecordChecker checker(bytes);
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t size = 0;
        if (checker.intact_at(at, size)) {
            result.offsets.push_back(at);
            result.payloads.push_back(bytes.substr(at + record_header_size, size - record_header_size));
            at += size;
            result.consumed = at;
            continue;
        }
        const std::size_t next = checker.next_intact(at + 1);
        if (next == std::string_view::npos) {
            break;
        }
        result.damaged.push_back({at, next - at});
        at = next;
    }
    result.tail = bytes.size() - result.consumed;
    result.examined = checker.examined();
    return result;
}

} // namespace vorn_ui::doc::detail
