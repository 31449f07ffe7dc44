#pragma once

// The frame loop, independent of SDL: a backend supplies events and shows frames. Each frame runs
// the root widget's update hook, rebuilds the layout tree when asked, lays out, draws, presents and
// then commits the document's open transaction (at most once per frame). Between frames the loop
// blocks in the backend until input or a wake-up arrives, unless the root widget requests frames.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "automation_server.h"
#include "invocations.h"
#include "vorn_ui/app.h"
#include "vorn_ui/automation.h"
#include "vorn_ui/canvas.h"
#include "vorn_ui/clipboard.h"
#include "vorn_ui/command_palette.h"
#include "vorn_ui/layout.h"
#include "vorn_ui/text.h"
#include "vorn_ui/theme.h"

namespace vorn_ui::atspi {
class Bridge;
} // namespace vorn_ui::atspi

namespace vorn_ui::detail {

/// The window's logical size or scale changed.
struct BackendResize {
    Size logical;
    double scale = 1.0;
};
/// The user asked to close the window.
struct BackendQuit { };
/// Another thread woke the loop, or the window needs redrawing.
struct BackendWake { };

using BackendEvent = std::variant<Event, BackendResize, BackendQuit, BackendWake>;

/// Where events come from and frames go to.
class LoopBackend {
public:
    virtual ~LoopBackend() = default;
    /// Blocks until at least one event arrives or `timeout_seconds` pass (none: no time limit).
    virtual std::vector<BackendEvent> wait(std::optional<double> timeout_seconds) = 0;
    /// The events already waiting, without blocking.
    virtual std::vector<BackendEvent> poll() = 0;
    /// Shows a finished frame.
    virtual void present(Canvas& canvas) = 0;
    virtual void set_cursor(CursorShape) { }
    /// Enables the input method for `kind` with its candidate window near `caret` (logical), or
    /// disables it.
    virtual void set_text_input(std::optional<TextInputKind>, std::optional<Rect>) { }
    virtual void set_capture(bool) { }
    virtual void set_title(const std::string&) { }
};

/// Wakes the loop when the workspace folder changes; the loop acknowledges after refreshing.
class DocumentWatch {
public:
    virtual ~DocumentWatch() = default;
    virtual void acknowledge() = 0;
};

struct LoopConfig {
    Size logical_size {1280.0, 800.0};
    double scale = 1.0;
    int settle_frames = 1;
    /// Frames are paced to this interval while the root widget keeps requesting them.
    double frame_interval = 1.0 / 60.0;
};

class EventLoop final : public automation::Host, public InvocationHost {
public:
    EventLoop(App& app, RootWidget& root, LoopBackend& backend, TextRenderer& text, Clipboard& clipboard,
        Theme theme, LoopConfig config);
    ~EventLoop() override;

    void set_document(persist::PersistentDocument* document, DocumentWatch* watch);
    void set_automation(AutomationServer* server);
    /// The desktop accessibility bridge: while it is registered, each frame hands it the tree, and the
    /// actions it queued are performed between frames.
    void set_accessibility_bridge(atspi::Bridge* bridge) { m_accessibility = bridge; }
    /// Called with the root widget when the window's close button is pressed; false keeps it open.
    void set_close_handler(std::function<bool(RootWidget&)> handler) { m_close_handler = std::move(handler); }

    /// Runs until the window closes or automation asks to quit.
    void run();

    /// Draws one frame now.
    void render_frame();
    /// True when the next iteration must draw a frame.
    bool frame_due() const;
    /// Delivers backend events (resize, quit, input) without drawing.
    void handle(const BackendEvent& event);
    /// Runs queued automation requests and completes deferred replies that are ready.
    void service_automation();
    /// Performs the actions the accessibility bridge queued.
    void service_accessibility();

    std::uint64_t frames_drawn() const override { return m_frames; }
    bool quitting() const { return m_quit; }
    /// Why the loop stopped on its own (a frame could not be drawn); none after a normal end.
    const std::optional<std::string>& stop_reason() const { return m_failure; }
    /// The last frame drawn, if any.
    Canvas* canvas() { return m_canvas ? &*m_canvas : nullptr; }

    // automation::Host
    RootWidget& root() override { return m_root; }
    App& app() override { return m_app; }
    doc::Document* document() override;
    void deliver(const Event& event) override;
    a11y::AccessNode tree() override;
    bool perform(const a11y::SemanticAction& action, const std::optional<std::string>& target) override;
    vorn::Result<Size> screenshot(const std::filesystem::path& path) override;
    nlohmann::json text_reviews() override;
    void request_quit() override { m_quit = true; }

    // InvocationHost
    InvocationRunner& invocation_runner() override { return m_invocations; }

    /// The command palette drawn over the root widget.
    CommandPalette& palette() { return m_palette; }

private:
    struct PendingReply {
        std::uint64_t client = 0;
        nlohmann::json request;
        std::variant<automation::StepFrames, automation::Settle> wait;
        std::uint64_t start_frame = 0;
        double deadline = 0.0;
    };

    double now() const;
    void update_window_state();
    void complete_pending();
    void track_invocations();

    App& m_app;
    RootWidget& m_root;
    LoopBackend& m_backend;
    TextRenderer& m_text;
    Clipboard& m_clipboard;
    Theme m_theme;
    LoopConfig m_config;
    std::chrono::steady_clock::time_point m_start;
    persist::PersistentDocument* m_document = nullptr;
    DocumentWatch* m_watch = nullptr;
    AutomationServer* m_automation = nullptr;
    atspi::Bridge* m_accessibility = nullptr;
    std::function<bool(RootWidget&)> m_close_handler;

    LayoutTree m_tree;
    NodeId m_root_node = 0;
    bool m_tree_valid = false;
    std::optional<Canvas> m_canvas;
    bool m_dirty = true;
    bool m_root_wants_frame = false;
    bool m_quit = false;
    std::optional<std::string> m_failure;
    std::uint64_t m_frames = 0;
    double m_last_frame_time = -1.0;
    std::optional<Point> m_pointer;
    std::vector<PendingReply> m_pending;
    InvocationRunner m_invocations;
    CommandPalette m_palette;
};

} // namespace vorn_ui::detail
