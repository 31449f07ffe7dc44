#pragma once

// A tooltip for controls: once the pointer has rested on one control for a moment, a small card below it
// (above it when there is no room) names the control and the key that does the same. The caller tells it
// which control is under the pointer; time is passed in monotonic seconds, so tests drive a clock. It
// never animates: the only moment it changes by itself is when the rest ends, which `wake_time` names,
// so an idle window sleeps until then and not a frame longer.
//
// States:
//   idle      no control under the pointer            hover(target) -> resting
//   resting   on a control, shown from since + delay  time passes   -> shown; other target -> resting
//   shown     card drawn                              other target  -> resting; none -> idle
//   dismissed pressed or a key went to the control     other target  -> resting; none -> idle

#include <optional>
#include <string>

#include "vorn_ui/geometry.h"
#include "vorn_ui/scene.h"
#include "vorn_ui/text.h"
#include "vorn_ui/theme.h"
#include "vorn_ui/widget.h"

namespace vorn_ui {

/// What a tooltip explains: the control's rectangle, its name and its key (empty when it has none).
struct TooltipTarget {
    Rect anchor;
    std::string label;
    std::string key;

    /// The card's text: the label, and the key after two spaces when there is one.
    std::string text() const;

    friend bool operator==(const TooltipTarget&, const TooltipTarget&) = default;
};

/// The tooltip's behaviour and painting.
class Tooltip {
public:
    /// How long the pointer rests on a control before its tooltip shows, in seconds.
    static constexpr double default_delay = 0.6;
    /// The card's text size in pixels.
    static constexpr double font_size = 12.0;

    /// A tooltip that shows after `delay_seconds` of rest (negative or non-finite counts as 0).
    explicit Tooltip(double delay_seconds = default_delay);

    /// Follows the control under the pointer at `now`. A different target (or none) restarts the rest;
    /// the same target keeps the time it arrived, so pointer moves inside one control do not delay it.
    void hover(std::optional<TooltipTarget> target, double now);
    /// Hides the tooltip until the pointer reaches another control (a press or a key on this one).
    void dismiss();

    /// True when the card shows at `now`.
    bool visible(double now) const;
    /// When the card will appear without further input: the end of the rest, if that is still after
    /// `now`; none when nothing changes by itself any more (shown, dismissed or no target).
    std::optional<double> wake_time(double now) const;
    const std::optional<TooltipTarget>& target() const { return m_target; }

    /// The card's rectangle inside `bounds`: 6 px below the anchor, or above it when it would not fit
    /// below, its left edge at the anchor's and moved left so that it stays inside `bounds`.
    std::optional<Rect> card_rect(TextRenderer& text, const Rect& bounds) const;
    /// Draws the card when it shows at the paint context's time.
    void draw(Scene& scene, PaintContext& ctx, const Rect& bounds) const;

private:
    double m_delay;
    std::optional<TooltipTarget> m_target;
    double m_since = 0.0;
    bool m_dismissed = false;
};

} // namespace vorn_ui
