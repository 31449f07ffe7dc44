#pragma once

// The SDL window, for video systems the toolkit has no window of its own for (Wayland without X11,
// the console): creation with the scale factor, presentation through a streaming texture, waiting for
// events, cursors, the input method and the clipboard. SDL is not linked: sdl_entry.cpp loads it when
// the first such window opens.

#include <memory>
#include <mutex>
#include <string>

#include <SDL.h>

#include <vorn_base/c_handle.h>

#include "window_backend.h"

namespace vorn_ui::detail {

/// Loads SDL (once), initialises its video and opens a window; fails with a message (suggesting
/// --screenshot when there is no display).
vorn::Result<std::unique_ptr<WindowBackend>> open_sdl_window(const WindowOptions& options);

/// Loads SDL if that has not happened yet; the reason when it cannot be loaded.
vorn::Result<void> load_sdl();

class SdlWindow final : public WindowBackend {
public:
    static vorn::Result<std::unique_ptr<SdlWindow>> open(const WindowOptions& options);
    ~SdlWindow() override;

    Size logical_size() const override { return m_logical; }
    double scale() const override { return m_render_scale; }
    /// A waker that pushes an SDL user event; safe from any thread, and after the window is gone.
    Waker waker() const override;
    Clipboard& clipboard() override { return *m_clipboard; }
    std::string name() const override;
    /// True when the video driver has no screen and no system clipboard (offscreen, dummy).
    bool clipboard_is_private() const;

    std::vector<BackendEvent> wait(std::optional<double> timeout_seconds) override;
    std::vector<BackendEvent> poll() override;
    void present(Canvas& canvas) override;
    void set_cursor(CursorShape shape) override;
    void set_text_input(std::optional<TextInputKind> kind, std::optional<Rect> caret) override;
    void set_capture(bool capture) override;
    void set_title(const std::string& title) override;

private:
    struct WakeGate {
        std::mutex mutex;
        bool open = true;
        Uint32 event_type = 0;
    };
    SdlWindow() = default;
    std::optional<BackendEvent> translate(const SDL_Event& event);
    BackendResize current_size();
    /// Copies the canvas into the window's own framebuffer (no renderer; used without a screen).
    void present_direct(Canvas& canvas);

    // Declared in the order SDL needs them released last to first: texture, renderer, window.
    std::unique_ptr<SDL_Window, vorn::Free<SDL_DestroyWindow>> m_window;
    std::unique_ptr<SDL_Renderer, vorn::Free<SDL_DestroyRenderer>> m_renderer;
    std::unique_ptr<SDL_Texture, vorn::Free<SDL_DestroyTexture>> m_texture;
    int m_texture_w = 0;
    int m_texture_h = 0;
    double m_pointer_scale = 1.0; ///< window coordinates per logical pixel
    double m_render_scale = 1.0; ///< physical pixels per logical pixel
    Size m_logical;
    std::shared_ptr<WakeGate> m_gate;
    std::unique_ptr<SDL_Cursor, vorn::Free<SDL_FreeCursor>> m_cursors[5];
    CursorShape m_cursor = CursorShape::Default;
    bool m_text_input = false;
    bool m_capture = false;
    bool m_direct = false; ///< frames go to the window surface instead of through m_renderer
    std::string m_title;
    std::unique_ptr<Clipboard> m_clipboard;
};

/// The system clipboard through SDL.
class SdlClipboard final : public Clipboard {
public:
    std::string text() override;
    void set_text(std::string_view text) override;
};

} // namespace vorn_ui::detail
