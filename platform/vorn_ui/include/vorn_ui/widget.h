#pragma once

// The widget interface. The framework calls every slot on the interface thread; each has a default
// so that a widget implements only what it uses. Slots are listed in the order the framework knows
// them; what the loop does with each is said above it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <vorn_actions/invocation.h>

#include "vorn_ui/a11y.h"
#include "vorn_ui/clipboard.h"
#include "vorn_ui/events.h"
#include "vorn_ui/geometry.h"
#include "vorn_ui/layout.h"
#include "vorn_ui/text.h"
#include "vorn_ui/theme.h"

namespace vorn_ui {

class Scene;

/// What a widget may use while measuring and laying out.
struct LayoutContext {
    TextRenderer& text;
    const Theme& theme;
    double scale_factor = 1.0;
};

/// What a widget may use while drawing.
struct PaintContext {
    TextRenderer& text;
    const Theme& theme;
    double scale_factor = 1.0;
    /// Monotonic seconds at the start of the frame.
    double now = 0.0;
};

/// What a widget may use while handling an event.
struct EventContext {
    TextRenderer& text;
    const Theme& theme;
    Clipboard& clipboard;
    double scale_factor = 1.0;
    double now = 0.0;
    /// Set by a widget that needs a new frame because of the event (the loop draws one after every
    /// delivered event anyway; this matters for events handled outside a frame).
    bool redraw_requested = false;
};

/// A size proposed to `measure`; a dimension left open is none.
struct SizeProposal {
    std::optional<double> width;
    std::optional<double> height;
};

/// One control action a widget offers: its id (for accessibility actions the key-action form), a
/// label, the accessibility action behind it, and whether it can run now.
struct ControlActionBinding {
    std::string id;
    std::string label;
    a11y::ActionKind kind = a11y::ActionKind::Default;
    bool available = true;
    std::string unavailable_reason;
};

/// Saved view state of a widget (caret, selection, scroll...), as JSON of the widget's own making.
using WidgetState = nlohmann::json;

/// The widget interface.
class Widget {
public:
    virtual ~Widget() = default;

    /// 1. The type name, for logs and automation ("CodeEditor"). Default: "Widget".
    virtual std::string_view type_name() const { return "Widget"; }

    /// 2. Adds this widget's node to `tree` under `parent` and returns it. The default adds a leaf
    /// node and builds each child's node under it. Called whenever the loop rebuilds the tree (first
    /// frame, window resize, or when `layout_changed` answered true).
    virtual NodeId build_layout(LayoutTree& tree, std::optional<NodeId> parent);

    /// 3. The size the widget wants within `proposal`. Default: the proposed size, 0 where open.
    virtual Size measure(const SizeProposal& proposal, LayoutContext& ctx);

    /// 4. Receives the widget's node after the tree is computed, every frame. The default remembers the
    /// node's rectangle (see `bounds`) and passes the children theirs.
    virtual void apply_layout(const LayoutTree& tree, NodeId node, LayoutContext& ctx);

    /// 5. Draws the widget, every frame, after layout. The default draws nothing; a parent draws its
    /// children itself (the framework only draws the root).
    virtual void draw(Scene& scene, PaintContext& ctx);

    /// 6. Handles an input event. The framework delivers each event to the root; a parent routes to
    /// its children. Default: ignored.
    virtual EventResult handle_event(const Event& event, EventContext& ctx);

    /// 7. The pointer shape over `position`, or none to leave the decision to the parent. The loop asks
    /// the root after every pointer move.
    virtual std::optional<CursorShape> cursor_shape(Point position) const;

    /// 8. Where the text caret is, for placing an input method's candidate window; none without focus.
    virtual std::optional<Rect> ime_cursor_rect() const;

    /// 9. The widget's accessibility node (its own subtree, without child widgets'); none when it
    /// contributes no node. The framework adds child widgets' nodes below it.
    virtual std::optional<a11y::AccessNode> accessibility() const;

    /// 10. Performs an accessibility action on the widget itself. Returns whether it was performed.
    virtual bool perform_action(a11y::ActionKind kind, const std::optional<std::string>& text);

    /// 11. Performs a semantic action addressed to a node of this widget. Returns whether it was
    /// performed; false leaves everything unchanged.
    virtual bool perform_semantic_action(const a11y::SemanticAction& action);

    /// 12. True when the widget changed the document and wants the loop to commit the open
    /// transaction after this frame.
    virtual bool needs_commit() const;

    /// 13. An invocation the widget queued for the framework to execute (a command surface's choice);
    /// taken once per frame.
    virtual std::optional<vorn_actions::ControlInvocation> take_control_invocation();

    /// 14. The control actions the widget offers. Default: its own accessibility actions in key-action
    /// form.
    virtual std::vector<ControlActionBinding> control_action_bindings() const;

    /// 15. Recomputes which control actions are available; called before the bindings are listed.
    virtual void refresh_control_action_availability();

    /// 16. The widget's view state (caret, scroll...) to save, or none.
    virtual std::optional<WidgetState> get_state() const;

    /// 17. Restores a state from `get_state`; a state it does not understand is ignored.
    virtual void set_state(const WidgetState& state);

    /// 18. The text the widget offers for review (an editor's content), read by automation.
    virtual std::optional<std::string> text_review() const;

    /// The semantic actions of this widget: every node of its accessibility subtree that has actions,
    /// plus its own node's actions in key-action form.
    virtual std::vector<a11y::SemanticActionBinding> semantic_action_bindings() const;

    /// The child widgets, for focus, layout and event delivery, in order. Default: none.
    virtual std::vector<Widget*> children();
    /// The child widgets through a const view.
    std::vector<const Widget*> child_widgets() const;
    /// The id of the node in this widget's own accessibility subtree that holds `child`'s nodes, so
    /// that a child's node shows where the child sits among the parent's own nodes. Empty (the
    /// default), or an id the subtree does not hold: the child's nodes follow the parent's own children.
    virtual std::string child_access_slot(const Widget& child) const;

    /// True when the widget tree below this widget may have changed, so the loop must rebuild the
    /// layout tree. Asked of the root once per frame; a parent asks its children. Default: false.
    virtual bool layout_changed();

    /// True while a pointer drag that started in this widget is in progress: the loop then keeps the
    /// pointer captured and delivers moves outside the window. Default: false.
    virtual bool drag_in_progress() const;

    /// True when the widget holds keyboard focus for text entry. Default: false.
    virtual bool has_text_focus() const;

    /// The kind of text input the focused widget wants; none disables the input method.
    virtual std::optional<TextInputKind> text_input_kind() const;

    /// The rectangle given at the last layout (from the default `apply_layout`).
    Rect bounds() const { return m_bounds; }

protected:
    void set_bounds(const Rect& rect) { m_bounds = rect; }

    /// Routes a semantic action meant for this widget's own node to `perform_action`: a key action
    /// whose id names the same kind it carries, or any action addressed to `own_id` (when not empty).
    bool perform_own_semantic_action(const a11y::SemanticAction& action, std::string_view own_id);

private:
    Rect m_bounds;
};

/// The accessibility tree of `widget` with its child widgets' nodes: the widget's node with each
/// child's nodes appended to the node `child_access_slot` names (its own node when none), or the
/// children's nodes alone when the widget contributes none.
std::vector<a11y::AccessNode> collect_access_nodes(const Widget& widget);

} // namespace vorn_ui
