#pragma once

// The automation protocol's commands. A client sends one JSON object per line, {"cmd": NAME, ...},
// optionally with "seq", which the reply echoes; each reply is one JSON object per line with "ok"
// true or false (false with "error"). docs/automation.md describes every command. The commands run on
// the interface thread, between frames; further commands (search, invoke, dialogs) plug in with
// `register_command`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "vorn_ui/a11y.h"
#include "vorn_ui/app.h"
#include "vorn_ui/events.h"
#include <vorn_base/result.h>

namespace vorn_ui::automation {

/// What commands may use; the event loop implements it.
class Host {
public:
    virtual ~Host() = default;
    virtual RootWidget& root() = 0;
    virtual App& app() = 0;
    /// The workspace document, or null when the application runs without one.
    virtual doc::Document* document() = 0;
    /// Delivers an input event (logical coordinates) as if it came from the window.
    virtual void deliver(const Event& event) = 0;
    /// The accessibility tree: a window node holding the widgets' nodes.
    virtual a11y::AccessNode tree() = 0;
    /// Performs a semantic action; `target` names the widget node a key action is meant for.
    virtual bool perform(const a11y::SemanticAction& action, const std::optional<std::string>& target) = 0;
    /// Draws a frame and writes it as PNG; answers the size in physical pixels.
    virtual vorn::Result<Size> screenshot(const std::filesystem::path& path) = 0;
    /// The texts widgets offer for review, by widget type name, depth first.
    virtual nlohmann::json text_reviews() = 0;
    /// Ends the loop after this command.
    virtual void request_quit() = 0;
    /// How many frames the window has drawn since it started.
    virtual std::uint64_t frames_drawn() const = 0;
};

/// Reply after `frames` more frames have been drawn.
struct StepFrames {
    int frames = 1;
};

/// Reply once the window stops requesting frames, or after `timeout_seconds` with settled false.
struct Settle {
    double timeout_seconds = 5.0;
};

/// A command's answer: a reply now, or one of the deferred forms.
using Reply = std::variant<nlohmann::json, StepFrames, Settle>;

/// A command handler. It may throw nlohmann::json exceptions for ill-typed members; the dispatcher
/// turns them into error replies.
using Handler = std::function<Reply(const nlohmann::json& request, Host& host)>;

/// Adds or replaces a command for every automation server of this process.
void register_command(std::string name, Handler handler);

/// Runs one request. Replies are complete messages ("ok", "seq" echoed) except for deferred forms,
/// which the loop completes with `finish_reply`.
Reply dispatch(const nlohmann::json& request, Host& host);

/// Deepest nesting of objects and arrays a request may have (the request object itself is level 1).
inline constexpr int max_request_depth = 128;

/// Parses one request line. Text that is not JSON fails, and so does text nesting objects and arrays
/// more than `max_request_depth` deep, which is refused before it is parsed: such a value could not be
/// copied or printed without running out of stack.
vorn::Result<nlohmann::json> parse_request(std::string_view line);

/// Parses and runs one line; a line that `parse_request` refuses, or that is not a JSON object, gets an
/// error reply.
Reply dispatch_line(std::string_view line, Host& host);

/// Completes a reply body: sets "ok" to true unless present and echoes the request's "seq".
nlohmann::json finish_reply(nlohmann::json body, const nlohmann::json& request);

/// An error reply with `message`, echoing the request's "seq" when the request has one.
nlohmann::json error_reply(std::string_view message, const nlohmann::json& request = nullptr);

/// Parses modifier names ("shift", "control"/"ctrl", "alt", "super"/"meta"/"cmd"); fails on others.
vorn::Result<Modifiers> parse_modifiers(const nlohmann::json& names);

} // namespace vorn_ui::automation
