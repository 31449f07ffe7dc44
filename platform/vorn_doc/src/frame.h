#pragma once

// Record framing shared by the log files and `Document::save`.
//
// A record is a 12-byte header followed by its payload:
//   magic   u32 little-endian, `record_magic`, lets a reader find the next record after damage
//   length  u32 little-endian, payload bytes, at most `max_record_payload`
//   crc     u32 little-endian, CRC32 of the length field and the payload
// A scan splits a byte range into intact records, damaged stretches (bytes followed by an intact
// record) and an unfinished tail (bytes after the last intact record that do not form one).
//
// A scan costs time linear in the bytes scanned, whatever they hold: a damaged stretch may be full of
// false headers each claiming a long payload, so candidates are checked against CRC checkpoints of
// the whole range (every `crc_checkpoint_stride` bytes) instead of by reading each claimed payload.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_ui::doc::detail {

inline constexpr std::uint32_t record_magic = 0x31524456; // "VDR1"
inline constexpr std::size_t record_header_size = 12;
/// The largest payload a record may have. Writers split or refuse anything larger (see
/// `Document`'s change size limit), so a larger length is damage, never a record to allocate for.
inline constexpr std::uint32_t max_record_payload = 64u << 20;
/// Distance between the CRC checkpoints a scan keeps once it meets a long claimed payload.
inline constexpr std::size_t crc_checkpoint_stride = 64;

/// CRC32 (the zlib polynomial) of `bytes`, continuing from `crc`.
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc = 0);

/// Appends one framed record holding `payload` (at most `max_record_payload` bytes) to `out`.
void append_record(std::string& out, std::string_view payload);

void append_u32(std::string& out, std::uint32_t value);
std::uint32_t read_u32(const char* at);

/// A stretch of bytes that held no intact record, followed by an intact one.
struct DamagedRange {
    std::size_t offset = 0;
    std::size_t length = 0;
};

struct ScanResult {
    /// Payloads of the intact records, in file order (views into the scanned bytes).
    std::vector<std::string_view> payloads;
    /// Offsets of the intact records' headers, parallel to `payloads`.
    std::vector<std::size_t> offsets;
    std::vector<DamagedRange> damaged;
    /// Bytes up to the end of the last intact record (damage before it included).
    std::size_t consumed = 0;
    /// Bytes after `consumed` that do not form an intact record: a record still being written, or a
    /// torn or damaged tail.
    std::size_t tail = 0;
    /// Bytes read to check headers and checksums (each scanned byte counts once per time it is
    /// looked at): bounded by a small constant times the range's size.
    std::size_t examined = 0;
};

/// Splits `bytes` into records (see the file comment).
ScanResult scan_records(std::string_view bytes);

} // namespace vorn_ui::doc::detail
