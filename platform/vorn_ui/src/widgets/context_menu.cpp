/*
 * Shows a pop-up list of labelled items next to an anchor rectangle, kept inside given bounds and
 * flipped above the anchor when there is no room below. Pushing items, opening, reanchoring and
 * width changes all re-run place(), which sets the menu rectangle and the widget bounds; the
 * layout tree is not used. Keyboard and pointer input move a focus that skips disabled items and
 * pick an item. A pick or a dismissal is stored as a one-shot result, read with take_chosen or
 * take_dismissed. While open, the menu also appears as an accessibility menu whose items can be
 * activated by id.
 */
#include "vorn_ui/widgets/context_menu.h"

#include <algorithm>
#include <cmath>

#include "vorn_ui/scene.h"
#include "vorn_ui/surface.h"

namespace vorn_ui {

namespace {

constexpr double gap_to_anchor = 2.0;
constexpr double label_inset = 12.0;
constexpr double label_size = 12.5;
constexpr double corner = 8.0;

} // namespace

ContextMenu::ContextMenu(std::string id)
    : m_id(std::move(id))
{ }

ContextMenu& ContextMenu::push(std::string label, std::string id, bool enabled)
{
    if (id.empty()) {
        // Items without an id get the menu id and their index, e.g. "menu:2" for the third item of
        // a menu with id "menu".
        id = m_id + ":" + std::to_string(m_items.size());
    }
    m_items.push_back(ContextMenuItem {std::move(label), std::move(id), enabled});
    place();
    return *this;
}

void ContextMenu::open_anchored(const Rect& anchor, const Rect& bounds)
{
    m_open = true;
    // Opening clears focus and any earlier dismissal, so no item is highlighted until keys or the
    // pointer pick one.
    m_focused.reset();
    m_dismissed = false;
    m_anchor = anchor;
    m_bounds = bounds;
    place();
}

void ContextMenu::reanchor(const Rect& anchor, const Rect& bounds)
{
    // A closed menu keeps its old anchor.
    if (!m_open) {
        return;
    }
    m_anchor = anchor;
    m_bounds = bounds;
    place();
}

void ContextMenu::place()
{
    const double height = 2.0 * vertical_padding + item_height * static_cast<double>(m_items.size());
    const double width = m_width;
    double x = m_anchor.x0;
    // The left edge follows the anchor but is pulled in so the menu ends inside the bounds. The
    // lower clamp runs last, so a menu wider than the bounds starts at their left edge.
    x = std::min(x, m_bounds.x1 - width);
    x = std::max(x, m_bounds.x0);
    double y = m_anchor.y1 + gap_to_anchor;
    // The menu goes below the anchor by default. If that passes the bounds' bottom it goes above,
    // and if that passes the top it is pinned to the bottom without going above the top. E.g.
    // bounds ending at 600, anchor 560..580 and height 100: below would end at 682, so y = 560 − 2
    // − 100 = 458.
    if (y + height > m_bounds.y1) {
        const double above = m_anchor.y0 - gap_to_anchor - height;
        y = above >= m_bounds.y0 ? above : std::max(m_bounds.y0, m_bounds.y1 - height);
    }
    m_rect = Rect {x, y, x + width, y + height};
    set_bounds(rect());
}

void ContextMenu::close()
{
    if (m_open) {
        m_open = false;
        m_focused.reset();
        // A closed menu has empty bounds; closing twice changes nothing.
        set_bounds(Rect {});
    }
}

void ContextMenu::focus_first_action()
{
    m_focused.reset();
    move_focus(1);
}

void ContextMenu::move_focus(int step)
{
    const auto count = static_cast<long>(m_items.size());
    if (count == 0) {
        return;
    }
    // With no focus, stepping forward starts before the first item and stepping backward after the
    // last, so Down gives item 0 and Up the last item. The double modulo wraps both ways: from 0
    // with step −1 and 3 items, ((−1 % 3) + 3) % 3 = 2. At most one full round is tried, and if
    // every item is disabled the focus stays as it was.
    long at = m_focused ? static_cast<long>(*m_focused) : (step > 0 ? -1 : count);
    for (long tried = 0; tried < count; ++tried) {
        at = ((at + step) % count + count) % count;
        if (m_items[static_cast<std::size_t>(at)].enabled) {
            m_focused = static_cast<std::size_t>(at);
            return;
        }
    }
}

bool ContextMenu::click_item(std::size_t index)
{
    // Out-of-range or disabled picks change nothing and return false. A valid pick is recorded for
    // take_chosen and closes the menu.
    if (index >= m_items.size() || !m_items[index].enabled) {
        return false;
    }
    m_chosen = index;
    close();
    return true;
}

std::optional<std::size_t> ContextMenu::take_chosen()
{
    return std::exchange(m_chosen, std::nullopt);
}

bool ContextMenu::take_dismissed()
{
    return std::exchange(m_dismissed, false);
}

Rect ContextMenu::item_rect(std::size_t index) const
{
    if (!m_open || index >= m_items.size()) {
        return Rect {};
    }
    // Rows stack below the top padding, each item_height tall and 4 px in from the sides. A closed
    // menu or a bad index gives an empty rect, which item_at never hits.
    const double top = m_rect.y0 + vertical_padding + item_height * static_cast<double>(index);
    return Rect {m_rect.x0 + 4.0, top, m_rect.x1 - 4.0, top + item_height};
}

std::optional<std::size_t> ContextMenu::item_at(Point point) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (item_rect(i).contains(point)) {
            return i;
        }
    }
    return std::nullopt;
}

void ContextMenu::measure_width(TextRenderer& text)
{
    double widest = 0.0;
    for (const ContextMenuItem& item : m_items) {
        widest = std::max(widest, text.measure(item.label, TextStyle {label_size}).width);
    }
    // Width fits the widest label plus the 12 px inset on each side and 8 px more, rounded up and
    // at least min_width; placement reruns only when the width changes.
    const double width = std::max(min_width, std::ceil(widest + 2.0 * label_inset + 8.0));
    if (width != m_width) {
        m_width = width;
        place();
    }
}

Size ContextMenu::measure(const SizeProposal&, LayoutContext& ctx)
{
    measure_width(ctx.text);
    return rect().size();
}

void ContextMenu::apply_layout(const LayoutTree&, NodeId, LayoutContext& ctx)
{
    // The menu places itself by its anchor, not by the layout tree.
    measure_width(ctx.text);
}

EventResult ContextMenu::handle_event(const Event& event, EventContext&)
{
    // A closed menu takes no input.
    if (!m_open) {
        return EventResult::Ignored;
    }
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        switch (key->key) {
        case Key::Up:
            move_focus(-1);
            return EventResult::Handled;
        case Key::Down:
            move_focus(1);
            return EventResult::Handled;
        // Home and End drop focus first, so the search starts at the first or last enabled item.
        case Key::Home:
            m_focused.reset();
            move_focus(1);
            return EventResult::Handled;
        case Key::End:
            m_focused.reset();
            move_focus(-1);
            return EventResult::Handled;
        case Key::Escape:
            close();
            // Escape closes the menu and marks it dismissed for take_dismissed.
            m_dismissed = true;
            return EventResult::Handled;
        case Key::Enter:
            if (m_focused) {
                click_item(*m_focused);
            }
            return EventResult::Handled;
        case Key::Character:
            // Only a space with no modifiers activates; other characters pass on.
            if (key->character == " " && key->modifiers.none()) {
                if (m_focused) {
                    click_item(*m_focused);
                }
                return EventResult::Handled;
            }
            return EventResult::Ignored;
        default:
            return EventResult::Ignored;
        }
    }
    if (const auto* move = std::get_if<PointerMoveEvent>(&event)) {
        // Hovering an enabled row focuses it, and moving off the rows leaves focus where it was.
        // Motion inside the menu is consumed.
        if (const auto item = item_at(move->position); item && m_items[*item].enabled) {
            m_focused = item;
        }
        return m_rect.contains(move->position) ? EventResult::Handled : EventResult::Ignored;
    }
    if (const auto* press = std::get_if<PointerPressEvent>(&event)) {
        // A press outside closes and dismisses the menu, and is consumed rather than passed to
        // whatever lies under it.
        if (!m_rect.contains(press->position)) {
            close();
            m_dismissed = true;
            return EventResult::Handled;
        }
        if (press->button == PointerButton::Primary) {
            // A primary press on an item picks it; presses inside on padding or with other buttons
            // are still consumed.
            if (const auto item = item_at(press->position)) {
                click_item(*item);
            }
        }
        return EventResult::Handled;
    }
    if (const auto* release = std::get_if<PointerReleaseEvent>(&event)) {
        return m_rect.contains(release->position) ? EventResult::Handled : EventResult::Ignored;
    }
    if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
        return m_rect.contains(wheel->position) ? EventResult::Handled : EventResult::Ignored;
    }
    return EventResult::Ignored;
}

void ContextMenu::draw(Scene& scene, PaintContext& ctx)
{
    if (!m_open) {
        return;
    }
    // Width is refitted before drawing, so the rectangle matches the current labels.
    measure_width(ctx.text);
    const auto& theme = ctx.theme;
    // Corner radius is capped at 8 and at half the shorter side.
    const double radius = std::min(std::min(m_rect.width(), m_rect.height()) / 2.0, corner);
    scene.fill_rounded_rect(m_rect, radius, chrome::shell::panel_ground(theme));
    surface::edge_outline(scene, theme, m_rect, corner);
    const TextStyle style {label_size};
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const Rect row = item_rect(i);
        if (m_focused == i) {
            scene.fill_rounded_rect(row, 4.0, theme.colors.hover_overlay());
        }
        const double line = ctx.text.line_height(style);
        const Color color = m_items[i].enabled ? theme.colors.text_primary : theme.colors.text_muted;
        const std::string label = ctx.text.elide_to_width(
            m_items[i].label, style, std::max(0.0, row.width() - 2.0 * label_inset));
        // Labels are inset 12 px and centred vertically within item_height, using the style's line
        // height.
        ctx.text.draw_text(
            scene, label, style, Point {row.x0 + label_inset, row.y0 + (item_height - line) / 2.0}, color);
    }
}

std::optional<CursorShape> ContextMenu::cursor_shape(Point position) const
{
    if (m_open && m_rect.contains(position)) {
        return CursorShape::Default;
    }
    return std::nullopt;
}

std::optional<a11y::AccessNode> ContextMenu::accessibility() const
{
    if (!m_open) {
        return std::nullopt;
    }
    auto node = a11y::AccessNode::make(a11y::Role::Menu, m_id, {});
    node.bounds = m_rect;
    std::vector<a11y::AccessNode> rows;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        auto row = a11y::AccessNode::make(a11y::Role::MenuItem, m_items[i].id, m_items[i].label);
        row.bounds = item_rect(i);
        row.focused = m_focused == i;
        // Disabled items appear without actions.
        if (m_items[i].enabled) {
            row.actions = {a11y::ActionKind::Default};
        }
        rows.push_back(std::move(row));
    }
    return std::move(node).with_children(std::move(rows));
}

bool ContextMenu::perform_semantic_action(const a11y::SemanticAction& action)
{
    // Only the default action is handled, matched by item id; click_item still refuses disabled
    // items.
    if (action.kind != a11y::ActionKind::Default) {
        return false;
    }
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id == action.id) {
            return click_item(i);
        }
    }
    return false;
}

} // namespace vorn_ui
