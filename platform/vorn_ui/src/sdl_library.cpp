// The SDL functions the toolkit calls, under their own names and signatures, each forwarding to the
// library loaded by load_sdl (see sdl_library.h).

#include "sdl_library.h"

#include <array>
#include <cstddef>
#include <system_error>

#include <SDL.h>

#include <vorn_base/lazy_library.h>
#include <vorn_base/thread_name.h>

// Every function: its return type, name, parameters and the arguments it passes on.
#define VORN_SDL_FUNCTIONS(X)                                                                               \
    X(int, SDL_CaptureMouse, (SDL_bool enabled), (enabled))                                                \
    X(SDL_Surface*, SDL_CreateRGBSurfaceWithFormatFrom,                                                    \
        (void* pixels, int width, int height, int depth, int pitch, Uint32 format),                        \
        (pixels, width, height, depth, pitch, format))                                                     \
    X(SDL_Renderer*, SDL_CreateRenderer, (SDL_Window * window, int index, Uint32 flags),                   \
        (window, index, flags))                                                                            \
    X(SDL_Cursor*, SDL_CreateSystemCursor, (SDL_SystemCursor id), (id))                                    \
    X(SDL_Texture*, SDL_CreateTexture, (SDL_Renderer * renderer, Uint32 format, int access, int w, int h), \
        (renderer, format, access, w, h))                                                                  \
    X(SDL_Window*, SDL_CreateWindow, (const char* title, int x, int y, int w, int h, Uint32 flags),        \
        (title, x, y, w, h, flags))                                                                        \
    X(void, SDL_DestroyRenderer, (SDL_Renderer * renderer), (renderer))                                    \
    X(void, SDL_DestroyTexture, (SDL_Texture * texture), (texture))                                        \
    X(void, SDL_DestroyWindow, (SDL_Window * window), (window))                                            \
    X(void, SDL_FreeCursor, (SDL_Cursor * cursor), (cursor))                                               \
    X(void, SDL_FreeSurface, (SDL_Surface * surface), (surface))                                           \
    X(char*, SDL_GetClipboardText, (void), ())                                                             \
    X(const char*, SDL_GetCurrentVideoDriver, (void), ())                                                  \
    X(const char*, SDL_GetError, (void), ())                                                               \
    X(SDL_Keymod, SDL_GetModState, (void), ())                                                             \
    X(Uint32, SDL_GetMouseState, (int* x, int* y), (x, y))                                                 \
    X(int, SDL_GetRendererOutputSize, (SDL_Renderer * renderer, int* w, int* h), (renderer, w, h))         \
    X(void, SDL_GetWindowSize, (SDL_Window * window, int* w, int* h), (window, w, h))                      \
    X(SDL_Surface*, SDL_GetWindowSurface, (SDL_Window * window), (window))                                 \
    X(int, SDL_Init, (Uint32 flags), (flags))                                                              \
    X(int, SDL_PollEvent, (SDL_Event * event), (event))                                                    \
    X(int, SDL_PushEvent, (SDL_Event * event), (event))                                                    \
    X(void, SDL_Quit, (void), ())                                                                          \
    X(Uint32, SDL_RegisterEvents, (int count), (count))                                                    \
    X(int, SDL_RenderClear, (SDL_Renderer * renderer), (renderer))                                         \
    X(int, SDL_RenderCopy,                                                                                 \
        (SDL_Renderer * renderer, SDL_Texture* texture, const SDL_Rect* source, const SDL_Rect* target),   \
        (renderer, texture, source, target))                                                               \
    X(void, SDL_RenderPresent, (SDL_Renderer * renderer), (renderer))                                      \
    X(int, SDL_SetClipboardText, (const char* text), (text))                                               \
    X(void, SDL_SetCursor, (SDL_Cursor * cursor), (cursor))                                                \
    X(SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value))                         \
    X(int, SDL_SetSurfaceBlendMode, (SDL_Surface * surface, SDL_BlendMode mode), (surface, mode))          \
    X(void, SDL_SetTextInputRect, (const SDL_Rect* rect), (rect))                                          \
    X(void, SDL_SetWindowMinimumSize, (SDL_Window * window, int w, int h), (window, w, h))                 \
    X(void, SDL_SetWindowTitle, (SDL_Window * window, const char* title), (window, title))                 \
    X(void, SDL_ShowWindow, (SDL_Window * window), (window))                                               \
    X(void, SDL_StartTextInput, (void), ())                                                                \
    X(void, SDL_StopTextInput, (void), ())                                                                 \
    X(int, SDL_UpdateTexture, (SDL_Texture * texture, const SDL_Rect* rect, const void* pixels, int pitch), \
        (texture, rect, pixels, pitch))                                                                    \
    X(int, SDL_UpdateWindowSurface, (SDL_Window * window), (window))                                       \
    X(int, SDL_UpperBlit,                                                                                  \
        (SDL_Surface * source, const SDL_Rect* from, SDL_Surface* target, SDL_Rect* to),                   \
        (source, from, target, to))                                                                        \
    X(int, SDL_UpperBlitScaled,                                                                            \
        (SDL_Surface * source, const SDL_Rect* from, SDL_Surface* target, SDL_Rect* to),                   \
        (source, from, target, to))                                                                        \
    X(int, SDL_WaitEvent, (SDL_Event * event), (event))                                                    \
    X(int, SDL_WaitEventTimeout, (SDL_Event * event, int timeout), (event, timeout))                       \
    X(void, SDL_free, (void* memory), (memory))

namespace vorn_ui::detail {

namespace {

// Makes one enumerator per listed function, named sdl_ followed by the function name, in list
// order, with sdl_function_count last. SDL_SYMBOLS comes from the same list, so each enumerator is
// the index of that function's name there, and the forwarders use it to ask the loader for a
// symbol.
enum SdlFunction : std::size_t {
// The helper macro is removed right after use, so it cannot clash with other macros.
#define VORN_INDEX(result, name, parameters, arguments) sdl_##name,
    VORN_SDL_FUNCTIONS(VORN_INDEX)
#undef VORN_INDEX
        sdl_function_count
};

// Stringizing turns each listed name into the symbol name the loader resolves. The array is sized
// by sdl_function_count, so the names and enumerators agree in count and order.
constexpr std::array<const char*, sdl_function_count> SDL_SYMBOLS {
#define VORN_NAME(result, name, parameters, arguments) #name,
    VORN_SDL_FUNCTIONS(VORN_NAME)
#undef VORN_NAME
};

// Makes the single loader, created on first use. Initialisation of the function-local static
// happens once even when the preload thread and the main thread call here at the same moment. The
// heap object is never deleted, so calls made while static objects are destroyed still find it.
vorn::LazyLibrary& sdl_library()
{
    // Never destroyed: SDL is still called while the process's static objects go.
    static vorn::LazyLibrary* const library
        = new vorn::LazyLibrary("libSDL2-2.0.so.0", "SDL library", SDL_SYMBOLS);
    return *library;
}

} // namespace

// Returns the loader's Result unchanged. Calls after the first reach the same loader object.
vorn::Result<void> load_sdl()
{
    return sdl_library().load();
}

// With start false, no thread is made and the first SDL call on the window loads the library. With
// start true, the load runs in the background so that it can overlap other start-up work.
SdlPreload::SdlPreload(bool start)
{
    if (!start) {
        return;
    }
    try {
        m_thread = std::thread([] {
            // The thread is named so it can be recognised in thread listings and debuggers.
            vorn::name_this_thread("vorn-sdl-load");
            // The result is dropped here because the window makes its own call to load_sdl, and
            // that is the call whose result is checked.
            static_cast<void>(load_sdl());
        });
    } catch (const std::system_error&) {
        // No thread: the window's first call loads it instead.
    }
}

SdlPreload::~SdlPreload()
{
    if (m_thread.joinable()) {
        // Joining is required: destroying a std::thread that is still joinable calls
        // std::terminate. It also means the object does not go away while the load is still
        // running.
        m_thread.join();
    }
}

} // namespace vorn_ui::detail

extern "C" {

// Defines a C function with SDL's name and parameters that fetches the resolved symbol by its
// enumerator and calls it with the same arguments. decltype(&name) takes the pointer type from the
// declaration in SDL.h, so an entry whose parameters differ from that declaration will not
// compile.
#define VORN_FORWARD(result, name, parameters, arguments)                                                  \
    result name parameters                                                                                  \
    {                                                                                                       \
        return reinterpret_cast<decltype(&name)>(                                                           \
            vorn_ui::detail::sdl_library().symbol(vorn_ui::detail::sdl_##name)) arguments;                 \
    }
// Expands one forwarder for each entry in VORN_SDL_FUNCTIONS.
VORN_SDL_FUNCTIONS(VORN_FORWARD)
#undef VORN_FORWARD

} // extern "C"
