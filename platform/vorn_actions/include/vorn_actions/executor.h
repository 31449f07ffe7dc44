#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "vorn_actions/action.h"
#include "vorn_actions/context.h"
#include "vorn_actions/encoded_action.h"
#include "vorn_actions/error.h"
#include "vorn_actions/registry.h"
#include "vorn_actions/transport.h"
#include "vorn_doc/doc.h"

namespace vorn_actions {

/// What a successful dispatch did.
struct DispatchReceipt {
    std::string kind;
    /// The context the action travelled with.
    ActionContext context;
    /// Whether the executor committed the document's transaction (only for actions that ask for it).
    bool committed = false;
};

/// The outcome of a dispatch.
using DispatchResult = tl::expected<DispatchReceipt, ActionError>;

namespace executor {

/// Dispatches `action` (whose encoded form is `encoded`) to `document` through `transport`, under the
/// actor given as bytes, with a context labelled after the encoded kind.
///
/// Refuses an empty kind (`UnknownKind`) and, for an action that writes to the document, an actor that
/// is not the document's own (`ActorMismatch`), before anything is applied. Then the transport carries
/// the action and runs its apply step; an apply failure, or an exception thrown by it, comes back as an
/// `Apply` error. An action that commits immediately has the document's transaction committed after a
/// successful apply. Nothing here throws.
DispatchResult dispatch_by(vorn_ui::doc::Document& document, const Action& action,
    const EncodedAction& encoded, ActionTransport& transport, std::span<const std::uint8_t> actor);

/// As `dispatch_by`, with the given context.
DispatchResult dispatch_by_with_context(vorn_ui::doc::Document& document, const Action& action,
    const EncodedAction& encoded, ActionTransport& transport, std::span<const std::uint8_t> actor,
    const ActionContext& context);

/// Decodes `encoded` with the registry (errors as `ActionRegistry::decode` gives them) and dispatches
/// the result with the given context. This is how actions that reach the framework only in encoded form
/// (from action specs, automation) get to the document.
DispatchResult dispatch_encoded(vorn_ui::doc::Document& document, const ActionRegistry& registry,
    const EncodedAction& encoded, ActionTransport& transport, std::span<const std::uint8_t> actor,
    const ActionContext& context);

} // namespace executor

} // namespace vorn_actions
