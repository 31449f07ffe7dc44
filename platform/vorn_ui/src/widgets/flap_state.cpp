/*
 * Maps a raw progress value to a reveal fraction clamped to 0..1, where an infinite value snaps to
 * the nearer end, and to an ease-out slide of one minus the cube of what remains.
 */
#include "vorn_ui/widgets/flap_state.h"

#include <algorithm>
#include <cmath>

namespace vorn_ui::nav_split {

double FlapState::reveal() const
{
    if (!std::isfinite(progress)) {
        return progress > 0.0 ? 1.0 : 0.0;
    }
    return std::clamp(progress, 0.0, 1.0);
}

double FlapState::slide() const
{
    const double remaining = 1.0 - reveal();
    return 1.0 - remaining * remaining * remaining;
}

} // namespace vorn_ui::nav_split
