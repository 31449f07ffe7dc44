#pragma once

// The SDL window: creation with the scale factor, presentation through a streaming texture, waiting
// for events, cursors, the input method and the clipboard.

#include <memory>
#include <mutex>
#include <string>

#include <SDL.h>

#include <vorn_base/c_handle.h>

#include "event_loop.h"
#include "vorn_ui/clipboard.h"

namespace vorn_ui::detail {

/// The scale factor from VORN_UI_SCALE, else GDK_SCALE, else 1; values outside 0.5..8 are ignored.
double scale_from_environment();

struct WindowOptions {
    std::string title;
    WindowSize size;
    std::optional<WindowSize> minimum;
    bool resizable = true;
    bool fullscreen = false;
    bool high_dpi = true;
};

class SdlWindow final : public LoopBackend {
public:
    /// Initialises SDL video and opens the window; fails with a message (suggesting --screenshot when
    /// there is no display).
    static vorn::Result<std::unique_ptr<SdlWindow>> open(const WindowOptions& options);
    ~SdlWindow() override;

    /// The logical size and scale of the window as created.
    Size logical_size() const { return m_logical; }
    double scale() const { return m_render_scale; }
    /// True when the video driver has no screen and no system clipboard (offscreen, dummy).
    bool clipboard_is_private() const;
    /// A waker that pushes an SDL user event; safe from any thread, and after the window is gone.
    Waker waker() const;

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
};

/// The system clipboard through SDL.
class SdlClipboard final : public Clipboard {
public:
    std::string text() override;
    void set_text(std::string_view text) override;
};

} // namespace vorn_ui::detail
