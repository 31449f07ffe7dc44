#pragma once

#include <cstdint>
#include <string>

#include "vorn_actions/args.h"
#include "vorn_actions/context.h"
#include "vorn_actions/encoded_action.h"
#include "vorn_actions/invocation_id.h"

namespace vorn_actions {

/// How the host asks an application to execute an invocation. `None` is never executed: the
/// application answers it as not handled.
enum class InvocationMode : std::uint8_t {
    None = 0,
    /// Started now, then followed by progress requests until it reports an outcome.
    Tracked = 1,
    /// Executed at once; the answer is the outcome.
    Immediate = 2,
};

/// The state an invocation answer reports.
enum class OutcomeStatus : std::uint8_t {
    /// The application does not handle this kind or mode.
    NotHandled,
    /// Started; the host asks for progress from now on.
    Running,
    /// Still working; ask again later.
    NoOutcomeYet,
    /// Finished successfully, with an optional message.
    Succeeded,
    /// Finished with a failure code and message.
    Failed,
};

/// The answer to executing an invocation or to asking for its progress. `changes_view` is the
/// application's hint that the work changed what the window shows (so a command surface should get out
/// of the way); it is handed back unchanged with the final outcome.
struct InvocationOutcome {
    OutcomeStatus status = OutcomeStatus::NotHandled;
    InvocationId invocation {};
    bool changes_view = false;
    std::string code;
    std::string message;

    static InvocationOutcome not_handled();
    static InvocationOutcome running(const InvocationId& invocation);
    static InvocationOutcome no_outcome_yet(const InvocationId& invocation);
    static InvocationOutcome succeeded(
        const InvocationId& invocation, std::string message = {}, bool changes_view = false);
    static InvocationOutcome failed(
        const InvocationId& invocation, std::string code, std::string message, bool changes_view = false);

    /// True for `Succeeded` and `Failed`.
    bool is_final() const;

    friend bool operator==(const InvocationOutcome&, const InvocationOutcome&) = default;
};

/// An invocation the host has queued for the application: which spec of which resource, the action it
/// yielded, the arguments the user gave, how to execute it, and the context of the surface it came from.
struct ControlInvocation {
    InvocationId id {};
    std::string resource_id;
    std::string action_id;
    EncodedAction action;
    ActionArgs args;
    InvocationMode mode = InvocationMode::Tracked;
    ActionContext context;

    friend bool operator==(const ControlInvocation&, const ControlInvocation&) = default;
};

} // namespace vorn_actions
