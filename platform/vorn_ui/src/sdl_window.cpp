/*
 * Opens and drives an SDL window behind the WindowBackend interface. open_sdl_window loads the
 * library, then SdlWindow::open checks that a display is reachable and creates a hidden window
 * sized by the environment scale. open then picks either direct framebuffer copies or a renderer,
 * and only after that shows the window. poll and wait turn SDL events into backend events through
 * translate, which also refreshes the cached size and scale on resize. A shared WakeGate lets
 * wakers on other threads push a reserved user event until the destructor closes it, and the
 * setters only call SDL when the requested state differs from what is cached.
 */
#include "sdl_window.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cairo.h>
#include <fmt/format.h>

#include "sdl_input.h"

namespace vorn_ui::detail {

namespace {

// Default falls through to the arrow, as does any value not listed.
SDL_SystemCursor system_cursor(CursorShape shape)
{
    switch (shape) {
    case CursorShape::Text:
        return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorShape::RowResize:
        return SDL_SYSTEM_CURSOR_SIZENS;
    case CursorShape::ColumnResize:
        return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorShape::Pointer:
        return SDL_SYSTEM_CURSOR_HAND;
    case CursorShape::Default:
        break;
    }
    return SDL_SYSTEM_CURSOR_ARROW;
}

} // namespace

// Fails before any SDL call when the library cannot be loaded; errors from open are passed on as
// open wrote them.
vorn::Result<std::unique_ptr<WindowBackend>> open_sdl_window(const WindowOptions& options)
{
    if (auto loaded = load_sdl(); !loaded) {
        return vorn::fail(fmt::format("cannot open a window: {}", loaded.error()));
    }
    auto window = SdlWindow::open(options);
    if (!window) {
        return vorn::fail(window.error());
    }
    return std::unique_ptr<WindowBackend>(std::move(*window));
}

vorn::Result<std::unique_ptr<SdlWindow>> SdlWindow::open(const WindowOptions& options)
{
    // An empty variable counts the same as an unset one, so DISPLAY= set to nothing means no
    // display.
    const auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || *value == '\0';
    };
    // With none of the three set there is nothing to connect to, so this fails before SDL_Init;
    // setting SDL_VIDEODRIVER, even to offscreen, skips the check.
    if (unset("SDL_VIDEODRIVER") && unset("DISPLAY") && unset("WAYLAND_DISPLAY")) {
        return vorn::fail(no_display_message());
    }
    // Both hints are set before SDL_Init and window creation, so both of those see them.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::string why = SDL_GetError();
        return vorn::fail(
            fmt::format("cannot open a window: {} (no display? use --screenshot FILE.png to render "
                        "without one, or set SDL_VIDEODRIVER=offscreen)",
                why.empty() ? "video initialisation failed" : why));
    }
    // Only a screenless driver that SDL chose by itself is rejected; one named in SDL_VIDEODRIVER
    // is let through, and SDL_Quit undoes the init before the failure is returned.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool explicit_driver = std::getenv("SDL_VIDEODRIVER") != nullptr;
    if (driver != nullptr && !explicit_driver
        && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        // SDL fell back to a driver without a screen because no display was reachable.
        SDL_Quit();
        return vorn::fail(no_display_message());
    }
    std::unique_ptr<SdlWindow> window(new SdlWindow());
    // The gate is shared so that wakers handed out later keep it alive after the window;
    // event_type is the one user event number reserved for wake-ups.
    window->m_gate = std::make_shared<WakeGate>();
    window->m_gate->event_type = SDL_RegisterEvents(1);
    // Sizes are scaled only when high DPI is asked for; for example 800x600 at scale 1.25 requests
    // a 1000x750 window.
    const double env_scale = options.high_dpi ? scale_from_environment() : 1.0;
    // The window starts hidden and is shown only at the end of open, after presentation and size
    // are set up.
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (options.resizable) {
        flags |= SDL_WINDOW_RESIZABLE;
    }
    if (options.fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    if (options.high_dpi) {
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    }
    window->m_title = options.title;
    window->m_window.reset(SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
        SDL_WINDOWPOS_CENTERED, static_cast<int>(std::lround(options.size.width * env_scale)),
        static_cast<int>(std::lround(options.size.height * env_scale)), flags));
    if (window->m_window == nullptr) {
        return vorn::fail(fmt::format("cannot open a window: {}", SDL_GetError()));
    }
    if (options.minimum) {
        SDL_SetWindowMinimumSize(window->m_window.get(),
            static_cast<int>(std::lround(options.minimum->width * env_scale)),
            static_cast<int>(std::lround(options.minimum->height * env_scale)));
    }
    // Without a screen there is nothing to accelerate, and a renderer would only add a texture and
    // two more full-window copies per frame: frames go straight into the window's framebuffer, which
    // SDL makes at the first present (no GL drivers loaded; SDL clears that buffer once, when it makes it).
    window->m_direct = window->clipboard_is_private();
    if (window->m_direct) {
        window->m_clipboard = std::make_unique<InProcessClipboard>();
    } else {
        window->m_clipboard = std::make_unique<SdlClipboard>();
    }
    if (window->m_direct) {
        // Otherwise SDL backs the window's framebuffer with a GL renderer of its own.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    } else {
        // A default renderer is tried first and a software one second; open fails only when both
        // are refused.
        window->m_renderer.reset(SDL_CreateRenderer(window->m_window.get(), -1, 0));
        if (window->m_renderer == nullptr) {
            window->m_renderer.reset(SDL_CreateRenderer(window->m_window.get(), -1, SDL_RENDERER_SOFTWARE));
        }
        if (window->m_renderer == nullptr) {
            return vorn::fail(fmt::format("cannot create a renderer for the window: {}", SDL_GetError()));
        }
    }
    // This must be set before current_size, which divides window coordinates by it.
    window->m_pointer_scale = env_scale;
    const BackendResize size = window->current_size();
    window->m_logical = size.logical;
    window->m_render_scale = size.scale;
    // Text input is switched off at the start so that m_text_input's initial false matches SDL;
    // set_text_input turns it on when a field wants it.
    SDL_ShowWindow(window->m_window.get());
    SDL_StopTextInput();
    return window;
}

// The gate is closed under its mutex first, so a waker on another thread either finishes its push
// before teardown goes on or finds the gate closed and does nothing.
SdlWindow::~SdlWindow()
{
    {
        std::lock_guard lock(m_gate->mutex);
        m_gate->open = false;
    }
    // Every SDL object goes before SDL itself shuts down.
    for (auto& cursor : m_cursors) {
        cursor.reset();
    }
    m_texture.reset();
    m_renderer.reset();
    m_window.reset();
    SDL_Quit();
}

// A null driver, meaning video is not initialised, also counts as private.
bool SdlWindow::clipboard_is_private() const
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
}

std::string SdlWindow::name() const
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return fmt::format("sdl:{}", driver != nullptr ? driver : "none");
}

// The lambda captures the shared gate and not this, so calling it after the window is destroyed
// does nothing instead of touching freed memory.
Waker SdlWindow::waker() const
{
    std::shared_ptr<WakeGate> gate = m_gate;
    return Waker([gate] {
        std::lock_guard lock(gate->mutex);
        if (!gate->open) {
            return;
        }
        // The push happens while the mutex is held, so the destructor cannot close the gate
        // between the check and the push.
        SDL_Event event {};
        event.type = gate->event_type;
        SDL_PushEvent(&event);
    });
}

// Reports logical size and pixel scale. For example, on X11 with pointer scale 1.5 and an 1200x900
// window with the same output size, this gives logical 800x600 and scale 1.5. On a system-scaled
// 800x600 window with 1600x1200 output and pointer scale 1, it gives logical 800x600 and scale 2.
BackendResize SdlWindow::current_size()
{
    int window_w = 0;
    int window_h = 0;
    SDL_GetWindowSize(m_window.get(), &window_w, &window_h);
    int pixel_w = window_w;
    int pixel_h = window_h;
    // Without a renderer (direct mode) the pixel size is taken to equal the window size, so the
    // backing factor is 1.
    if (m_renderer != nullptr) {
        SDL_GetRendererOutputSize(m_renderer.get(), &pixel_w, &pixel_h);
    }
    // Window coordinates are physical on X11 (SDL does no scaling there) and logical where the
    // system scales (Wayland); the renderer's output size is always physical.
    const double backing = window_w > 0 ? static_cast<double>(pixel_w) / window_w : 1.0;
    BackendResize size;
    // Each side is clamped to at least 1, so a window with zero size never reports an empty
    // logical size.
    size.logical
        = Size {std::max(1.0, window_w / m_pointer_scale), std::max(1.0, window_h / m_pointer_scale)};
    size.scale = m_pointer_scale * backing;
    return size;
}

std::optional<BackendEvent> SdlWindow::translate(const SDL_Event& event)
{
    // The wake type is checked before the switch because it is registered at run time and cannot
    // be a case label.
    if (event.type == m_gate->event_type) {
        return BackendWake {};
    }
    switch (event.type) {
    case SDL_QUIT:
        return BackendQuit {};
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        // Size and scale are recomputed and cached before the resize is reported, so logical_size
        // and scale match the event.
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: {
            BackendResize size = current_size();
            m_logical = size.logical;
            m_render_scale = size.scale;
            return size;
        }
        // These need only a redraw, which a wake triggers.
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            return BackendWake {};
        case SDL_WINDOWEVENT_CLOSE:
            return BackendQuit {};
        default:
            break;
        }
        break;
    default:
        break;
    }
    // Any other event goes to translate_input together with the current pointer position in window
    // coordinates; events it does not handle are dropped.
    SDL_Point pointer {};
    SDL_GetMouseState(&pointer.x, &pointer.y);
    if (auto input = translate_input(event, m_pointer_scale, pointer)) {
        return BackendEvent {*input};
    }
    return std::nullopt;
}

// Drains the queue without blocking and may return an empty list.
std::vector<BackendEvent> SdlWindow::poll()
{
    std::vector<BackendEvent> events;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (auto translated = translate(event)) {
            events.push_back(std::move(*translated));
        }
    }
    return events;
}

// Blocks until one event arrives, then drains the rest through poll, so a single call returns
// everything that was queued.
std::vector<BackendEvent> SdlWindow::wait(std::optional<double> timeout_seconds)
{
    std::vector<BackendEvent> events;
    SDL_Event event;
    int got = 0;
    if (timeout_seconds) {
        // Rounding up keeps a short timeout from turning into a zero-length poll: 0.0015 s is 1.5
        // ms and waits 2 ms. Negative timeouts become 0 and the wait is capped at one hour.
        const double ms = std::clamp(*timeout_seconds * 1000.0, 0.0, 3.6e6);
        got = SDL_WaitEventTimeout(&event, static_cast<int>(std::ceil(ms)));
    } else {
        got = SDL_WaitEvent(&event);
    }
    // A zero result means timeout or error, and the list comes back empty.
    if (got != 0) {
        if (auto translated = translate(event)) {
            events.push_back(std::move(*translated));
        }
        auto rest = poll();
        events.insert(
            events.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    }
    return events;
}

void SdlWindow::present_direct(Canvas& canvas)
{
    // The first call creates the framebuffer; when none can be had, the frame is dropped.
    SDL_Surface* target = SDL_GetWindowSurface(m_window.get());
    if (target == nullptr) {
        return;
    }
    const std::uint32_t format = target->format->format;
    // The fast path needs equal sizes, a surface that needs no locking, and a 32-bit layout with
    // the same byte order as the canvas.
    if (target->w == canvas.pixel_width() && target->h == canvas.pixel_height() && !SDL_MUSTLOCK(target)
        && (format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888)) {
        // Same layout (the framebuffer ignores the alpha byte): row by row, as the strides may differ.
        const std::uint8_t* from = canvas.pixels();
        auto* to = static_cast<std::uint8_t*>(target->pixels);
        // Only width×4 bytes per row are copied, because the surface pitch and the canvas stride
        // may each include padding.
        const auto row_bytes = static_cast<std::size_t>(target->w) * 4;
        for (int y = 0; y < target->h; ++y) {
            std::memcpy(to + static_cast<std::ptrdiff_t>(y) * target->pitch,
                from + static_cast<std::ptrdiff_t>(y) * canvas.stride(), row_bytes);
        }
        SDL_UpdateWindowSurface(m_window.get());
        return;
    }
    // The canvas's ARGB32 rows are wrapped, not copied; the window has no alpha, so the pixels are
    // copied as they are rather than blended.
    const std::unique_ptr<SDL_Surface, vorn::Free<SDL_FreeSurface>> source(
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(canvas.pixels()), canvas.pixel_width(),
            canvas.pixel_height(), 32, canvas.stride(), SDL_PIXELFORMAT_ARGB8888));
    if (source == nullptr) {
        return;
    }
    SDL_SetSurfaceBlendMode(source.get(), SDL_BLENDMODE_NONE);
    // Other formats, or a canvas whose size differs from the surface, for example one drawn before
    // a resize, go through SDL's blit, which converts the format and scales when needed.
    if (source->w == target->w && source->h == target->h) {
        SDL_BlitSurface(source.get(), nullptr, target, nullptr);
    } else {
        SDL_BlitScaled(source.get(), nullptr, target, nullptr);
    }
    SDL_UpdateWindowSurface(m_window.get());
}

void SdlWindow::present(Canvas& canvas)
{
    if (m_direct) {
        present_direct(canvas);
        return;
    }
    const int w = canvas.pixel_width();
    const int h = canvas.pixel_height();
    // The texture is recreated only when the canvas size changes, and the old one is freed before
    // the new one is made. If creation fails the frame is skipped, and the next present tries
    // again because the texture is still null.
    if (m_texture == nullptr || w != m_texture_w || h != m_texture_h) {
        m_texture.reset();
        // Cairo's ARGB32 is SDL's ARGB8888: the pixels go over unchanged.
        m_texture.reset(
            SDL_CreateTexture(m_renderer.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h));
        m_texture_w = w;
        m_texture_h = h;
        if (m_texture == nullptr) {
            return;
        }
    }
    SDL_UpdateTexture(m_texture.get(), nullptr, canvas.pixels(), canvas.stride());
    // The texture is stretched over the whole renderer output.
    SDL_RenderClear(m_renderer.get());
    SDL_RenderCopy(m_renderer.get(), m_texture.get(), nullptr, nullptr);
    SDL_RenderPresent(m_renderer.get());
}

void SdlWindow::set_cursor(CursorShape shape)
{
    // The cached shape skips repeat calls; each system cursor is created the first time it is used
    // and kept until destruction.
    if (shape == m_cursor) {
        return;
    }
    m_cursor = shape;
    // The shape's numeric value indexes m_cursors, which has five slots.
    auto index = static_cast<std::size_t>(shape);
    if (m_cursors[index] == nullptr) {
        m_cursors[index].reset(SDL_CreateSystemCursor(system_cursor(shape)));
    }
    if (m_cursors[index] != nullptr) {
        SDL_SetCursor(m_cursors[index].get());
    }
}

void SdlWindow::set_text_input(std::optional<TextInputKind> kind, std::optional<Rect> caret)
{
    const bool wanted = kind.has_value();
    if (wanted != m_text_input) {
        m_text_input = wanted;
        if (wanted) {
            SDL_StartTextInput();
        } else {
            SDL_StopTextInput();
        }
    }
    // The caret rectangle is sent only while text input is on.
    if (m_text_input && caret) {
        SDL_Rect rect {static_cast<int>(std::lround(caret->x0 * m_pointer_scale)),
            static_cast<int>(std::lround(caret->y0 * m_pointer_scale)),
            std::max(1, static_cast<int>(std::lround(caret->width() * m_pointer_scale))),
            std::max(1, static_cast<int>(std::lround(caret->height() * m_pointer_scale)))};
        SDL_SetTextInputRect(&rect);
    }
}

void SdlWindow::set_capture(bool capture)
{
    // Capture is passed to SDL only when it changes.
    if (capture != m_capture) {
        m_capture = capture;
        SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
    }
}

void SdlWindow::set_title(const std::string& title)
{
    // The title is set only when it changes, so redrawing every frame with the same title costs
    // nothing.
    if (title != m_title) {
        m_title = title;
        SDL_SetWindowTitle(m_window.get(), title.c_str());
    }
}

std::string SdlClipboard::text()
{
    // SDL hands back an allocated string, freed with SDL_free when this scope ends; null gives an
    // empty string.
    const std::unique_ptr<char, vorn::Free<SDL_free>> text(SDL_GetClipboardText());
    return text != nullptr ? std::string(text.get()) : std::string();
}

void SdlClipboard::set_text(std::string_view text)
{
    // A copy is made because a string_view need not end in a null byte.
    SDL_SetClipboardText(std::string(text).c_str());
}

} // namespace vorn_ui::detail
