#pragma once

// The Query toolbar's Snippets menu: a panel of the five sample statements below the Snippets button.
// The root widget opens, closes and places it and decides what a chosen row does; the menu draws
// itself and says which row lies under a point.

#include <cstddef>
#include <optional>

#include <vorn_ui/widget.h>

namespace db_client {

/// The Snippets menu widget.
class SnippetsMenu final : public vorn_ui::Widget {
public:
    /// Places the panel below the Snippets button.
    void set_button(const vorn_ui::Rect& snippets_button);
    void set_open(bool open) { m_open = open; }
    bool is_open() const { return m_open; }
    void toggle() { m_open = !m_open; }

    /// The panel's rectangle (empty before the first placement).
    const vorn_ui::Rect& panel() const { return m_panel; }
    /// The snippet whose row lies under `point`, if any.
    std::optional<std::size_t> row_at(vorn_ui::Point point) const;
    void set_hover(std::optional<vorn_ui::Point> pointer) { m_pointer = pointer; }

    // Widget
    std::string_view type_name() const override { return "SnippetsMenu"; }
    void draw(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx) override;
    /// While open: a menu node "SQL snippets" with one item per snippet row; none while closed.
    std::optional<vorn_ui::a11y::AccessNode> accessibility() const override;

private:
    vorn_ui::Rect m_panel;
    bool m_open = false;
    std::optional<vorn_ui::Point> m_pointer;
};

} // namespace db_client
