#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace db_client {

/// A 16-byte UUID. Connections and saved queries are identified by version-4 UUIDs that the program
/// generates; their text form everywhere is the 36-character hyphenated lower-case one.
class Uuid {
public:
    /// The nil UUID (all zero bytes).
    constexpr Uuid() = default;
    explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes)
        : m_bytes(bytes)
    { }

    /// A fresh random version-4 UUID.
    static Uuid generate_v4();

    /// Parses the standard text forms: hyphenated (either case), 32 hex digits, braced ("{...}") and
    /// "urn:uuid:..." (prefix in either case). Returns nothing for any other text.
    static std::optional<Uuid> parse(std::string_view text);

    /// The 36-character hyphenated lower-case form.
    std::string to_string() const;

    const std::array<std::uint8_t, 16>& bytes() const { return m_bytes; }
    bool is_nil() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> m_bytes {};
};

} // namespace db_client

template <>
struct std::hash<db_client::Uuid> {
    std::size_t operator()(const db_client::Uuid& id) const noexcept;
};
