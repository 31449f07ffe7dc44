/*
 * Works out the confirmation card's rectangles from the window and keeps them, so that painting,
 * hit testing and the accessibility node all use the same geometry. `layout` has to run before the
 * other members; until it does, they work from whatever rectangles are already stored. `paint`
 * draws the following, in order: the scrim over the stored window, the card, its title and
 * connection lines, the clipped statement excerpt, the warning, and then the two buttons, whose
 * hover state comes from the pointer.
 */
#include "widgets/confirmation_card.h"

#include <algorithm>

#include <fmt/format.h>

#include <vorn_ui/surface.h>
#include <vorn_ui/text.h>
#include <vorn_ui/widgets/button.h>

#include "view_models/grid.h"
#include "view_models/status_text.h"

namespace db_client {

namespace {

// How much of the statement the card shows.
constexpr std::size_t shown_statement_characters = 220;

} // namespace

ConfirmCardRects confirm_card_rects(const Rect& window)
{
    // The width is capped at 520 but the height is always 238, even in a shorter window. For a
    // window 200 px high, y0 works out 19 px above the window's top, so the card overruns both
    // edges.
    const double width = std::min(window.width(), 520.0);
    const double height = 238;
    const double x0 = window.x0 + (window.width() - width) / 2.0;
    const double y0 = window.y0 + (window.height() - height) / 2.0;
    ConfirmCardRects rects;
    rects.card = vorn_ui::Rect {x0, y0, x0 + width, y0 + height};
    const vorn_ui::Rect& card = rects.card;
    // The statement box is inset 24 px from each side of the card and spans 74 to 144 px below its
    // top, which makes it 70 px high.
    rects.statement = vorn_ui::Rect {card.x0 + 24, card.y0 + 74, card.x1 - 24, card.y0 + 144};
    // Both buttons are 32 px high with their bottoms 16 px above the card's bottom. Cancel is 88
    // px wide and Run is 76 px wide, with a 10 px gap between them. For a 520 px card at x0 = 0,
    // Cancel spans 326–414 and Run spans 424–500.
    const double bottom = card.y1 - 16;
    rects.cancel = vorn_ui::Rect {card.x1 - 194, bottom - 32, card.x1 - 106, bottom};
    rects.run = vorn_ui::Rect {card.x1 - 96, bottom - 32, card.x1 - 20, bottom};
    return rects;
}

void ConfirmationCard::layout(const Rect& window)
{
    m_window = to_ui_rect(window);
    m_rects = confirm_card_rects(window);
}

void ConfirmationCard::paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const std::string& sql,
    const ConnectionRecord* connection, const PointerPosition& pointer) const
{
    using vorn_ui::Point;
    using vorn_ui::TextStyle;
    const auto& theme = ctx.theme;
    // The half-transparent scrim (alpha 128) covers the whole stored window and is drawn first, so
    // the card lies on top of it.
    scene.fill_rect(m_window, vorn_ui::paint::with_alpha(theme.colors.scrim, 128));
    const vorn_ui::Rect& card = m_rects.card;
    scene.fill_rounded_rect(card, corner_radius(card, 10), vorn_ui::chrome::shell::panel_ground(theme));
    vorn_ui::surface::edge_outline(scene, theme, card, 10);

    vorn_ui::ClipScope clip(scene, card);
    // The width is clamped to at least 1, so a card narrower than 48 px still passes a positive
    // width to the text calls.
    const double text_width = std::max(card.width() - 48, 1.0);
    ctx.text.draw_text_within(scene, "Run destructive statement?",
        TextStyle {18.0, vorn_ui::FontWeight::Semibold}, Point {card.x0 + 24, card.y0 + 22}, text_width,
        theme.colors.text_primary, vorn_ui::TextWrap::Elide);
    const std::string target = connection != nullptr
        ? fmt::format("Connection: {} \u00B7 {}", connection->name, connection_subtitle(*connection))
        : std::string("No active connection");
    ctx.text.draw_text_within(scene, target, TextStyle {12.0}, Point {card.x0 + 24, card.y0 + 52}, text_width,
        theme.colors.text_muted, vorn_ui::TextWrap::Elide);

    const vorn_ui::Rect& box = m_rects.statement;
    vorn_ui::surface::card_filled(scene, theme, box, 6, theme.colors.input_ground);
    {
        // The box is clipped 1 px inside its border, so wrapped statement lines beyond its 70 px
        // height are cut off. The block ends that clip before the warning line is drawn.
        vorn_ui::ClipScope box_clip(scene, box.inset(1, 1));
        const std::string shown(utf8_prefix(sql, shown_statement_characters));
        ctx.text.draw_text_within(scene, shown,
            TextStyle {12.0, vorn_ui::FontWeight::Regular, vorn_ui::FontFamily::Mono},
            Point {box.x0 + 10, box.y0 + 10}, std::max(box.width() - 20, 1.0), theme.colors.text_primary,
            vorn_ui::TextWrap::Wrap);
    }
    ctx.text.draw_text_within(scene, "This cannot be undone by the database client.", TextStyle {11.5},
        Point {card.x0 + 24, card.y0 + 162}, text_width, theme.colors.danger, vorn_ui::TextWrap::Elide);

    // Hover for each button is worked out against the same rectangles that `hit` tests.
    vorn_ui::Button::paint(scene, ctx.text, theme, m_rects.cancel, "Cancel", vorn_ui::ButtonVariant::Normal,
        hover_flag(pointer_within(pointer, m_rects.cancel)), 12.0);
    vorn_ui::Button::paint(scene, ctx.text, theme, m_rects.run, "Run", vorn_ui::ButtonVariant::Emphasised,
        hover_flag(pointer_within(pointer, m_rects.run)), 12.0);
}

std::optional<ConfirmationTarget> ConfirmationCard::hit(vorn_ui::Point point) const
{
    // The buttons lie inside the card, so they must be tested before the card itself. Otherwise
    // every press on a button would come back as Card.
    if (m_rects.run.contains(point)) {
        return ConfirmationTarget::Run;
    }
    if (m_rects.cancel.contains(point)) {
        return ConfirmationTarget::Cancel;
    }
    if (m_rects.card.contains(point)) {
        return ConfirmationTarget::Card;
    }
    return std::nullopt;
}

std::optional<vorn_ui::a11y::AccessNode> ConfirmationCard::access_node(const std::string& sql) const
{
    // A card rectangle that is empty, as happens with a zero-width window because of the min with
    // the window's width, yields no dialog node.
    if (m_rects.card.is_empty()) {
        return std::nullopt;
    }
    using vorn_ui::a11y::AccessNode;
    AccessNode dialog;
    dialog.role = vorn_ui::a11y::Role::Dialog;
    dialog.label = "Run destructive statement?";
    // The description is cut to the same 220-character prefix that the card paints.
    dialog.description = std::string(utf8_prefix(sql, shown_statement_characters));
    dialog.bounds = m_rects.card;
    // The children are listed Cancel then Run, matching their left-to-right order on the card.
    for (const auto& [label, rect] : {std::pair {"Cancel", m_rects.cancel}, std::pair {"Run", m_rects.run}}) {
        AccessNode button;
        button.role = vorn_ui::a11y::Role::Button;
        button.label = label;
        button.bounds = rect;
        dialog.children.push_back(std::move(button));
    }
    return dialog;
}

} // namespace db_client
