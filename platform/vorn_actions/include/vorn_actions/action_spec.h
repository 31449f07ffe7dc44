#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "vorn_actions/args.h"
#include "vorn_actions/encoded_action.h"
#include "vorn_actions/error.h"
#include "vorn_actions/invocation.h"

namespace vorn_actions {

/// What invoking a spec yields: the encoded action, or why there is none.
using InvocationResult = tl::expected<EncodedAction, ActionError>;

/// The class code of a spec. The framework derives its risk and effect from it.
enum class SpecClass : std::uint8_t {
    /// Does something: runs work or changes stored state.
    Operation = 1,
    /// Only moves the user somewhere: shows, focuses or opens.
    Navigation = 2,
};

/// How much harm invoking a spec can do; command surfaces confirm `High` before invoking.
enum class RiskLevel : std::uint8_t {
    /// Changes only what is shown.
    None = 0,
    /// Changes state in a way the user can see and repeat or reverse.
    Low = 1,
    /// May destroy data or run arbitrary statements.
    High = 2,
};

/// What kind of effect invoking a spec has.
enum class ActionEffect : std::uint8_t {
    Navigate,
    Mutate,
};

/// The one text parameter of a spec; its name is always "value".
struct ActionParameter {
    std::string label;
    std::string suggested_text;

    friend bool operator==(const ActionParameter&, const ActionParameter&) = default;
};

/// Why a spec cannot be invoked now: a stable code for programs and a message for people.
struct Unavailability {
    std::string code;
    std::string message;

    friend bool operator==(const Unavailability&, const Unavailability&) = default;
};

/// How the host runs a spec's invocation: the mode it asks for and whether it offers cancellation
/// while the invocation runs. A spec without a descriptor is run tracked and without a cancel offer.
struct ExecutionDescriptor {
    InvocationMode mode = InvocationMode::Tracked;
    bool cancellable = false;

    /// Tracked, with a cancel offer: for work such as a statement on a database server.
    static ExecutionDescriptor cancellable_work();

    friend bool operator==(const ExecutionDescriptor&, const ExecutionDescriptor&) = default;
};

/// Turns an invocation's arguments into the action it yields.
using EncodeFn = std::function<InvocationResult(const ActionArgs&)>;

/// One invocable action of a resource: an id unique within the resource, a label, a class, optional
/// marks, and the function that builds the encoded action when it is invoked. Action specs are values;
/// the marking functions return a marked copy.
class ActionSpec {
public:
    ActionSpec(std::string id, std::string label, SpecClass spec_class, EncodeFn encode);

    /// A spec that yields the same, already encoded action at every invocation.
    static ActionSpec fixed(std::string id, std::string label, SpecClass spec_class, EncodedAction action);

    /// This spec, marked destructive.
    ActionSpec destructive() const;
    /// This spec, carrying an execution descriptor.
    ActionSpec execution(ExecutionDescriptor descriptor) const;
    /// This spec, asking for the "value" text before it is invoked.
    ActionSpec with_value_parameter(std::string label, std::string suggested_text) const;
    /// This spec, unavailable for the given reason.
    ActionSpec unavailable(std::string code, std::string message) const;
    /// This spec, showing `keys` ("Ctrl+S") as the key that does the same in the window. A display
    /// hint for command surfaces only: the application handles the key itself.
    ActionSpec with_shortcut(std::string keys) const;

    const std::string& id() const { return m_id; }
    const std::string& label() const { return m_label; }
    SpecClass spec_class() const { return m_class; }
    bool is_destructive() const { return m_destructive; }
    const std::optional<ActionParameter>& parameter() const { return m_parameter; }
    const std::optional<Unavailability>& unavailability() const { return m_unavailable; }
    const std::optional<ExecutionDescriptor>& execution_descriptor() const { return m_execution; }
    /// The key shown next to the action; empty when it has none.
    const std::string& shortcut() const { return m_shortcut; }

    /// `High` for a destructive spec, else `Low` for an operation and `None` for a navigation.
    RiskLevel risk() const;
    /// `Navigate` for a navigation, `Mutate` for an operation.
    ActionEffect effect() const;

    /// Builds the encoded action for these arguments. An unavailable spec yields an `Unavailable` error
    /// with its reason and never calls its encode function; an encode function that throws yields an
    /// `Encode` error rather than an exception.
    InvocationResult invoke(const ActionArgs& args) const;

private:
    std::string m_id;
    std::string m_label;
    SpecClass m_class;
    bool m_destructive = false;
    std::optional<ActionParameter> m_parameter;
    std::optional<Unavailability> m_unavailable;
    std::optional<ExecutionDescriptor> m_execution;
    std::string m_shortcut;
    EncodeFn m_encode;
};

} // namespace vorn_actions
