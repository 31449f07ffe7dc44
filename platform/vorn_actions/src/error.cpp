/*
 * Builds ActionError values through named factories and renders them as text. Each factory fixes
 * the error kind and fills only the fields that kind uses: the action kind, a code and a detail,
 * leaving the others empty. message() then picks a template by error kind. The detail field holds
 * a cause for most kinds, the expected kind for a type mismatch, and the whole user-facing text
 * for Unavailable.
 */
#include "vorn_actions/error.h"

#include <utility>

#include <fmt/format.h>

namespace vorn_actions {

ActionError::ActionError(
    ActionErrorKind error_kind, std::string action_kind, std::string code, std::string detail)
    : m_error_kind(error_kind)
    , m_action_kind(std::move(action_kind))
    , m_code(std::move(code))
    , m_detail(std::move(detail))
{ }

ActionError ActionError::decode(std::string kind, std::string detail)
{
    return ActionError(ActionErrorKind::Decode, std::move(kind), {}, std::move(detail));
}

ActionError ActionError::encode(std::string detail)
{
    return ActionError(ActionErrorKind::Encode, {}, {}, std::move(detail));
}

ActionError ActionError::unknown_kind(std::string kind)
{
    return ActionError(ActionErrorKind::UnknownKind, std::move(kind), {}, {});
}

ActionError ActionError::duplicate_kind(std::string kind)
{
    return ActionError(ActionErrorKind::DuplicateKind, std::move(kind), {}, {});
}

// The expected kind goes into the detail field, and message() reads it back from there. For
// example, kind "notes.action" with expected "notes.operation" gives: action of kind
// "notes.action" where kind "notes.operation" was expected.
ActionError ActionError::type_mismatch(std::string kind, std::string expected_kind)
{
    return ActionError(ActionErrorKind::TypeMismatch, std::move(kind), {}, std::move(expected_kind));
}

// Carries no action kind. The code names the reason, and message() returns the text unchanged.
ActionError ActionError::unavailable(std::string code, std::string message)
{
    return ActionError(ActionErrorKind::Unavailable, {}, std::move(code), std::move(message));
}

ActionError ActionError::actor_mismatch(std::string kind)
{
    return ActionError(ActionErrorKind::ActorMismatch, std::move(kind), {}, {});
}

ActionError ActionError::transport(std::string kind, std::string detail)
{
    return ActionError(ActionErrorKind::Transport, std::move(kind), {}, std::move(detail));
}

ActionError ActionError::apply(std::string kind, std::string detail)
{
    return ActionError(ActionErrorKind::Apply, std::move(kind), {}, std::move(detail));
}

std::string ActionError::message() const
{
    switch (m_error_kind) {
    case ActionErrorKind::Decode:
        return fmt::format("cannot decode action of kind \"{}\": {}", m_action_kind, m_detail);
    case ActionErrorKind::Encode:
        return fmt::format("cannot encode action: {}", m_detail);
    case ActionErrorKind::UnknownKind:
        return fmt::format("no decoder is registered for action kind \"{}\"", m_action_kind);
    case ActionErrorKind::DuplicateKind:
        return fmt::format("a decoder for action kind \"{}\" is already registered", m_action_kind);
    case ActionErrorKind::TypeMismatch:
        return fmt::format("action of kind \"{}\" where kind \"{}\" was expected", m_action_kind, m_detail);
    case ActionErrorKind::Unavailable:
        // Unavailable errors already hold user-facing text, so it is returned with no prefix.
        return m_detail;
    case ActionErrorKind::ActorMismatch:
        return fmt::format(
            "action of kind \"{}\" was dispatched under an actor that is not the document's", m_action_kind);
    case ActionErrorKind::Transport:
        return fmt::format("cannot carry action of kind \"{}\": {}", m_action_kind, m_detail);
    case ActionErrorKind::Apply:
        return fmt::format("applying action of kind \"{}\" failed: {}", m_action_kind, m_detail);
    }
    // Reached only if m_error_kind holds a value that none of the cases name; the detail is then
    // returned as is.
    return m_detail;
}

} // namespace vorn_actions
