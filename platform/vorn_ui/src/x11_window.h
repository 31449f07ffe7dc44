#pragma once

// The toolkit's own X11 window, written on Xlib: the libraries it needs (libX11, libxcb, libXext) are
// the ones Cairo loads anyway, so a start on an X display maps no library beyond them. It delivers the
// same events as the SDL window did, presents frames through shared memory when the server is on this
// machine, and owns the system clipboard for the process.

#include <cstdint>
#include <memory>
#include <optional>

#include "window_backend.h"

namespace vorn_ui::detail {

/// Opens a window on the display that DISPLAY names, maps it and returns it. Fails with a message when
/// the display cannot be opened (the message names the display) or when its default visual is not
/// 24-bit true colour in the usual byte layout, which the frames are drawn in.
vorn::Result<std::unique_ptr<WindowBackend>> open_x11_window(const WindowOptions& options);

/// Whether the display that DISPLAY names accepts a connection (opens one and closes it again).
bool x11_display_answers();

/// How an X11 window's frames reach the server.
enum class X11FrameTransfer : std::uint8_t {
    SharedMemory, ///< through a shared memory segment (MIT-SHM): a server on this machine
    Requests, ///< in the requests of the connection: a server elsewhere, or shared memory refused
};

/// As open_x11_window, but frames always travel in requests, as they do to a display on another
/// machine; for tests of that path.
vorn::Result<std::unique_ptr<WindowBackend>> open_x11_window_without_shared_memory(
    const WindowOptions& options);

/// The transfer an X11 window from the functions above currently uses (shared memory can be given up
/// at the first frame, when the server cannot attach it); none for any other window.
std::optional<X11FrameTransfer> x11_frame_transfer(const WindowBackend& window);

} // namespace vorn_ui::detail
