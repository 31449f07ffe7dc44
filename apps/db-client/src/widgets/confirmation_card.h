#pragma once

// The card that asks before a destructive statement runs: a scrim over the whole window, the card
// centred in it with the statement (first 220 characters, wrapped), the connection it would run on, a
// warning line, and the Cancel and Run buttons. While it shows, nothing behind it takes a press.

#include <optional>
#include <string>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/widget.h>

#include "model/connection_record.h"
#include "widgets/paint_helpers.h"

namespace db_client {

/// The card centred in the window, with its statement box and buttons.
struct ConfirmCardRects {
    vorn_ui::Rect card;
    vorn_ui::Rect statement;
    vorn_ui::Rect cancel;
    vorn_ui::Rect run;
};
/// The card for a window: 520 px wide (narrower in a narrower window), 238 px high.
ConfirmCardRects confirm_card_rects(const Rect& window);

/// A part of the card: its Run and Cancel buttons, or the card itself.
enum class ConfirmationTarget { Run, Cancel, Card };

/// The confirmation card widget.
class ConfirmationCard {
public:
    /// Takes the layout pass's decision: the window it covers and the card's rectangles.
    void layout(const Rect& window);

    /// Draws the scrim and the card for `sql`; `connection` is the active connection, or null.
    void paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const std::string& sql,
        const ConnectionRecord* connection, const PointerPosition& pointer) const;

    /// The part of the card under `point`; none outside the card (on the scrim).
    std::optional<ConfirmationTarget> hit(vorn_ui::Point point) const;

    const ConfirmCardRects& rects() const { return m_rects; }

    /// A dialog node with the statement as its description and the Cancel and Run buttons.
    std::optional<vorn_ui::a11y::AccessNode> access_node(const std::string& sql) const;

private:
    vorn_ui::Rect m_window;
    ConfirmCardRects m_rects;
};

} // namespace db_client
