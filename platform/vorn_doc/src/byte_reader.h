#pragma once

// The document's binary encodings (changes, snapshots) at the level of bytes: LEB128 varints and
// length-prefixed strings written to a string, and read back from a view with the first failure kept as
// the reason and everything after it read as empty, so a decoder can read a whole record and check once
// at its end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vorn_ui::doc::detail {

class ByteWriter {
public:
    /// What was written so far.
    std::string& out() { return m_out; }
    /// Hands out what was written, leaving nothing.
    std::string take() { return std::move(m_out); }

    void byte(std::uint8_t value) { m_out.push_back(static_cast<char>(value)); }

    void varint(std::uint64_t value)
    {
        while (value >= 0x80) {
            byte(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
            value >>= 7;
        }
        byte(static_cast<std::uint8_t>(value));
    }

    /// A length-prefixed string.
    void string(std::string_view text)
    {
        varint(text.size());
        m_out.append(text);
    }

private:
    std::string m_out;
};

class ByteReader {
public:
    /// `truncated` and `malformed` start the reasons for data that ends too early and for data that
    /// cannot be valid ("truncated change: ", "malformed change: "; empty for none).
    ByteReader(std::string_view bytes, std::string_view truncated, std::string_view malformed)
        : m_bytes(bytes)
        , m_truncated(truncated)
        , m_malformed(malformed)
    { }

    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }
    bool at_end() const { return m_bytes.empty(); }

    /// Keeps the first reason given; whatever is read afterwards reads as missing.
    void fail(std::string message)
    {
        if (m_error.empty()) {
            m_error = std::move(message);
        }
        m_bytes = {};
    }

    /// Fails with `message` after the malformed-data prefix.
    void malformed(std::string_view message) { fail(fmt::format("{}{}", m_malformed, message)); }

    std::uint8_t byte(const char* what)
    {
        if (m_bytes.empty()) {
            fail(fmt::format("{}{} missing", m_truncated, what));
            return 0;
        }
        const auto value = static_cast<std::uint8_t>(m_bytes.front());
        m_bytes.remove_prefix(1);
        return value;
    }

    std::uint64_t varint(const char* what)
    {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const std::uint8_t next = byte(what);
            if (failed()) {
                return 0;
            }
            const std::uint64_t bits = next & 0x7F;
            if (shift == 63 && bits > 1) {
                break;
            }
            value |= bits << shift;
            if ((next & 0x80) == 0) {
                return value;
            }
        }
        malformed(fmt::format("{} exceeds 64 bits", what));
        return 0;
    }

    /// A count of items that take at least one byte each, so it cannot exceed what is left.
    std::size_t count(const char* what)
    {
        const std::uint64_t value = varint(what);
        if (!failed() && value > m_bytes.size()) {
            malformed(fmt::format("{} count {} exceeds the data", what, value));
            return 0;
        }
        return static_cast<std::size_t>(value);
    }

    std::string_view raw(std::size_t length, const char* what)
    {
        if (m_bytes.size() < length) {
            fail(fmt::format("{}{} missing", m_truncated, what));
            return {};
        }
        const std::string_view out = m_bytes.substr(0, length);
        m_bytes.remove_prefix(length);
        return out;
    }

    /// A length-prefixed string.
    std::string string(const char* what)
    {
        const std::size_t length = count(what);
        return std::string(raw(length, what));
    }

private:
    std::string_view m_bytes;
    std::string_view m_truncated;
    std::string_view m_malformed;
    std::string m_error;
};

} // namespace vorn_ui::doc::detail
