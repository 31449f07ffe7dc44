#pragma once

// SDL is not linked: it and what it links (X11 extensions, Wayland, the audio stack) took a third of the
// time from exec to main. sdl_library.cpp stands in for the SDL functions the toolkit calls and forwards
// them to the library, which is loaded on a thread of its own while the program sets up its fonts,
// workspace and state, or by the first call when nothing started it.

#include <thread>

#include <vorn_base/result.h>

namespace vorn_ui::detail {

/// Loads SDL the first time it is called on any thread (a call while another thread loads waits for
/// it); every call returns the outcome of that one attempt.
vorn::Result<void> load_sdl();

/// Loads SDL on a thread of its own from construction, when `start` is true; destruction waits for the
/// load to end.
class SdlPreload {
public:
    explicit SdlPreload(bool start);
    ~SdlPreload();
    SdlPreload(const SdlPreload&) = delete;
    SdlPreload& operator=(const SdlPreload&) = delete;

private:
    std::thread m_thread;
};

} // namespace vorn_ui::detail
