/*
 * Tests ActionRegistry. register_kind accepts each non-empty kind once, and only with a non-empty
 * decoder. decode looks up the decoder by the action's kind and turns each failure (unknown kind,
 * refusal, exception or null action) into an error carrying its error kind, the action kind and a
 * prefixed message. A local decoder that parses key=value into a PutAction drives each case.
 */
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "test_actions.h"
#include "vorn_actions/registry.h"

using namespace vorn_actions;
using vorn_actions_test::PutAction;

namespace {

// Payload "key=value" decodes to a PutAction; anything else is refused with a message.
ActionDecoder key_value_decoder()
{
    return [](std::string_view payload) -> vorn::Result<std::unique_ptr<Action>> {
        const auto equals = payload.find('=');
        // This check comes first, so a payload without '=' is refused before the throw and null
        // cases are looked at.
        if (equals == std::string_view::npos) {
            return vorn::fail("expected key=value");
        }
        if (payload == "throw=1") {
            throw std::runtime_error("decoder threw");
        }
        if (payload == "null=1") {
            return std::unique_ptr<Action>();
        }
        // Splits at the first '=': "name=Local" gives key "name" and value "Local", and "a=b=c"
        // would give value "b=c".
        return std::make_unique<PutAction>(
            std::string(payload.substr(0, equals)), std::string(payload.substr(equals + 1)));
    };
}

TEST(ActionRegistry, RegistersEachKindOnce)
{
    ActionRegistry registry;
    EXPECT_TRUE(registry.register_kind("app.put", key_value_decoder()).has_value());
    const auto again = registry.register_kind("app.put", key_value_decoder());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().error_kind(), ActionErrorKind::DuplicateKind);
    // An empty kind and an empty decoder are both refused, and a refused registration adds no
    // kind.
    EXPECT_FALSE(registry.register_kind("", key_value_decoder()).has_value());
    EXPECT_FALSE(registry.register_kind("app.none", ActionDecoder {}).has_value());
    EXPECT_TRUE(registry.contains("app.put"));
    EXPECT_FALSE(registry.contains("app.none"));
    EXPECT_EQ(registry.kinds(), std::vector<std::string> {"app.put"});
}

TEST(ActionRegistry, DecodesByKindAndWrapsEveryFailure)
{
    ActionRegistry registry;
    ASSERT_TRUE(registry.register_kind("app.put", key_value_decoder()).has_value());

    const auto decoded = registry.decode({"app.put", "name=Local"});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ((*decoded)->debug_text(), "Put { key: name, value: Local }");

    struct Case {
        const char* name;
        EncodedAction action;
        ActionErrorKind kind;
        std::string message;
    };
    // Each message names the kind it was for. The decoder's own message or exception text follows
    // it, and a null action gets a fixed text.
    const Case cases[] = {
        {"unknown kind", {"app.other", "a=b"}, ActionErrorKind::UnknownKind,
            "no decoder is registered for action kind \"app.other\""},
        {"decoder refuses", {"app.put", "nonsense"}, ActionErrorKind::Decode,
            "cannot decode action of kind \"app.put\": expected key=value"},
        {"decoder throws", {"app.put", "throw=1"}, ActionErrorKind::Decode,
            "cannot decode action of kind \"app.put\": decoder threw"},
        {"decoder yields nothing", {"app.put", "null=1"}, ActionErrorKind::Decode,
            "cannot decode action of kind \"app.put\": the decoder yielded no action"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = registry.decode(c.action);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().error_kind(), c.kind);
        // action_kind echoes the requested kind even when no decoder exists for it.
        EXPECT_EQ(result.error().action_kind(), c.action.kind);
        EXPECT_EQ(result.error().message(), c.message);
    }
}

} // namespace
