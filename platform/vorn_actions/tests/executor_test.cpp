/*
 * Tests the executor: dispatch with and without a context, each refusal and apply failure,
 * read-only actions, immediately committing actions, and dispatch through a registry. Also tests
 * ActionHost's context and failure bookkeeping. Each case configures PutAction through its
 * Behaviour values, declare_writes and commit_at_once.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_actions.h"
#include "vorn_actions/executor.h"
#include "vorn_actions/host.h"

using namespace vorn_actions;
using vorn_actions_test::PutAction;
using vorn_ui::doc::Document;
using vorn_ui::doc::ObjId;

namespace {

const std::string* root_string(const Document& document, std::string_view key)
{
    // The value is held in a thread-local, so the returned pointer stays valid after return, but
    // only until the next call on the same thread.
    static thread_local std::optional<vorn_ui::doc::Value> held;
    held = document.get(ObjId::root(), key);
    return held ? held->as_string() : nullptr;
}

// The span views the document's own actor bytes, so it is valid only while that document lives.
std::span<const std::uint8_t> actor_of(const Document& document)
{
    return document.actor_id().bytes;
}

const EncodedAction put_encoded {"app.put", "{\"Put\":{}}"};

TEST(Executor, AppliesThroughTheTransportWithTheGivenContext)
{
    Document document;
    LocalTransport transport;
    ActionContext context;
    context.label = "Put name";
    const auto result = executor::dispatch_by_with_context(
        document, PutAction("name", "Local"), put_encoded, transport, actor_of(document), context);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->kind, "app.put");
    EXPECT_EQ(result->context, context);
    // committed is false because this PutAction does not ask for an immediate commit.
    EXPECT_FALSE(result->committed);
    ASSERT_NE(root_string(document, "name"), nullptr);
    EXPECT_EQ(*root_string(document, "name"), "Local");
    // The change stays in the open transaction for the framework to commit.
    EXPECT_TRUE(document.has_pending_changes());
    EXPECT_TRUE(document.heads().empty());
    // LocalTransport counted exactly one successful delivery.
    EXPECT_EQ(transport.delivered(), 1U);

    // Without a context the label comes from the kind.
    const auto plain
        = executor::dispatch_by(document, PutAction("b", "2"), put_encoded, transport, actor_of(document));
    ASSERT_TRUE(plain.has_value());
    // The label is humanize_identifier of the kind: "app.put" splits at the dot into "App put".
    EXPECT_EQ(plain->context.label, "App put");
}

TEST(Executor, RefusesBeforeApplyingAndReportsApplyFailures)
{
    Document document;
    const Document other;
    // Three bytes can never equal the document's actor, whatever their values, because the lengths
    // differ.
    const std::vector<std::uint8_t> short_actor {1, 2, 3};
    struct Case {
        const char* name;
        PutAction action;
        EncodedAction encoded;
        std::span<const std::uint8_t> actor;
        ActionErrorKind kind;
    };
    const Case cases[] = {
        {"another actor", PutAction("k", "v"), put_encoded, actor_of(other), ActionErrorKind::ActorMismatch},
        {"malformed actor", PutAction("k", "v"), put_encoded, short_actor, ActionErrorKind::ActorMismatch},
        {"empty kind", PutAction("k", "v"), EncodedAction {"", "{}"}, actor_of(document),
            ActionErrorKind::UnknownKind},
        {"store refuses", PutAction("k", "v", PutAction::Behaviour::Fail), put_encoded, actor_of(document),
            ActionErrorKind::Apply},
        {"apply throws", PutAction("k", "v", PutAction::Behaviour::Throw), put_encoded, actor_of(document),
            ActionErrorKind::Apply},
        {"declares no writes but writes", PutAction("k", "v").declare_writes(false), put_encoded,
            actor_of(document), ActionErrorKind::Apply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalTransport transport;
        const auto result = executor::dispatch_by(document, c.action, c.encoded, transport, c.actor);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().error_kind(), c.kind);
        // These refusals happen before the transport runs, so nothing is written and neither
        // counter moves.
        if (c.kind == ActionErrorKind::ActorMismatch || c.kind == ActionErrorKind::UnknownKind) {
            EXPECT_EQ(root_string(document, "k"), nullptr);
            EXPECT_EQ(transport.delivered() + transport.failed(), 0U);
        }
        // Committing after each case clears pending changes. The no-writes check needs this,
        // because it only fires when nothing was pending before dispatch.
        document.commit();
    }
}

TEST(Executor, ReadOnlyActionsMayRunUnderAnyActorAndImmediateOnesCommit)
{
    Document document;
    const Document other;
    LocalTransport transport;
    // The actor check applies only to actions that declare writes, so another document's actor is
    // accepted here.
    const auto read_only = executor::dispatch_by(document,
        PutAction("k", "v", PutAction::Behaviour::WriteNothing).declare_writes(false), put_encoded, transport,
        actor_of(other));
    EXPECT_TRUE(read_only.has_value());

    const auto immediate = executor::dispatch_by(
        document, PutAction("k", "v").commit_at_once(true), put_encoded, transport, actor_of(document));
    ASSERT_TRUE(immediate.has_value());
    EXPECT_TRUE(immediate->committed);
    // The immediate commit leaves nothing pending and produces one head.
    EXPECT_FALSE(document.has_pending_changes());
    EXPECT_EQ(document.heads().refs.size(), 1U);
}

TEST(Executor, DispatchesEncodedActionsThroughTheRegistry)
{
    ActionRegistry registry;
    ASSERT_TRUE(registry
                    .register_kind("app.put",
                        [](std::string_view payload) -> vorn::Result<std::unique_ptr<Action>> {
                            return std::make_unique<PutAction>("payload", std::string(payload));
                        })
                    .has_value());
    Document document;
    LocalTransport transport;
    const auto done = executor::dispatch_encoded(
        document, registry, {"app.put", "hello"}, transport, actor_of(document), ActionContext {});
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(*root_string(document, "payload"), "hello");

    // An unregistered kind is refused by the registry before anything is dispatched.
    const auto unknown = executor::dispatch_encoded(
        document, registry, {"app.other", "x"}, transport, actor_of(document), ActionContext {});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().error_kind(), ActionErrorKind::UnknownKind);
}

TEST(ActionHost, TakesItsContextOnceAndLogsFailuresWithTheKind)
{
    ActionHost host;
    std::vector<std::string> warnings;
    host.set_warning_sink([&](std::string_view line) { warnings.emplace_back(line); });

    ActionContext context;
    context.origin = "palette";
    host.set_context(context);
    EXPECT_EQ(host.context(), context);
    // take_context hands the context out once; the second take finds nothing.
    EXPECT_EQ(host.take_context(), context);
    EXPECT_FALSE(host.context().has_value());
    EXPECT_FALSE(host.take_context().has_value());

    host.note_dispatched();
    host.note_failed(ActionError::apply("notes.action", "object not found"), "notes.action");
    EXPECT_EQ(host.dispatched(), 1U);
    EXPECT_EQ(host.failed(), 1U);
    ASSERT_EQ(warnings.size(), 1U);
    // The warning joins the error's message with the kind passed to note_failed.
    EXPECT_EQ(warnings[0],
        "action dispatch failed: applying action of kind \"notes.action\" failed: object not found (kind "
        "notes.action)");
    ASSERT_TRUE(host.last_error().has_value());
    EXPECT_EQ(host.last_error()->detail(), "object not found");
}

} // namespace
