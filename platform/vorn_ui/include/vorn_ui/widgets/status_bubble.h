#pragma once

// A transient status pill: poked when its text changes, fully visible for its duration, then fading
// out. While hovered (or pinned by the caller) it stays visible, and after the hover ends it shows for
// a full duration again. Time is passed in by the caller in monotonic seconds, so tests drive a clock.

#include <string_view>

#include "vorn_ui/scene.h"
#include "vorn_ui/text.h"
#include "vorn_ui/theme.h"

namespace vorn_ui {

/// The bubble's visibility over time.
class StatusBubble {
public:
    /// How long a fade-out takes, in seconds.
    static constexpr double fade_seconds = 0.35;

    /// A hidden bubble that stays fully visible for `duration` seconds after each poke (negative or
    /// non-finite durations count as 0).
    explicit StatusBubble(double duration);

    /// Shows the bubble at `now` and restarts its visible period.
    void poke(double now);
    /// Opacity at `now`, 0 to 1.
    double alpha(double now) const;
    /// Sets whether the pointer is over the bubble (or the caller pins it); leaving restarts the
    /// visible period at `now` when the bubble was showing.
    void set_hover(bool hovered, double now);
    bool hovered() const { return m_hovered; }
    /// True while the bubble is visible or fading and not held by the hover, i.e. while its opacity
    /// still changes over time.
    bool needs_frame(double now) const;
    double duration() const { return m_duration; }

private:
    double m_duration;
    double m_shown_at = 0.0;
    bool m_poked = false;
    bool m_hovered = false;
};

/// The size of the pill showing `text` at `font_size` pixels: the text with 12 px beside it and
/// 6 px above and below.
Size pill_size(TextRenderer& text, std::string_view label, double font_size);

/// Draws the pill over `rect`: panel ground with a border, fully rounded, `label` centred.
void draw_pill(Scene& scene, TextRenderer& text, const Theme& theme, const Rect& rect, std::string_view label,
    double font_size);

} // namespace vorn_ui
