#pragma once

// Fontconfig's configuration, loaded without the part of fontconfig's own start that only serves
// listings of the configuration files (see font_configuration.cpp).

#include <fontconfig/fontconfig.h>

namespace vorn_ui::detail {

/// The configuration fontconfig's own start loads (FONTCONFIG_FILE, or the system's fonts.conf with
/// everything it includes) with its font list built, owned by the caller; null when it cannot be loaded
/// that way (no configuration file, no cache folder, or settings that only fontconfig's own start reads:
/// FC_DEBUG, FONTCONFIG_SYSROOT).
FcConfig* load_font_configuration();

/// Makes that configuration fontconfig's current one, or starts fontconfig the usual way when it is
/// null. Afterwards FcInit, which the text renderer's font map calls, finds the work done.
void set_up_font_configuration();

} // namespace vorn_ui::detail
