#pragma once

#include <cstdint>
#include <string>

namespace vorn_actions {

/// What went wrong while decoding, checking, carrying or applying an action.
enum class ActionErrorKind : std::uint8_t {
    /// The payload did not decode; the detail is the decoder's message.
    Decode,
    /// A spec could not build its action; the detail says why.
    Encode,
    /// No decoder is registered for the kind.
    UnknownKind,
    /// A decoder for the kind is already registered.
    DuplicateKind,
    /// The action is not of the kind the caller built it for.
    TypeMismatch,
    /// The action cannot be invoked now; the detail is its reason, the code its reason code.
    Unavailable,
    /// The action was dispatched under an actor that is not the document's.
    ActorMismatch,
    /// The transport could not carry the action.
    Transport,
    /// The action's apply step failed; the detail is the document store's error.
    Apply,
};

/// A failure of the action framework as a value. `message()` is a complete sentence fit for a log line
/// or a notification; the parts stay available for callers that branch on them.
class ActionError {
public:
    static ActionError decode(std::string kind, std::string detail);
    static ActionError encode(std::string detail);
    static ActionError unknown_kind(std::string kind);
    static ActionError duplicate_kind(std::string kind);
    static ActionError type_mismatch(std::string kind, std::string expected_kind);
    static ActionError unavailable(std::string code, std::string message);
    static ActionError actor_mismatch(std::string kind);
    static ActionError transport(std::string kind, std::string detail);
    static ActionError apply(std::string kind, std::string detail);

    ActionErrorKind error_kind() const { return m_error_kind; }
    /// The action kind concerned; empty for `Unavailable` and `Encode`.
    const std::string& action_kind() const { return m_action_kind; }
    /// The reason code of an `Unavailable` error; empty otherwise.
    const std::string& code() const { return m_code; }
    /// The underlying message: the decoder's or store's error, the expected kind, or the reason.
    const std::string& detail() const { return m_detail; }
    /// The displayable message.
    std::string message() const;

    friend bool operator==(const ActionError&, const ActionError&) = default;

private:
    ActionError(ActionErrorKind error_kind, std::string action_kind, std::string code, std::string detail);

    ActionErrorKind m_error_kind;
    std::string m_action_kind;
    std::string m_code;
    std::string m_detail;
};

} // namespace vorn_actions
