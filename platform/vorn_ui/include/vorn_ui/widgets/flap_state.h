#pragma once

// The fractions a collapsible side panel is drawn with, from its animation progress.

namespace vorn_ui::nav_split {

/// A side panel's animation: `progress` runs from 0 (hidden) to 1 (shown).
struct FlapState {
    double progress = 0.0;

    /// How much of the panel is revealed, 0 to 1: the progress clamped (0 for a non-number).
    double reveal() const;
    /// How far a panel sliding over the content has come in, 0 to 1: the reveal eased out, so the
    /// panel decelerates as it arrives.
    double slide() const;
};

} // namespace vorn_ui::nav_split
