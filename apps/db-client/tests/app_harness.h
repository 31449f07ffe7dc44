#pragma once

// The root widget driven headlessly, as the event loop drives it: frames run by hand (update, then
// layout at a window size), events and semantic actions delivered in between, and a clock that moves on
// a frame at a time. Also the two states the root widget is usually built over: the demonstration's
// sample database and an empty workspace.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <vorn_doc/persist.h>
#include <vorn_ui/clipboard.h>

#include "document/workspace_document.h"
#include "shell/app.h"
#include "state/demo_startup.h"
#include "temp_dir.h"

namespace db_client::testing {

/// The pieces of the event loop a frame needs, and the clock it runs on. With a document, a workspace
/// document is opened in a private temporary folder and committed whenever the root widget asks.
class Harness {
public:
    explicit Harness(bool with_document = true)
    {
        if (!with_document) {
            return;
        }
        auto opened = vorn_ui::persist::open(m_folder.path() / "workspace", {});
        EXPECT_TRUE(opened.has_value());
        if (opened) {
            m_store = std::move(*opened);
        }
    }

    /// The workspace document; null without one.
    Document* document() { return m_store ? &m_store->document() : nullptr; }
    /// The private folder holding the document.
    const std::filesystem::path& folder() const { return m_folder.path(); }
    /// Writes the document's pending changes; nothing without one.
    void commit()
    {
        if (m_store) {
            m_store->commit();
        }
    }

    /// Update, then layout in a window of `width` x `height`; commits when the root widget asks. The
    /// layout-change query is the caller's, unless `query_layout_change` is set: then it is asked between
    /// update and layout as the event loop asks it.
    void frame(DbClientApp& app, double frame_width, double frame_height)
    {
        vorn_ui::UpdateContext update {document(), m_text, m_theme, m_clipboard, m_waker, now};
        app.update(update);
        if (query_layout_change) {
            app.layout_changed();
        }
        m_tree.clear();
        const vorn_ui::NodeId root = app.build_layout(m_tree, std::nullopt);
        m_tree.compute(root, vorn_ui::Rect {0, 0, frame_width, frame_height});
        vorn_ui::LayoutContext layout {m_text, m_theme, 1.0};
        app.apply_layout(m_tree, root, layout);
        if (m_store && app.needs_commit()) {
            m_store->commit();
        }
        now += 0.016;
    }
    /// A frame at the harness's `width` and `height`.
    void frame(DbClientApp& app) { frame(app, width, height); }

    /// Waits for every reply of the worker, then lets a frame take them in.
    void settle(DbClientApp& app)
    {
        app.state().session.wait_for_replies();
        frame(app);
    }

    vorn_ui::EventResult send(DbClientApp& app, const vorn_ui::Event& event)
    {
        vorn_ui::EventContext ctx {m_text, m_theme, m_clipboard, 1.0, now};
        return app.handle_event(event, ctx);
    }

    /// A key going down, with `character` for Key::Character.
    vorn_ui::EventResult key(
        DbClientApp& app, vorn_ui::Key key, vorn_ui::Modifiers modifiers = {}, std::string character = {})
    {
        return send(app, vorn_ui::KeyEvent {key, std::move(character), modifiers, false});
    }

    void press(DbClientApp& app, vorn_ui::Point at)
    {
        vorn_ui::PointerPressEvent event;
        event.position = at;
        send(app, event);
    }
    void move(DbClientApp& app, vorn_ui::Point to)
    {
        vorn_ui::PointerMoveEvent event;
        event.position = to;
        send(app, event);
    }
    void release(DbClientApp& app, vorn_ui::Point at)
    {
        vorn_ui::PointerReleaseEvent event;
        event.position = at;
        send(app, event);
    }
    /// A press and its release at one point.
    void click(DbClientApp& app, vorn_ui::Point at)
    {
        press(app, at);
        release(app, at);
    }

    /// The wheel turned by `dy` (lines unless `unit` says pixels) with the pointer at `at`.
    vorn_ui::EventResult wheel(
        DbClientApp& app, vorn_ui::Point at, double dy, vorn_ui::WheelUnit unit = vorn_ui::WheelUnit::Lines)
    {
        vorn_ui::WheelEvent event;
        event.position = at;
        event.dy = dy;
        event.unit = unit;
        return send(app, event);
    }

    vorn_ui::TextRenderer& text() { return m_text; }

    double width = 1280;
    double height = 800;
    double now = 100.0;
    bool query_layout_change = false;

private:
    TempDir m_folder;
    std::unique_ptr<vorn_ui::persist::PersistentDocument> m_store;
    vorn_ui::TextRenderer m_text;
    vorn_ui::Theme m_theme = vorn_ui::Theme::default_theme();
    vorn_ui::InProcessClipboard m_clipboard;
    vorn_ui::Waker m_waker;
    vorn_ui::LayoutTree m_tree;
};

/// The root widget over the demonstration's sample database, with no environment settings read.
inline std::unique_ptr<DbClientApp> demonstration_app(DemonstrationMode mode = DemonstrationMode::Default)
{
    auto state = build_demonstration_state(mode, [](const char*) { return std::optional<std::string>(); });
    EXPECT_TRUE(state.has_value());
    return std::make_unique<DbClientApp>(std::move(*state));
}

/// The root widget over an empty workspace: no connections.
inline std::unique_ptr<DbClientApp> empty_app()
{
    auto state = WorkspaceState::create_empty();
    EXPECT_TRUE(state.has_value());
    return std::make_unique<DbClientApp>(std::move(*state));
}

/// Performs a semantic action on the root widget, as automation does; true when it was performed.
inline bool act(DbClientApp& app, std::string id,
    vorn_ui::a11y::ActionKind kind = vorn_ui::a11y::ActionKind::Default,
    std::optional<std::string> text = std::nullopt)
{
    return app.perform_semantic_action(vorn_ui::a11y::SemanticAction {std::move(id), kind, std::move(text)});
}

} // namespace db_client::testing
