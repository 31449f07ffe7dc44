#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn_actions {

/// Where an invocable action lives: a resource id and the id of one of its specs. Search results and
/// automation refer to actions by the encoded form, which is stable and reversible for any two byte
/// strings: each id is percent-encoded (every byte except ASCII letters, digits and "-", ".", "_", "~"
/// becomes "%" and two upper-case hex digits) and the two are joined by "/".
struct ActionAddress {
    std::string resource_id;
    std::string action_id;

    /// The encoded form of (resource id, action id).
    static std::string encode(std::string_view resource_id, std::string_view action_id);

    /// Reads an encoded form. Accepts exactly the strings `encode` produces: one "/" separator, escapes
    /// with upper-case hex digits, and no escape of a byte that needs none. Returns nothing otherwise.
    static std::optional<ActionAddress> decode(std::string_view encoded);

    /// `encode(resource_id, action_id)`.
    std::string encoded() const;

    friend bool operator==(const ActionAddress&, const ActionAddress&) = default;
};

} // namespace vorn_actions
