/*
 * Builds action specs and turns them into encoded actions. Specs are values: each modifier copies
 * the spec and changes one member of the copy, so a chain such as
 * `fixed(...).destructive().with_shortcut(...)` leaves the spec it started from as it was.
 * `invoke` checks unavailability first, then whether an encode function exists, and returns an
 * exception derived from `std::exception` as an `Encode` error, so callers get every failure from
 * these steps as a value.
 */
#include "vorn_actions/action_spec.h"

#include <exception>
#include <utility>

namespace vorn_actions {

ExecutionDescriptor ExecutionDescriptor::cancellable_work()
{
    return ExecutionDescriptor {InvocationMode::Tracked, true};
}

ActionSpec::ActionSpec(std::string id, std::string label, SpecClass spec_class, EncodeFn encode)
    : m_id(std::move(id))
    , m_label(std::move(label))
    , m_class(spec_class)
    , m_encode(std::move(encode))
{ }

ActionSpec ActionSpec::fixed(std::string id, std::string label, SpecClass spec_class, EncodedAction action)
{
    // The action is captured by value and returned unchanged on every call, whatever arguments are
    // passed.
    return ActionSpec(std::move(id), std::move(label), spec_class,
        [action = std::move(action)](const ActionArgs&) -> InvocationResult { return action; });
}

ActionSpec ActionSpec::destructive() const
{
    ActionSpec marked = *this;
    marked.m_destructive = true;
    return marked;
}

ActionSpec ActionSpec::execution(ExecutionDescriptor descriptor) const
{
    ActionSpec marked = *this;
    marked.m_execution = descriptor;
    return marked;
}

ActionSpec ActionSpec::with_value_parameter(std::string label, std::string suggested_text) const
{
    ActionSpec marked = *this;
    marked.m_parameter = ActionParameter {std::move(label), std::move(suggested_text)};
    return marked;
}

ActionSpec ActionSpec::unavailable(std::string code, std::string message) const
{
    ActionSpec marked = *this;
    marked.m_unavailable = Unavailability {std::move(code), std::move(message)};
    return marked;
}

ActionSpec ActionSpec::with_shortcut(std::string keys) const
{
    ActionSpec marked = *this;
    marked.m_shortcut = std::move(keys);
    return marked;
}

RiskLevel ActionSpec::risk() const
{
    // Destructiveness outranks the class, so a destructive navigation spec is still `High`.
    if (m_destructive) {
        return RiskLevel::High;
    }
    // Only a non-destructive `Navigation` spec is `None`; every other class is `Low`.
    return m_class == SpecClass::Navigation ? RiskLevel::None : RiskLevel::Low;
}

ActionEffect ActionSpec::effect() const
{
    return m_class == SpecClass::Navigation ? ActionEffect::Navigate : ActionEffect::Mutate;
}

InvocationResult ActionSpec::invoke(const ActionArgs& args) const
{
    // Checked before the encode function, so a spec marked unavailable fails with its own code and
    // message even when it has no encode function.
    if (m_unavailable) {
        return tl::unexpected(ActionError::unavailable(m_unavailable->code, m_unavailable->message));
    }
    if (!m_encode) {
        return tl::unexpected(ActionError::encode("the action \"" + m_id + "\" has no encode function"));
    }
    // Only exceptions derived from `std::exception` are caught, and their `what()` text becomes
    // the detail; other thrown types pass through.
    try {
        return m_encode(args);
    } catch (const std::exception& error) {
        return tl::unexpected(ActionError::encode(error.what()));
    }
}

} // namespace vorn_actions
