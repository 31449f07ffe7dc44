// Feeds arbitrary bytes to the automation socket's request handling as one line: parsing, the nesting
// limit, dispatch to the built-in commands (against a host with an empty window) and the reply. Nothing
// may crash or throw; every immediate reply must be an object with a boolean "ok" that prints as one
// line, an error must say why, and a request's "seq" must come back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "vorn_ui/automation.h"

namespace {

using nlohmann::json;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "automation message invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace

namespace vorn_ui {
namespace {

struct EmptyRoot : RootWidget { };

// Answers every command without a window: nothing is drawn, written or performed.
class EmptyHost : public automation::Host {
public:
    RootWidget& root() override { return m_root; }
    App& app() override { return m_app; }
    doc::Document* document() override { return nullptr; }
    void deliver(const Event&) override { }
    a11y::AccessNode tree() override
    {
        return a11y::AccessNode::make(a11y::Role::Window, "vorn.window", "fuzz");
    }
    bool perform(const a11y::SemanticAction&, const std::optional<std::string>&) override { return false; }
    vorn::Result<Size> screenshot(const std::filesystem::path&) override { return vorn::fail("no window"); }
    json text_reviews() override { return json::array(); }
    void request_quit() override { }
    std::uint64_t frames_drawn() const override { return 0; }

private:
    EmptyRoot m_root;
    App m_app;
};

} // namespace
} // namespace vorn_ui

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto parsed = vorn_ui::automation::parse_request(line);
    if (parsed) {
        // Whatever parses is shallow enough to copy and print.
        const json copy = *parsed;
        check(copy == *parsed, "a parsed request does not copy equal");
        (void)copy.dump(-1, ' ', false, json::error_handler_t::replace);
    } else {
        check(!parsed.error().empty(), "a refused line has no message");
    }

    vorn_ui::EmptyHost host;
    const vorn_ui::automation::Reply reply = vorn_ui::automation::dispatch_line(line, host);
    const json* body = std::get_if<json>(&reply);
    if (body == nullptr) {
        check(parsed.has_value(), "a deferred reply to a line that does not parse");
        return 0;
    }
    check(body->is_object(), "a reply is not an object");
    const auto ok = body->find("ok");
    check(ok != body->end() && ok->is_boolean(), "a reply without a boolean \"ok\"");
    if (!ok->get<bool>()) {
        const auto error = body->find("error");
        check(error != body->end() && error->is_string() && !error->get<std::string>().empty(),
            "an error reply without a message");
    }
    if (parsed && parsed->is_object() && parsed->contains("seq")) {
        check(body->contains("seq") && body->at("seq") == parsed->at("seq"), "\"seq\" not echoed unchanged");
    }
    const std::string printed = body->dump(-1, ' ', false, json::error_handler_t::replace);
    check(printed.find('\n') == std::string::npos, "a reply spans more than one line");
    return 0;
}
