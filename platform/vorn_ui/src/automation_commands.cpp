/*
 * Turns one line of JSON from an automation client into a call on the Host. parse_request bounds
 * the nesting depth and parses the line, then dispatch looks up "cmd" in a mutex-guarded table of
 * handlers. Each handler reads its members and delivers input events or reads host state. A
 * handler returns either a JSON body, which finish_reply marks ok and stamps with the request's
 * "seq", or a StepFrames or Settle value that goes back unchanged for the caller to act on. Bad
 * members throw json or invalid_argument exceptions, which dispatch turns into error replies;
 * register_command can add or replace handlers at any time.
 */
#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "vorn_ui/automation.h"

namespace vorn_ui::automation {

namespace {

using nlohmann::json;

// The caps that step and settle accept: the settle cap of 120 seconds means timeout_ms may be at
// most 120000.
constexpr int max_step_frames = 10000;
constexpr double max_settle_seconds = 120.0;

// Both coordinates are required; a missing or non-numeric one throws a json exception that
// dispatch reports as "bad request".
Point point_of(const json& request)
{
    return Point {request.at("x").get<double>(), request.at("y").get<double>()};
}

// An absent list means no modifiers; a present but bad list throws invalid_argument, carrying
// parse_modifiers' message to the client.
Modifiers modifiers_of(const json& request)
{
    if (!request.contains("modifiers")) {
        return {};
    }
    auto mods = parse_modifiers(request.at("modifiers"));
    if (!mods) {
        throw std::invalid_argument(mods.error());
    }
    return *mods;
}

// An integer member, or `fallback` when absent, converted as `value` converts it, except that a
// fractional number outside the range of int is refused instead of being converted (undefined).
int int_member(const json& request, const char* name, int fallback)
{
    const auto found = request.find(name);
    if (found == request.end()) {
        return fallback;
    }
    // Only floats are checked, because get<int> truncates them: 3.7 passes and reads as 3, while
    // 3e9 is refused. NaN fails both comparisons, so it is refused too.
    if (found->is_number_float()) {
        const double value = found->get<double>();
        if (!(value > static_cast<double>(std::numeric_limits<int>::min()) - 1.0
                && value < static_cast<double>(std::numeric_limits<int>::max()) + 1.0)) {
            throw std::invalid_argument(fmt::format("{} is out of range", name));
        }
    }
    return found->get<int>();
}

PointerButton button_of(const json& request)
{
    // Without "button" the primary button is used; "left" and "right" are accepted aliases.
    const std::string name = request.value("button", std::string("primary"));
    if (name == "primary" || name == "left") {
        return PointerButton::Primary;
    }
    if (name == "secondary" || name == "right") {
        return PointerButton::Secondary;
    }
    if (name == "middle") {
        return PointerButton::Middle;
    }
    throw std::invalid_argument(fmt::format("unknown button \"{}\"", name));
}

Reply cmd_tree(const json&, Host& host)
{
    return json {{"tree", a11y::to_json(host.tree())}};
}

Reply cmd_action(const json& request, Host& host)
{
    a11y::SemanticAction action;
    action.id = request.at("id").get<std::string>();
    // An unknown kind comes back as an error reply rather than an exception. An absent target
    // stays nullopt when passed to perform.
    const std::string kind_name = request.value("kind", std::string("default"));
    auto kind = a11y::action_kind_from_name(kind_name);
    if (!kind) {
        return error_reply(fmt::format("unknown action kind \"{}\"", kind_name), request);
    }
    action.kind = *kind;
    if (request.contains("text")) {
        action.text = request.at("text").get<std::string>();
    }
    std::optional<std::string> target;
    if (request.contains("target")) {
        target = request.at("target").get<std::string>();
    }
    return json {{"performed", host.perform(action, target)}};
}

Reply cmd_bindings(const json&, Host& host)
{
    json out = json::array();
    // Each binding becomes {id, label, kinds}, with every kind given by its name.
    for (const auto& binding : a11y::semantic_action_bindings(host.tree())) {
        json kinds = json::array();
        for (auto kind : binding.kinds) {
            kinds.push_back(a11y::action_kind_name(kind));
        }
        out.push_back(json {{"id", binding.id}, {"label", binding.label}, {"kinds", kinds}});
    }
    return json {{"bindings", out}};
}

Reply cmd_pointer(const json& request, Host& host)
{
    const std::string kind = request.value("event", std::string("move"));
    const Point at = point_of(request);
    // Modifiers, button and clicks are parsed for every event kind, so a bad button or clicks
    // value fails even a plain move.
    const Modifiers mods = modifiers_of(request);
    const PointerButton button = button_of(request);
    const int clicks = int_member(request, "clicks", 1);
    if (clicks < 1 || clicks > 3) {
        return error_reply("clicks must be 1, 2 or 3", request);
    }
    if (kind == "move") {
        host.deliver(PointerMoveEvent {at, mods});
    } else if (kind == "press") {
        host.deliver(PointerPressEvent {at, button, clicks, mods});
    } else if (kind == "release") {
        host.deliver(PointerReleaseEvent {at, button, mods});
    } else if (kind == "click") {
        // A click is sent as move, press, release in that order, so the pointer is at the point
        // before the press lands.
        host.deliver(PointerMoveEvent {at, mods});
        host.deliver(PointerPressEvent {at, button, clicks, mods});
        host.deliver(PointerReleaseEvent {at, button, mods});
    } else {
        return error_reply(fmt::format("unknown pointer event \"{}\"", kind), request);
    }
    return json::object();
}

Reply cmd_wheel(const json& request, Host& host)
{
    WheelEvent wheel;
    wheel.position = point_of(request);
    wheel.dx = request.value("dx", 0.0);
    wheel.dy = request.value("dy", 0.0);
    const std::string unit = request.value("unit", std::string("lines"));
    if (unit != "lines" && unit != "pixels") {
        return error_reply(fmt::format("unknown wheel unit \"{}\"", unit), request);
    }
    // Only the two names checked above reach here, so anything that is not "lines" means pixels.
    wheel.unit = unit == "lines" ? WheelUnit::Lines : WheelUnit::Pixels;
    wheel.modifiers = modifiers_of(request);
    host.deliver(wheel);
    return json::object();
}

Reply cmd_key(const json& request, Host& host)
{
    const std::string name = request.at("key").get<std::string>();
    KeyEvent key;
    key.modifiers = modifiers_of(request);
    // A named key is used only for names longer than one byte, so "a" is always a character.
    // Otherwise 1 to 4 bytes, enough for one UTF-8 code point, are sent as character text with
    // each byte lowercased by std::tolower, so "A" becomes "a".
    if (auto named = key_from_name(name); named && name.size() > 1) {
        key.key = *named;
    } else if (!name.empty() && name.size() <= 4) {
        key.key = Key::Character;
        key.character = name;
        std::transform(key.character.begin(), key.character.end(), key.character.begin(),
            [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
    } else {
        return error_reply(fmt::format("unknown key \"{}\"", name), request);
    }
    host.deliver(key);
    return json::object();
}

Reply cmd_text(const json& request, Host& host)
{
    host.deliver(TextInputEvent {request.at("text").get<std::string>()});
    return json::object();
}

Reply cmd_step(const json& request, Host&)
{
    const int frames = int_member(request, "frames", 1);
    if (frames < 1 || frames > max_step_frames) {
        return error_reply(fmt::format("frames must be from 1 to {}", max_step_frames), request);
    }
    // StepFrames is not JSON, so dispatch returns it as is, with no "ok" or "seq" added.
    return StepFrames {frames};
}

Reply cmd_settle(const json& request, Host&)
{
    const double timeout_ms = request.value("timeout_ms", 5000.0);
    // The negated test also refuses NaN. For example, 120000 ms passes and 120001 ms is refused.
    if (!(timeout_ms >= 0.0) || timeout_ms / 1000.0 > max_settle_seconds) {
        return error_reply(
            fmt::format("timeout_ms must be from 0 to {}", max_settle_seconds * 1000.0), request);
    }
    return Settle {timeout_ms / 1000.0};
}

Reply cmd_screenshot(const json& request, Host& host)
{
    const std::string path = request.at("path").get<std::string>();
    if (path.empty()) {
        return error_reply("path must not be empty", request);
    }
    // The host either writes the file and gives its pixel size, or gives an error message that
    // goes back to the client.
    auto size = host.screenshot(path);
    if (!size) {
        return error_reply(size.error(), request);
    }
    return json {{"path", path}, {"width", size->width}, {"height", size->height}};
}

Reply cmd_state(const json&, Host& host)
{
    // The state is null when the root reports none.
    auto state = host.root().automation_state();
    // The frame counter lets a client see that an idle window draws nothing between two readings.
    return json {{"state", state ? *state : json(nullptr)}, {"frames", host.frames_drawn()}};
}

Reply cmd_review(const json&, Host& host)
{
    return json {{"reviews", host.text_reviews()}};
}

Reply cmd_quit(const json&, Host& host)
{
    host.request_quit();
    return json::object();
}

// The mutex guards every access to handlers. std::less<> allows lookup without building a key
// string. The map starts out holding the built-in commands.
struct Registry {
    std::mutex mutex;
    std::map<std::string, Handler, std::less<>> handlers {
        {"tree", cmd_tree},
        {"action", cmd_action},
        {"bindings", cmd_bindings},
        {"pointer", cmd_pointer},
        {"wheel", cmd_wheel},
        {"key", cmd_key},
        {"text", cmd_text},
        {"step", cmd_step},
        {"settle", cmd_settle},
        {"screenshot", cmd_screenshot},
        {"state", cmd_state},
        {"review", cmd_review},
        {"quit", cmd_quit},
    };
};

Registry& registry()
{
    // A function-local static is built once, on first use, even when several threads call this at
    // the same time.
    static Registry instance;
    return instance;
}

} // namespace

void register_command(std::string name, Handler handler)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    // An existing entry of the same name, built-in ones included, is replaced.
    reg.handlers[std::move(name)] = std::move(handler);
}

nlohmann::json error_reply(std::string_view message, const nlohmann::json& request)
{
    json out {{"ok", false}, {"error", std::string(message)}};
    // "seq" is copied only from an object request that has it, so a reply to an unparsable line
    // carries none.
    if (request.is_object() && request.contains("seq")) {
        out["seq"] = request.at("seq");
    }
    return out;
}

nlohmann::json finish_reply(nlohmann::json body, const nlohmann::json& request)
{
    // A non-object body is wrapped as {"value": body}. "ok" is set only when the handler left it
    // out, so a handler can still report ok false.
    if (!body.is_object()) {
        body = json {{"value", std::move(body)}};
    }
    if (!body.contains("ok")) {
        body["ok"] = true;
    }
    if (request.is_object() && request.contains("seq")) {
        body["seq"] = request.at("seq");
    }
    return body;
}

Reply dispatch(const nlohmann::json& request, Host& host)
{
    if (!request.is_object()) {
        return error_reply("a request must be a JSON object");
    }
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
        return error_reply("a request needs \"cmd\" naming a command", request);
    }
    // The handler is copied out under the lock and called after the lock is released. A handler
    // can therefore call register_command without deadlocking, and a replacement made meanwhile
    // does not affect a call already running.
    Handler handler;
    {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        auto found = reg.handlers.find(cmd->get<std::string>());
        if (found == reg.handlers.end()) {
            return error_reply(fmt::format("unknown command \"{}\"", cmd->get<std::string>()), request);
        }
        handler = found->second;
    }
    // Only json and invalid_argument exceptions become error replies; any other exception reaches
    // the caller.
    try {
        Reply reply = handler(request, host);
        if (auto* body = std::get_if<json>(&reply)) {
            return finish_reply(std::move(*body), request);
        }
        return reply;
    } catch (const json::exception& error) {
        return error_reply(fmt::format("bad request: {}", error.what()), request);
    } catch (const std::invalid_argument& error) {
        return error_reply(error.what(), request);
    }
}

vorn::Result<nlohmann::json> parse_request(std::string_view line)
{
    // Count the nesting first: the parser itself copes with any depth, but copying the value (to echo
    // "seq") or printing it recurses once per level.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    // Brackets inside strings are skipped by tracking quotes and backslash escapes. The check runs
    // on every opening bracket, so it bounds the deepest point: "[[1],[2]]" reaches depth 2.
    // Unbalanced brackets are left for the parser to reject.
    for (const char ch : line) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (ch == '\\') {
                escaped = true;
            } else if (ch == '"') {
                in_string = false;
            }
        } else if (ch == '"') {
            in_string = true;
        } else if (ch == '[' || ch == '{') {
            if (++depth > max_request_depth) {
                return vorn::fail(
                    fmt::format("the request nests more than {} levels deep", max_request_depth));
            }
        } else if (ch == ']' || ch == '}') {
            --depth;
        }
    }
    // Exceptions are turned off here, so a parse failure yields a discarded value instead of a
    // throw.
    json request = json::parse(line.begin(), line.end(), nullptr, false);
    if (request.is_discarded()) {
        return vorn::fail("the line is not valid JSON");
    }
    return request;
}

Reply dispatch_line(std::string_view line, Host& host)
{
    auto request = parse_request(line);
    if (!request) {
        // No request was parsed, so this error carries no "seq".
        return error_reply(request.error());
    }
    return dispatch(*request, host);
}

vorn::Result<Modifiers> parse_modifiers(const nlohmann::json& names)
{
    if (!names.is_array()) {
        return vorn::fail("modifiers must be a list of names");
    }
    Modifiers mods;
    // An empty list gives no modifiers, and a repeated name just sets the same flag again. Any
    // non-string or unknown entry fails the whole list.
    for (const auto& entry : names) {
        if (!entry.is_string()) {
            return vorn::fail("modifiers must be a list of names");
        }
        const std::string name = entry.get<std::string>();
        if (name == "shift") {
            mods.shift = true;
        } else if (name == "control" || name == "ctrl") {
            mods.control = true;
        } else if (name == "alt") {
            mods.alt = true;
        } else if (name == "super" || name == "meta" || name == "cmd") {
            mods.super = true;
        } else {
            return vorn::fail(fmt::format("unknown modifier \"{}\"", name));
        }
    }
    return mods;
}

} // namespace vorn_ui::automation
