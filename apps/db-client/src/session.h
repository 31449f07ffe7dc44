#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace db_client {

/// The session's one-line status: none, or busy, success or error with a text.
struct SessionStatus {
    enum class Kind : std::uint8_t { None, Busy, Success, Error };

    Kind kind = Kind::None;
    /// Empty for None.
    std::string text;

    static SessionStatus none() { return {}; }
    static SessionStatus busy(std::string text) { return {Kind::Busy, std::move(text)}; }
    static SessionStatus success(std::string text) { return {Kind::Success, std::move(text)}; }
    static SessionStatus error(std::string text) { return {Kind::Error, std::move(text)}; }

    bool is_none() const { return kind == Kind::None; }
    bool is_error() const { return kind == Kind::Error; }

    friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};

} // namespace db_client
