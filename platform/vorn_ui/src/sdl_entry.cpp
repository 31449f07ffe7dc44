// The SDL functions the SDL window calls, under their own names and signatures, each forwarding to the
// library that load_sdl loads when the first SDL window opens: a start on X11 or without a display never
// maps SDL and the libraries it links (audio, Wayland, input devices, the X11 extensions). SDL is not
// linked, so these are the only definitions the linker sees.

#include <array>
#include <cstddef>

#include <SDL.h>

#include <vorn_base/lazy_library.h>

#include "sdl_window.h"

// Every function: its return type, name, parameters and the arguments it passes on. SDL_BlitSurface and
// SDL_BlitScaled are macros for SDL_UpperBlit and SDL_UpperBlitScaled.
#define VORN_SDL_FUNCTIONS(X)                                                                                \
    X(int, SDL_CaptureMouse, (SDL_bool enabled), (enabled))                                                  \
    X(SDL_Renderer*, SDL_CreateRenderer, (SDL_Window * window, int index, Uint32 flags),                     \
        (window, index, flags))                                                                              \
    X(SDL_Surface*, SDL_CreateRGBSurfaceWithFormatFrom,                                                      \
        (void* pixels, int width, int height, int depth, int pitch, Uint32 format),                          \
        (pixels, width, height, depth, pitch, format))                                                       \
    X(SDL_Cursor*, SDL_CreateSystemCursor, (SDL_SystemCursor id), (id))                                      \
    X(SDL_Texture*, SDL_CreateTexture, (SDL_Renderer * renderer, Uint32 format, int access, int w, int h),   \
        (renderer, format, access, w, h))                                                                    \
    X(SDL_Window*, SDL_CreateWindow, (const char* title, int x, int y, int w, int h, Uint32 flags),          \
        (title, x, y, w, h, flags))                                                                          \
    X(void, SDL_DestroyRenderer, (SDL_Renderer * renderer), (renderer))                                      \
    X(void, SDL_DestroyTexture, (SDL_Texture * texture), (texture))                                          \
    X(void, SDL_DestroyWindow, (SDL_Window * window), (window))                                              \
    X(void, SDL_free, (void* mem), (mem))                                                                    \
    X(void, SDL_FreeCursor, (SDL_Cursor * cursor), (cursor))                                                 \
    X(void, SDL_FreeSurface, (SDL_Surface * surface), (surface))                                             \
    X(char*, SDL_GetClipboardText, (void), ())                                                               \
    X(const char*, SDL_GetCurrentVideoDriver, (void), ())                                                    \
    X(const char*, SDL_GetError, (void), ())                                                                 \
    X(SDL_Keymod, SDL_GetModState, (void), ())                                                               \
    X(Uint32, SDL_GetMouseState, (int* x, int* y), (x, y))                                                   \
    X(int, SDL_GetRendererOutputSize, (SDL_Renderer * renderer, int* w, int* h), (renderer, w, h))           \
    X(SDL_Surface*, SDL_GetWindowSurface, (SDL_Window * window), (window))                                   \
    X(void, SDL_GetWindowSize, (SDL_Window * window, int* w, int* h), (window, w, h))                        \
    X(int, SDL_Init, (Uint32 flags), (flags))                                                                \
    X(int, SDL_PollEvent, (SDL_Event * event), (event))                                                      \
    X(int, SDL_PushEvent, (SDL_Event * event), (event))                                                      \
    X(void, SDL_Quit, (void), ())                                                                            \
    X(Uint32, SDL_RegisterEvents, (int numevents), (numevents))                                              \
    X(int, SDL_RenderClear, (SDL_Renderer * renderer), (renderer))                                           \
    X(int, SDL_RenderCopy,                                                                                   \
        (SDL_Renderer * renderer, SDL_Texture * texture, const SDL_Rect* srcrect, const SDL_Rect* dstrect),  \
        (renderer, texture, srcrect, dstrect))                                                               \
    X(void, SDL_RenderPresent, (SDL_Renderer * renderer), (renderer))                                        \
    X(int, SDL_SetClipboardText, (const char* text), (text))                                                 \
    X(void, SDL_SetCursor, (SDL_Cursor * cursor), (cursor))                                                  \
    X(SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value))                           \
    X(int, SDL_SetSurfaceBlendMode, (SDL_Surface * surface, SDL_BlendMode mode), (surface, mode))            \
    X(void, SDL_SetTextInputRect, (const SDL_Rect* rect), (rect))                                            \
    X(void, SDL_SetWindowMinimumSize, (SDL_Window * window, int min_w, int min_h), (window, min_w, min_h))   \
    X(void, SDL_SetWindowTitle, (SDL_Window * window, const char* title), (window, title))                   \
    X(void, SDL_ShowWindow, (SDL_Window * window), (window))                                                 \
    X(void, SDL_StartTextInput, (void), ())                                                                  \
    X(void, SDL_StopTextInput, (void), ())                                                                   \
    X(int, SDL_UpdateTexture, (SDL_Texture * texture, const SDL_Rect* rect, const void* pixels, int pitch),  \
        (texture, rect, pixels, pitch))                                                                      \
    X(int, SDL_UpdateWindowSurface, (SDL_Window * window), (window))                                         \
    X(int, SDL_UpperBlit, (SDL_Surface * src, const SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect), \
        (src, srcrect, dst, dstrect))                                                                        \
    X(int, SDL_UpperBlitScaled,                                                                              \
        (SDL_Surface * src, const SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect),                   \
        (src, srcrect, dst, dstrect))                                                                        \
    X(int, SDL_WaitEvent, (SDL_Event * event), (event))                                                      \
    X(int, SDL_WaitEventTimeout, (SDL_Event * event, int timeout), (event, timeout))

namespace {

// Makes one enumerator per listed function, in list order, with lazy_function_count last. SYMBOLS
// is expanded from the same list, so each enumerator is the index of its function's name in that
// array. A new function needs only a new line in VORN_SDL_FUNCTIONS.
enum LazyFunction : std::size_t { VORN_SDL_FUNCTIONS(VORN_LAZY_INDEX) lazy_function_count };

// Holds the symbol names given to the loader, in the same order as LazyFunction. The array is
// sized by lazy_function_count, so the names and the enumerators always agree in count.
constexpr std::array<const char*, lazy_function_count> SYMBOLS {VORN_SDL_FUNCTIONS(VORN_LAZY_SYMBOL)};

// Makes the single loader for libSDL2-2.0.so.0 on the first call. A function-local static is
// initialised exactly once, even when several threads reach it together. Allocating it on the heap
// and never deleting it keeps it alive past the destruction of static objects.
vorn::LazyLibrary& sdl_library()
{
    // Never destroyed: a waker on another thread may still push an event while the process exits.
    static vorn::LazyLibrary* const library
        = new vorn::LazyLibrary("libSDL2-2.0.so.0", "SDL library", SYMBOLS);
    return *library;
}

} // namespace

// Loads the library and resolves every listed symbol through the shared loader. The loader's
// Result is passed back unchanged, so the caller can report why SDL could not be used before it
// makes any SDL call.
vorn::Result<void> vorn_ui::detail::load_sdl()
{
    return sdl_library().load();
}

// The forwarders expanded below use this name to reach the library, so it must be defined before
// the expansion. It names the same object that load_sdl loads.
#define VORN_LAZY_LIBRARY sdl_library()
extern "C" {
VORN_SDL_FUNCTIONS(VORN_LAZY_FORWARD)
}
