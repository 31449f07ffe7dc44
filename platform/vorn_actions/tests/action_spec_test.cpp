/*
 * Tests how ActionSpec marks set risk and effect, that marks return copies, and how invoke builds
 * or refuses an encoded action. Also tests how ActionArgs stores text,
 * resource::enforce_operation_type, and lookup of specs in an ActionResource.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "vorn_actions/args.h"
#include "vorn_actions/resource.h"
#include "vorn_actions/action_spec.h"

using namespace vorn_actions;

namespace {

// Wraps a payload in an action of the fixed kind "app.operation", so expected and actual values
// compare equal.
EncodedAction operation(std::string payload)
{
    return EncodedAction {"app.operation", std::move(payload)};
}

// The destructive mark decides risk first: either class becomes High when marked. Otherwise
// Navigation is None and Operation is Low. Effect depends on the class alone.
TEST(ActionSpec, RiskAndEffectFollowTheClassAndTheDestructiveMark)
{
    struct Case {
        const char* name;
        SpecClass spec_class;
        bool destructive;
        RiskLevel risk;
        ActionEffect effect;
    };
    const Case cases[] = {
        {"navigation", SpecClass::Navigation, false, RiskLevel::None, ActionEffect::Navigate},
        {"operation", SpecClass::Operation, false, RiskLevel::Low, ActionEffect::Mutate},
        {"destructive operation", SpecClass::Operation, true, RiskLevel::High, ActionEffect::Mutate},
        {"destructive navigation", SpecClass::Navigation, true, RiskLevel::High, ActionEffect::Navigate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spec = ActionSpec::fixed("id", "Label", c.spec_class, operation("{}"));
        if (c.destructive) {
            // Marking returns a new spec, so the result is assigned back.
            spec = spec.destructive();
        }
        EXPECT_EQ(spec.is_destructive(), c.destructive);
        EXPECT_EQ(spec.risk(), c.risk);
        EXPECT_EQ(spec.effect(), c.effect);
    }
}

TEST(ActionSpec, MarksReturnMarkedCopiesAndLeaveTheOriginal)
{
    const auto plain = ActionSpec::fixed("connect", "Connect", SpecClass::Operation, operation("{\"A\":{}}"));
    // Each mark is chained on the copy returned by the previous one, so one spec gathers all four
    // marks while the const original stays plain.
    const auto marked = plain.destructive()
                            .with_value_parameter("SQL query", "SELECT …")
                            .execution(ExecutionDescriptor::cancellable_work())
                            .unavailable("not_connected", "Open a saved connection before running SQL");
    EXPECT_FALSE(plain.is_destructive());
    EXPECT_FALSE(plain.parameter().has_value());
    EXPECT_FALSE(plain.unavailability().has_value());
    EXPECT_FALSE(plain.execution_descriptor().has_value());

    EXPECT_TRUE(marked.is_destructive());
    EXPECT_EQ(marked.parameter(), (ActionParameter {"SQL query", "SELECT …"}));
    // cancellable_work() is expected to equal a Tracked descriptor with its flag set.
    EXPECT_EQ(marked.execution_descriptor(), (ExecutionDescriptor {InvocationMode::Tracked, true}));
    EXPECT_EQ(marked.id(), "connect");
    EXPECT_EQ(marked.label(), "Connect");
}

TEST(ActionSpec, InvokeBuildsFromTheValueTextOrRefuses)
{
    // The builder splices the "value" text into a RunQuery payload, so missing text yields sql ""
    // as checked below.
    const auto echo = ActionSpec(
        "query", "Run SQL", SpecClass::Operation, [](const ActionArgs& args) -> InvocationResult {
            return operation("{\"RunQuery\":{\"sql\":\"" + args.text("value").value_or("") + "\"}}");
        }).with_value_parameter("SQL query", "SELECT …");

    EXPECT_EQ(
        echo.invoke(ActionArgs::with_value("SELECT 1")), operation("{\"RunQuery\":{\"sql\":\"SELECT 1\"}}"));
    EXPECT_EQ(echo.invoke(ActionArgs {}), operation("{\"RunQuery\":{\"sql\":\"\"}}"));

    // An unavailable mark makes invoke refuse with an Unavailable error carrying the code and
    // message given to the mark.
    const auto refused
        = echo.unavailable("not_connected", "Open a saved connection before running SQL").invoke({});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().error_kind(), ActionErrorKind::Unavailable);
    EXPECT_EQ(refused.error().code(), "not_connected");
    EXPECT_EQ(refused.error().message(), "Open a saved connection before running SQL");

    // A builder that throws yields an Encode error carrying the exception text; invoke itself does
    // not throw.
    const auto throwing = ActionSpec("boom", "Boom", SpecClass::Operation,
        [](const ActionArgs&) -> InvocationResult { throw std::runtime_error("no encoder today"); });
    const auto thrown = throwing.invoke({});
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error().error_kind(), ActionErrorKind::Encode);
    EXPECT_EQ(thrown.error().detail(), "no encoder today");

    // A fixed spec ignores its arguments and returns the same action on every call.
    const auto fixed = ActionSpec::fixed("show", "Show", SpecClass::Navigation, operation("{\"Show\":{}}"));
    EXPECT_EQ(fixed.invoke(ActionArgs::with_value("ignored")), operation("{\"Show\":{}}"));
    EXPECT_EQ(fixed.invoke({}), fixed.invoke({}));
}

TEST(ActionArgs, TextIsAbsentUntilSetAndTheLastSetWins)
{
    ActionArgs args;
    EXPECT_FALSE(args.text("value").has_value());
    // The second set of "value" replaces "first" with the empty string, and an empty text is
    // present, not absent.
    args.set_text("value", "first").set_text("other", "x").set_text("value", "");
    EXPECT_EQ(args.text("value"), "");
    EXPECT_EQ(args.text("other"), "x");
    // Keys are compared case-sensitively.
    EXPECT_FALSE(args.text("Value").has_value());
}

TEST(EnforceOperationType, PassesMatchingObjectsAndNamesTheMismatch)
{
    struct Case {
        const char* name;
        EncodedAction action;
        std::optional<ActionErrorKind> error;
    };
    // Only the first case passes. The kind must match exactly, even when empty, and the payload
    // must parse as a JSON object. Truncated JSON, a JSON string and an empty payload are each
    // decode errors.
    const Case cases[] = {
        {"matching kind and object", {"notes.operation", "{\"Connect\":{\"connection_id\":\"x\"}}"},
            std::nullopt},
        {"other kind", {"notes.action", "{\"RemoveQuery\":{\"id\":\"x\"}}"},
            ActionErrorKind::TypeMismatch},
        {"empty kind", {"", "{}"}, ActionErrorKind::TypeMismatch},
        {"payload not JSON", {"notes.operation", "{\"Connect\":"}, ActionErrorKind::Decode},
        {"payload a JSON string", {"notes.operation", "\"Connect\""}, ActionErrorKind::Decode},
        {"empty payload", {"notes.operation", ""}, ActionErrorKind::Decode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = resource::enforce_operation_type(c.action, "notes.operation");
        if (!c.error) {
            ASSERT_TRUE(checked.has_value());
            // On success the action comes back unchanged.
            EXPECT_EQ(*checked, c.action);
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().error_kind(), *c.error);
        }
    }
    // The message names the actual kind first and the expected kind second.
    const auto mismatch = resource::enforce_operation_type({"notes.action", "{}"}, "notes.operation");
    EXPECT_EQ(mismatch.error().message(),
        "action of kind \"notes.action\" where kind \"notes.operation\" was expected");
}

TEST(ActionResource, FindsSpecsById)
{
    // Holds a plain spec and a destructive spec. Lookup returns the destructive one for "remove"
    // and nullptr for an id that is absent.
    ActionResource resource {"connection:1", "database.connection", "Local", std::nullopt,
        {ActionSpec::fixed("connect", "Connect", SpecClass::Operation, operation("{}")),
            ActionSpec::fixed("remove", "Remove", SpecClass::Operation, operation("{}")).destructive()}};
    ASSERT_NE(resource.find_action("remove"), nullptr);
    EXPECT_TRUE(resource.find_action("remove")->is_destructive());
    EXPECT_EQ(resource.find_action("rename"), nullptr);
}

} // namespace
