/*
 * Dispatches a decoded action against a document through a transport. dispatch_encoded decodes the
 * action with the registry, and dispatch_by derives a label from the kind. Both end in
 * dispatch_by_with_context, which checks the kind and the actor, hands an apply step to the
 * transport, verifies that a read-only action wrote nothing, and optionally commits. Every refusal
 * comes back as an ActionError in the result rather than as an exception.
 */
#include "vorn_actions/executor.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace vorn_actions::executor {

namespace {

// True only when the given bytes equal the document's own actor id in both length and content; a
// span of any other length, such as three bytes, never matches.
bool is_document_actor(const vorn_ui::doc::Document& document, std::span<const std::uint8_t> actor)
{
    const auto& own = document.actor_id().bytes;
    return actor.size() == own.size() && std::equal(actor.begin(), actor.end(), own.begin());
}

} // namespace

DispatchResult dispatch_by(vorn_ui::doc::Document& document, const Action& action,
    const EncodedAction& encoded, ActionTransport& transport, std::span<const std::uint8_t> actor)
{
    ActionContext context;
    context.label = context::humanize_identifier(encoded.kind);
    return dispatch_by_with_context(document, action, encoded, transport, actor, context);
}

DispatchResult dispatch_by_with_context(vorn_ui::doc::Document& document, const Action& action,
    const EncodedAction& encoded, ActionTransport& transport, std::span<const std::uint8_t> actor,
    const ActionContext& context)
{
    if (encoded.kind.empty()) {
        return tl::unexpected(ActionError::unknown_kind(encoded.kind));
    }
    const bool mutates = action.mutates_document();
    // Only actions that declare writes must run under the document's actor. Read-only actions pass
    // under any actor.
    if (mutates && !is_document_actor(document, actor)) {
        return tl::unexpected(ActionError::actor_mismatch(encoded.kind));
    }

    // A write by a read-only action can only be detected when nothing was pending before dispatch,
    // so the check after carrying runs only in that case.
    const bool pending_before = document.has_pending_changes();
    const ActionEnvelope envelope {encoded, actor, context};
    // Runs the action on the document and turns a thrown std::exception into a failed result, so a
    // throwing action is reported the same way as a refusing one.
    const ApplyStep apply_here = [&]() -> vorn::Result<void> {
        try {
            return action.apply(document);
        } catch (const std::exception& error) {
            return vorn::fail(error.what());
        }
    };
    auto carried = transport.carry(envelope, apply_here);
    if (!carried) {
        return tl::unexpected(std::move(carried.error()));
    }
    if (!mutates && !pending_before && document.has_pending_changes()) {
        return tl::unexpected(
            ActionError::apply(encoded.kind, "an action that declares no writes changed the document"));
    }

    DispatchReceipt receipt {encoded.kind, context, false};
    // Otherwise the change stays pending for a later commit, and committed stays false.
    if (action.commits_immediately()) {
        receipt.committed = document.commit().has_value();
    }
    return receipt;
}

DispatchResult dispatch_encoded(vorn_ui::doc::Document& document, const ActionRegistry& registry,
    const EncodedAction& encoded, ActionTransport& transport, std::span<const std::uint8_t> actor,
    const ActionContext& context)
{
    auto decoded = registry.decode(encoded);
    if (!decoded) {
        return tl::unexpected(std::move(decoded.error()));
    }
    return dispatch_by_with_context(document, **decoded, encoded, transport, actor, context);
}

} // namespace vorn_actions::executor
