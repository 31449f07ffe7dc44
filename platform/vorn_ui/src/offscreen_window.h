#pragma once

// A window without a display, for automation and tests: frames stay in the loop's canvas (screenshots
// and the accessibility tree read them there), input arrives only through automation, and the
// clipboard lives in this process.

#include <memory>

#include "window_backend.h"

namespace vorn_ui::detail {

vorn::Result<std::unique_ptr<WindowBackend>> open_offscreen_window(const WindowOptions& options);

} // namespace vorn_ui::detail
