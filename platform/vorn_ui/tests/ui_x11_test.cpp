// The X11 window on a private X server (Xvfb), watched and driven from a second connection: its properties,
// frames read back from the server, synthetic input, resizing, wake-ups, and the clipboard between windows
// and with foreign owners.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <dbc_test/xvfb_server.h>
#include <vorn_doc/utf8.h>

#include "ui_test_env.h"
#include "ui_x11_events.h"
#include "vorn_ui/canvas.h"
#include "x11_window.h"

// Xlib last: its macros (None, Bool, Status, True, False) would collide with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace vorn_ui::detail {
namespace {

using test::ScopedEnv;

using x11_test::describe;

// ---------------------------------------------------------------------------------------------------
// The window on a private X server

/// A colour for each pixel that differs from its neighbours' and changes across the frame.
std::uint32_t pattern(int x, int y)
{
    // Red steps by 7 per column and green by 5 per row, both modulo 256, and blue changes every 32
    // pixels, so a shifted, swapped or stride-skewed copy shows up as wrong pixels.
    const auto ux = static_cast<std::uint32_t>(x);
    const auto uy = static_cast<std::uint32_t>(y);
    return ((ux * 7u) & 0xFFu) << 16 | ((uy * 5u) & 0xFFu) << 8 | (((ux >> 5) + (uy >> 5) * 3u) & 0xFFu);
}

/// A canvas whose every pixel tells where it is, opaque.
Canvas patterned_canvas(Size logical)
{
    // Scale 1, so the canvas is exactly logical.width by logical.height pixels and pattern's
    // coordinates are pixel coordinates.
    auto canvas = Canvas::create(logical, 1.0);
    EXPECT_TRUE(canvas) << canvas.error();
    cairo_surface_t* surface = canvas->surface();
    // cairo needs a flush before its data is written directly and mark_dirty afterwards, so that
    // it neither finishes old drawing over the new pixels nor keeps stale copies of them.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < canvas->pixel_height(); ++y) {
        // Rows start every stride bytes, which may be more than four bytes per pixel times the
        // width.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < canvas->pixel_width(); ++x) {
            // Alpha 0xFF makes every pixel opaque, so cairo's premultiplied storage leaves the RGB
            // that read_back compares unchanged.
            row[x] = 0xFF000000u | pattern(x, y);
        }
    }
    cairo_surface_mark_dirty(surface);
    return std::move(*canvas);
}

class X11WindowTest : public ::testing::Test {
protected:
    // Large enough for a frame bigger than the server's largest request (16 MiB).
    static constexpr int screen_width = 2200;
    // 2100 rows leave room for the 2200 by 2000 window of the largest frame case.
    static constexpr int screen_height = 2100;

    static void SetUpTestSuite()
    {
        // One server serves the whole suite; if it fails to start, display() is empty and SetUp
        // skips each test.
        s_server = std::make_unique<dbc_test::XvfbServer>(screen_width, screen_height);
        if (!s_server->display().empty()) {
            // An X server resets when its last client leaves, and refuses connections meanwhile: one
            // connection stays for all the tests.
            s_keeper = XOpenDisplay(s_server->display().c_str());
        }
    }
    static void TearDownTestSuite()
    {
        if (s_keeper != nullptr) {
            // The keeper connection closes while its server still runs.
            XCloseDisplay(s_keeper);
            s_keeper = nullptr;
        }
        s_server.reset();
    }

    void SetUp() override
    {
        if (s_server->display().empty()) {
            GTEST_SKIP() << "no private X server for the X11 window's tests: " << s_server->failure();
        }
        // DISPLAY points at the private server for this test's lifetime, so the windows the tests
        // open connect there and not to the caller's display.
        m_display_env.emplace("DISPLAY", s_server->display());
        // A second connection, separate from the window's own, watches and drives the window as
        // another client would.
        m_x = XOpenDisplay(s_server->display().c_str());
        ASSERT_NE(m_x, nullptr);
        m_root = DefaultRootWindow(m_x);
        // The pointer to a corner no window covers, so that no window opens under it and reports it.
        XWarpPointer(m_x, None, m_root, 0, 0, 0, 0, 0, 0);
        // XSync makes the warp take effect before the test opens its window.
        XSync(m_x, False);
    }

    void TearDown() override
    {
        if (m_x != nullptr) {
            XCloseDisplay(m_x);
        }
    }

    static WindowOptions options(
        const std::string& title, std::uint32_t width = 320, std::uint32_t height = 200)
    {
        WindowOptions o;
        o.title = title;
        o.size = WindowSize {width, height};
        return o;
    }

    static std::unique_ptr<WindowBackend> open(const WindowOptions& o, bool shared_memory = true)
    {
        // shared_memory false forces frames to travel in plain requests; a failed open is recorded
        // as a test failure and returns null, so callers check with ASSERT_NE.
        auto window = shared_memory ? open_x11_window(o) : open_x11_window_without_shared_memory(o);
        EXPECT_TRUE(window) << window.error();
        return window ? std::move(*window) : nullptr;
    }

    /// Returns once the server has carried out every request the window made: a present waits for the
    /// server to finish the frame.
    static void round_trip(WindowBackend& window)
    {
        auto canvas = Canvas::create(Size {1.0, 1.0}, 1.0);
        // ASSERT in a void helper only returns from the helper, not from the test that called it.
        ASSERT_TRUE(canvas);
        window.present(*canvas);
    }

    /// The window's X id, found by its title among the top-level windows.
    Window find_window(WindowBackend& window, const std::string& title)
    {
        // The window's mapping and title requests may still be unsent; the round trip makes sure
        // the server has them before the tree is read.
        round_trip(window);
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = None;
        // Only the root's direct children are searched, and the first with a matching _NET_WM_NAME
        // wins, which is why each test gives its windows titles of their own.
        if (XQueryTree(m_x, m_root, &root, &parent, &children, &count) != 0) {
            for (unsigned int i = 0; i < count && found == None; ++i) {
                if (property(children[i], "_NET_WM_NAME") == title) {
                    found = children[i];
                }
            }
            // The child list belongs to the caller and must be freed.
            XFree(children);
        }
        EXPECT_NE(found, None) << "no window titled " << title;
        return found;
    }

    Atom atom(const char* name) { return XInternAtom(m_x, name, False); }

    /// A property's bytes (format 8) and its type's name.
    std::optional<std::string> property(Window window, const char* name, std::string* type_name = nullptr)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length argument counts 32-bit units, so up to 4 MiB is read at once; type None means
        // the window has no such property, which yields none rather than an empty string.
        if (XGetWindowProperty(m_x, window, atom(name), 0, 1 << 20, False, AnyPropertyType, &type, &format,
                &count, &after, &data)
                != Success
            || type == None) {
            return std::nullopt;
        }
        // Only format-8 data is kept as bytes; a property of another format yields an empty
        // string.
        std::string bytes(reinterpret_cast<const char*>(data), format == 8 ? count : 0);
        XFree(data);
        if (type_name != nullptr) {
            char* type_text = XGetAtomName(m_x, type);
            *type_name = type_text;
            XFree(type_text);
        }
        return bytes;
    }

    /// A property of format 32, as longs.
    std::vector<long> property_values(Window window, const char* name)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::vector<long> values;
        if (XGetWindowProperty(m_x, window, atom(name), 0, 1024, False, AnyPropertyType, &type, &format,
                &count, &after, &data)
                == Success
            && format == 32) {
            // Xlib hands format-32 data back as an array of long whatever the size of long, so it
            // is read as longs.
            const auto* longs = reinterpret_cast<const long*>(data);
            values.assign(longs, longs + count);
        }
        // data can be set even when the format isn't 32, so it is freed whenever present.
        if (data != nullptr) {
            XFree(data);
        }
        return values;
    }

    XEvent key_event(Window window, unsigned int keycode, unsigned int state, int type = KeyPress)
    {
        XEvent event {};
        event.xkey.type = type;
        event.xkey.display = m_x;
        event.xkey.window = window;
        event.xkey.root = m_root;
        // Each synthetic key event gets a later time than the last, as real input would.
        event.xkey.time = ++m_time;
        event.xkey.x = 5;
        event.xkey.y = 5;
        event.xkey.state = state;
        event.xkey.keycode = keycode;
        event.xkey.same_screen = True;
        return event;
    }

    void send_key(Window window, KeySym keysym, unsigned int state = 0, int type = KeyPress)
    {
        // The keysym goes through the server's current keyboard mapping, and the window translates
        // the keycode back with that same mapping.
        send(window, key_event(window, XKeysymToKeycode(m_x, keysym), state, type),
            type == KeyPress ? KeyPressMask : KeyReleaseMask);
    }

    /// A press and a release.
    void tap(Window window, KeySym keysym, unsigned int state = 0)
    {
        send_key(window, keysym, state, KeyPress);
        send_key(window, keysym, state, KeyRelease);
    }

    // The caller picks the time, since the window's click counting compares press times and the
    // pointer test sets them to exact gaps.
    void send_button(Window window, unsigned int button, int x, int y, Time time, unsigned int state = 0,
        int type = ButtonPress)
    {
        XEvent event {};
        event.xbutton.type = type;
        event.xbutton.display = m_x;
        event.xbutton.window = window;
        event.xbutton.root = m_root;
        event.xbutton.time = time;
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.state = state;
        event.xbutton.button = button;
        event.xbutton.same_screen = True;
        send(window, event, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask);
    }

    void send_motion(Window window, int x, int y, unsigned int state)
    {
        XEvent event {};
        event.xmotion.type = MotionNotify;
        event.xmotion.display = m_x;
        event.xmotion.window = window;
        event.xmotion.root = m_root;
        event.xmotion.time = ++m_time;
        event.xmotion.x = x;
        event.xmotion.y = y;
        event.xmotion.state = state;
        event.xmotion.same_screen = True;
        send(window, event, PointerMotionMask);
    }

    void send_crossing(Window window, int type, int mode)
    {
        XEvent event {};
        event.xcrossing.type = type;
        event.xcrossing.display = m_x;
        event.xcrossing.window = window;
        event.xcrossing.root = m_root;
        event.xcrossing.time = ++m_time;
        // mode tells a crossing caused by a grab (NotifyGrab) from a normal one; the pointer test
        // sends both.
        event.xcrossing.mode = mode;
        event.xcrossing.detail = NotifyAncestor;
        event.xcrossing.same_screen = True;
        send(window, event, type == LeaveNotify ? LeaveWindowMask : EnterWindowMask);
    }

    // The repeat test sends this to make the window forget which keys are held.
    void send_focus_out(Window window)
    {
        XEvent event {};
        event.xfocus.type = FocusOut;
        event.xfocus.display = m_x;
        event.xfocus.window = window;
        event.xfocus.mode = NotifyNormal;
        event.xfocus.detail = NotifyNonlinear;
        send(window, event, FocusChangeMask);
    }

    /// What the close button of a window manager sends.
    void send_close(Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = m_x;
        event.xclient.window = window;
        event.xclient.message_type = atom("WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
        event.xclient.data.l[1] = CurrentTime;
        // With no event mask, XSendEvent delivers to the client that created the window, which is
        // the window's own connection.
        send(window, event, NoEventMask);
    }

    void send(Window window, XEvent event, long mask)
    {
        // propagate False keeps the event at the target window, for clients that selected one of
        // mask's events there; XFlush sends it at once, since nothing here waits for a reply that
        // would flush it.
        XSendEvent(m_x, window, False, mask, &event);
        XFlush(m_x);
    }

    /// The input events that arrive before the window is asked to close (the close request ends each
    /// sequence a test sends, so that nothing that arrives late goes unseen).
    std::vector<std::string> input_until_close(WindowBackend& window, Window id)
    {
        // The close request goes out after the input already sent; the server handles one client's
        // requests in order, so by the time BackendQuit arrives every earlier event has been
        // delivered.
        send_close(id);
        std::vector<std::string> seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Each wait gives up after a second, so the ten-second deadline is checked between
            // waits; events that are neither input nor quit, such as exposes, are skipped.
            for (const BackendEvent& event : window.wait(1.0)) {
                if (std::holds_alternative<BackendQuit>(event)) {
                    return seen;
                }
                if (const auto* input = std::get_if<Event>(&event)) {
                    seen.push_back(describe(*input));
                }
            }
        }
        ADD_FAILURE() << "the close request never arrived";
        return seen;
    }

    /// The window's pixels (RGB) as the server has them.
    std::vector<std::uint32_t> read_back(Window window, int width, int height)
    {
        std::vector<std::uint32_t> pixels;
        // ZPixmap gives one pixel value per position for XGetPixel; the top byte is masked off so
        // only RGB is compared with pattern.
        XImage* image = XGetImage(m_x, window, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) {
            ADD_FAILURE() << "cannot read the window's pixels";
            return pixels;
        }
        pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
            }
        }
        XDestroyImage(image);
        return pixels;
    }

    static std::unique_ptr<dbc_test::XvfbServer> s_server;
    static Display* s_keeper;
    // Set in SetUp, once the server's display name is known, and released with the fixture after
    // each test.
    std::optional<ScopedEnv> m_display_env;
    Display* m_x = nullptr;
    Window m_root = None;
    // Timestamp source for synthetic key, motion and crossing events, raised by one per event.
    Time m_time = 1000;
};

std::unique_ptr<dbc_test::XvfbServer> X11WindowTest::s_server;
Display* X11WindowTest::s_keeper = nullptr;

TEST_F(X11WindowTest, OpensWithTheScaleFromTheEnvironmentAndTellsTheWindowManagerAboutItself)
{
    const ScopedEnv scale("VORN_UI_SCALE", "2");
    WindowOptions o = options("Données ✓");
    o.minimum = WindowSize {100, 80};
    auto window = open(o);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->name(), "x11");
    EXPECT_EQ(window->logical_size(), (Size {320.0, 200.0}));
    EXPECT_EQ(window->scale(), 2.0);
    const Window id = find_window(*window, "Données ✓");
    ASSERT_NE(id, None);

    XWindowAttributes attributes {};
    ASSERT_NE(XGetWindowAttributes(m_x, id, &attributes), 0);
    // At scale 2 the logical 320 by 200 becomes a 640 by 400 window on the server.
    EXPECT_EQ(attributes.width, 640);
    EXPECT_EQ(attributes.height, 400);
    EXPECT_EQ(attributes.map_state, IsViewable);

    std::string type;
    EXPECT_EQ(property(id, "WM_NAME", &type), "Données ✓");
    EXPECT_EQ(type, "UTF8_STRING"); // not Latin-1
    const auto pid = property_values(id, "_NET_WM_PID");
    EXPECT_EQ(pid, std::vector<long> {static_cast<long>(::getpid())});
    const auto protocols = property_values(id, "WM_PROTOCOLS");
    // The window lists WM_DELETE_WINDOW, so a window manager sends it the close message that
    // send_close imitates rather than killing the client.
    EXPECT_NE(std::find(protocols.begin(), protocols.end(), static_cast<long>(atom("WM_DELETE_WINDOW"))),
        protocols.end());
    XClassHint class_hint {};
    ASSERT_NE(XGetClassHint(m_x, id, &class_hint), 0);
    // The class is the program's short name as glibc keeps it in program_invocation_short_name.
    EXPECT_STREQ(class_hint.res_class, program_invocation_short_name);
    XFree(class_hint.res_name);
    XFree(class_hint.res_class);
    XSizeHints hints {};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(m_x, id, &hints, &supplied), 0);
    // A resizable window sets a minimum only, in physical pixels: 100 by 80 logical times scale 2
    // is 200 by 160.
    EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), PMinSize);
    EXPECT_EQ(hints.min_width, 200);
    EXPECT_EQ(hints.min_height, 160);

    // Without the check mark the title fits Latin-1, so WM_NAME falls back to type STRING with é
    // as the single byte 0xE9, while _NET_WM_NAME keeps UTF-8.
    window->set_title("Latin-1 café");
    round_trip(*window);
    EXPECT_EQ(property(id, "_NET_WM_NAME"), "Latin-1 café");
    EXPECT_EQ(property(id, "WM_NAME", &type), "Latin-1 caf\xe9");
    EXPECT_EQ(type, "STRING");
}

TEST_F(X11WindowTest, AFixedSizeWindowHasEqualLimitsAndAFullScreenOneAsksForIt)
{
    WindowOptions o = options("fixed and full", 300, 150);
    o.resizable = false;
    o.fullscreen = true;
    o.high_dpi = false;
    const ScopedEnv scale("VORN_UI_SCALE", "2"); // ignored without high_dpi
    auto window = open(o);
    ASSERT_NE(window, nullptr);
    // high_dpi false keeps scale 1 despite VORN_UI_SCALE, so the hints below equal the requested
    // 300 by 150.
    EXPECT_EQ(window->scale(), 1.0);
    const Window id = find_window(*window, "fixed and full");
    ASSERT_NE(id, None);
    XSizeHints hints {};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(m_x, id, &hints, &supplied), 0);
    // Not resizable: minimum and maximum are both set and equal, which pins the size.
    EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), PMinSize | PMaxSize);
    EXPECT_EQ(hints.min_width, 300);
    EXPECT_EQ(hints.max_width, 300);
    EXPECT_EQ(hints.min_height, 150);
    EXPECT_EQ(hints.max_height, 150);
    // Full screen is asked for through the _NET_WM_STATE property, with the fullscreen atom as its
    // only entry.
    EXPECT_EQ(property_values(id, "_NET_WM_STATE"),
        std::vector<long> {static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN"))});
}

TEST_F(X11WindowTest, FailsWithTheDisplaysNameWhenItCannotConnect)
{
    const ScopedEnv display("DISPLAY", ":4093");
    // open_x11_window is called directly because open() records a failure whenever a window
    // doesn't open; nothing answers on :4093, and the error must name it.
    auto window = open_x11_window(options("nowhere"));
    ASSERT_FALSE(window);
    EXPECT_NE(window.error().find(":4093"), std::string::npos) << window.error();
}

TEST_F(X11WindowTest, PresentedFramesReachTheServerOverEitherTransfer)
{
    struct Case {
        const char* name;
        bool shared_memory;
        Size window;
        Size canvas;
    };
    const Case cases[] = {
        {"same size, shared memory", true, {400, 300}, {400, 300}},
        {"same size, in requests", false, {400, 300}, {400, 300}},
        {"canvas of a larger old size, shared memory", true, {400, 300}, {500, 250}},
        {"canvas of a larger old size, in requests", false, {400, 300}, {500, 250}},
        {"canvas smaller than the window", false, {400, 300}, {350, 200}},
        {"larger than the largest request, in requests", false, {2200, 2000}, {2200, 2000}},
        {"larger than the largest request, shared memory", true, {2200, 2000}, {2200, 2000}},
    };
    // XMaxRequestSize counts 4-byte units and XExtendedMaxRequestSize is 0 without the
    // BIG-REQUESTS extension, so the larger of the two times 4 is the longest request in bytes.
    const long largest_request_bytes = std::max(XExtendedMaxRequestSize(m_x), XMaxRequestSize(m_x)) * 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowOptions o = options(
            c.name, static_cast<std::uint32_t>(c.window.width), static_cast<std::uint32_t>(c.window.height));
        o.high_dpi = false;
        auto window = open(o, c.shared_memory);
        ASSERT_NE(window, nullptr);
        const Window id = find_window(*window, c.name);
        ASSERT_NE(id, None);
        Canvas canvas = patterned_canvas(c.canvas);
        // A 2200 by 2000 canvas at scale 1 has a stride of at least 8800 bytes, about 17.6 million
        // bytes in all, more than 16 MiB; the assertion makes sure the case really exceeds one
        // request.
        if (c.canvas.width > 2000) {
            ASSERT_GT(static_cast<long>(canvas.stride()) * canvas.pixel_height(), largest_request_bytes);
        }
        window->present(canvas);
        // The transfer used must be the one asked for, so a quiet switch from shared memory to
        // requests fails the test.
        EXPECT_EQ(x11_frame_transfer(*window),
            c.shared_memory ? X11FrameTransfer::SharedMemory : X11FrameTransfer::Requests);
        // Only the overlap is checked: a 500 by 250 canvas in a 400 by 300 window compares 400 by
        // 250 pixels, and a 350 by 200 canvas compares 350 by 200.
        const int width = static_cast<int>(std::min(c.window.width, c.canvas.width));
        const int height = static_cast<int>(std::min(c.window.height, c.canvas.height));
        const auto pixels = read_back(id, width, height);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        std::size_t wrong = 0;
        std::string first_wrong;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t got = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)
                    + static_cast<std::size_t>(x)];
                // wrong++ == 0 holds only for the first mismatch, so first_wrong keeps that one
                // while wrong counts them all.
                if (got != pattern(x, y) && wrong++ == 0) {
                    first_wrong = fmt::format("({}, {}): {:06x} instead of {:06x}", x, y, got, pattern(x, y));
                }
            }
        }
        EXPECT_EQ(wrong, 0U) << "first wrong pixel " << first_wrong;
    }
}

TEST_F(X11WindowTest, KeysArriveAsKeysAndTypedTextOnlyWhileAWidgetTakesText)
{
    auto window = open(options("keys"));
    ASSERT_NE(window, nullptr);
    const Window id = find_window(*window, "keys");
    ASSERT_NE(id, None);

    // No text input yet: keys arrive as key events only, named by their unshifted symbol with the
    // modifiers.
    tap(id, XK_a, ShiftMask);
    tap(id, XK_Return);
    tap(id, XK_1, ShiftMask);
    EXPECT_EQ(input_until_close(*window, id),
        (std::vector<std::string> {"key a shift", "key Enter", "key 1 shift"}));

    // From here on, printable presses also produce text, each right after its key event; Enter,
    // Backspace and Control shortcuts produce none, and space gives "key" and "text", each
    // followed by two spaces.
    window->set_text_input(TextInputKind::Text, Rect {10, 10, 11, 30});
    tap(id, XK_a, ShiftMask);
    tap(id, XK_1, ShiftMask);
    tap(id, XK_Return);
    tap(id, XK_BackSpace);
    tap(id, XK_a, ControlMask);
    tap(id, XK_1,
        ControlMask | ShiftMask); // a shortcut types nothing, even where the character is no control one
    tap(id, XK_space);
    EXPECT_EQ(input_until_close(*window, id),
        (std::vector<std::string> {"key a shift", "text A", "key 1 shift", "text !", "key Enter",
            "key Backspace", "key a control", "key 1 shift control", "key  ", "text  "}));

    // Clearing text input stops the text events again.
    window->set_text_input(std::nullopt, std::nullopt);
    tap(id, XK_b);
    EXPECT_EQ(input_until_close(*window, id), (std::vector<std::string> {"key b"}));
}

TEST_F(X11WindowTest, AKeyPressedAgainBeforeItsReleaseIsARepeat)
{
    auto window = open(options("repeat"));
    ASSERT_NE(window, nullptr);
    const Window id = find_window(*window, "repeat");
    ASSERT_NE(id, None);
    // Trace: press, press gives "key x" then "key x repeat"; the release ends it, so the next
    // press is "key x" and the one after it a repeat; FocusOut clears the held keys, so the last
    // press is new.
    send_key(id, XK_x);
    send_key(id, XK_x);
    send_key(id, XK_x, 0, KeyRelease);
    send_key(id, XK_x);
    // Leaving the window loses track of the keys held: a press after it is a new one.
    send_key(id, XK_x);
    send_focus_out(id);
    send_key(id, XK_x);
    EXPECT_EQ(input_until_close(*window, id),
        (std::vector<std::string> {"key x", "key x repeat", "key x", "key x repeat", "key x"}));
}

TEST_F(X11WindowTest, ACharacterKeyOfAnotherLayoutIsItsOwnCharacter)
{
    // A spare keycode gets the Cyrillic ef; the window learns of the new mapping from the server.
    int first = 0;
    int last = 0;
    XDisplayKeycodes(m_x, &first, &last);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(m_x, static_cast<KeyCode>(first), last - first + 1, &per_code);
    ASSERT_NE(map, nullptr);
    int spare = 0;
    // Scans from the highest keycode down for one with no symbol at any level.
    for (int code = last; code >= first && spare == 0; --code) {
        const KeySym* symbols = map + static_cast<std::ptrdiff_t>(code - first) * per_code;
        if (std::all_of(symbols, symbols + per_code, [](KeySym s) { return s == NoSymbol; })) {
            spare = code;
        }
    }
    XFree(map);
    ASSERT_NE(spare, 0) << "no spare keycode";
    KeySym cyrillic[] = {XK_Cyrillic_ef, XK_Cyrillic_EF};
    // One keycode with two symbols each: ef at the first level and EF at the second.
    XChangeKeyboardMapping(m_x, spare, 2, cyrillic, 1);
    // XSync puts the mapping in place on the server before the window opens.
    XSync(m_x, False);

    auto window = open(options("layout"));
    ASSERT_NE(window, nullptr);
    const Window id = find_window(*window, "layout");
    ASSERT_NE(id, None);
    // Code text input still yields the typed character ф after its key event.
    window->set_text_input(TextInputKind::Code, std::nullopt);
    send(id, key_event(id, static_cast<unsigned>(spare), 0), KeyPressMask);
    send(id, key_event(id, static_cast<unsigned>(spare), 0, KeyRelease), KeyReleaseMask);
    // Shift+Control still names the key by its first level ф, and as a shortcut it types no text.
    send(id, key_event(id, static_cast<unsigned>(spare), ShiftMask | ControlMask), KeyPressMask);
    EXPECT_EQ(input_until_close(*window, id),
        (std::vector<std::string> {"key ф", "text ф", "key ф shift control"}));

    KeySym nothing[] = {NoSymbol, NoSymbol};
    // The mapping is cleared again, since the server and its keyboard map serve the rest of the
    // suite.
    XChangeKeyboardMapping(m_x, spare, 2, nothing, 1);
    XSync(m_x, False);
}

TEST_F(X11WindowTest, PointerInputArrivesInLogicalPixelsWithClickCountsAndWheelNotches)
{
    const ScopedEnv scale("VORN_UI_SCALE", "2");
    auto window = open(options("pointer"));
    ASSERT_NE(window, nullptr);
    const Window id = find_window(*window, "pointer");
    ASSERT_NE(id, None);

    // Every coordinate is halved by scale 2: 100,60 in pixels is 50,30 logical.
    send_motion(id, 100, 60, ShiftMask);
    send_button(id, Button1, 100, 60, 10000);
    send_button(id, Button1, 100, 60, 10050, Button1Mask, ButtonRelease);
    // Compared with the press at 10000, this one is 300 ms later and 2,1 pixels away, so the count
    // becomes 2; the next, 400 ms and 3,2 pixels from this one, makes 3.
    send_button(id, Button1, 102, 61, 10300); // within 500 ms and 4 pixels: a double click
    send_button(id, Button1, 99, 63, 10700); // and a triple one
    send_button(id, Button1, 99, 63, 11300); // too late
    send_button(id, Button1, 110, 63, 11400); // too far
    send_button(id, Button3, 110, 63, 11450); // another button
    send_button(id, Button1, 110, 63, 11500); // the button changed in between
    send_button(id, Button2, 10, 20, 11600, ControlMask);
    // Buttons 4 and 5 are vertical wheel notches (+1 and -1 in dy), 6 and 7 horizontal ones (-1
    // and +1 in dx), reported at the halved position 20,10 with the press's modifiers.
    send_button(id, 4, 40, 20, 11700);
    send_button(id, 4, 40, 20, 11701, 0, ButtonRelease); // a notch's release means nothing
    send_button(id, 5, 40, 20, 11702, ControlMask);
    send_button(id, 6, 40, 20, 11703);
    send_button(id, 7, 40, 20, 11704);
    send_button(id, 8, 40, 20, 11705); // back: no toolkit button
    // A leave caused by a grab is dropped; only the normal one gives "leave".
    send_crossing(id, LeaveNotify, NotifyGrab);
    send_crossing(id, LeaveNotify, NotifyNormal);
    EXPECT_EQ(input_until_close(*window, id),
        (std::vector<std::string> {"move 50,30 shift", "press primary x1 at 50,30",
            "release primary at 50,30", "press primary x2 at 51,30.5", "press primary x3 at 49.5,31.5",
            "press primary x1 at 49.5,31.5", "press primary x1 at 55,31.5", "press secondary x1 at 55,31.5",
            "press primary x1 at 55,31.5", "press middle x1 at 5,10 control", "wheel 0,1 at 20,10",
            "wheel 0,-1 at 20,10 control", "wheel -1,0 at 20,10", "wheel 1,0 at 20,10", "leave"}));
}

TEST_F(X11WindowTest, AResizeArrivesInLogicalPixels)
{
    const ScopedEnv scale("VORN_UI_SCALE", "2");
    auto window = open(options("resize"));
    ASSERT_NE(window, nullptr);
    const Window id = find_window(*window, "resize");
    ASSERT_NE(id, None);
    // 500 by 300 pixels at scale 2 arrives as a logical 250 by 150.
    XResizeWindow(m_x, id, 500, 300);
    XFlush(m_x);
    std::optional<BackendResize> resize;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Other events such as exposes may come first, so waiting goes on until a resize shows up or
    // ten seconds pass.
    while (!resize && std::chrono::steady_clock::now() < deadline) {
        for (const BackendEvent& event : window->wait(1.0)) {
            if (const auto* r = std::get_if<BackendResize>(&event)) {
                resize = *r;
            }
        }
    }
    ASSERT_TRUE(resize);
    EXPECT_EQ(resize->logical, (Size {250.0, 150.0}));
    EXPECT_EQ(resize->scale, 2.0);
    EXPECT_EQ(window->logical_size(), (Size {250.0, 150.0}));
}

TEST_F(X11WindowTest, AWakerOnAnotherThreadEndsAWaitWithoutATimeLimitAndSigintAsksToClose)
{
    auto window = open(options("wake"));
    ASSERT_NE(window, nullptr);
    round_trip(*window);
    // Empties the queue so that the timed wait and the single wake-up below see only what the test
    // causes.
    while (!window->poll().empty()) {
        // the map and expose notices
    }
    EXPECT_TRUE(window->wait(0.01).empty());
    const Waker waker = window->waker();
    // The wake may land before or during the wait; either way the test expects exactly one
    // BackendWake.
    std::thread other([waker] { waker.wake(); });
    const auto events = window->wait(std::nullopt);
    other.join();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<BackendWake>(events[0]));

    // SIGINT must come back as a quit, the same event the window's close button gives.
    ASSERT_EQ(::raise(SIGINT), 0);
    const auto after_signal = window->wait(std::nullopt);
    EXPECT_TRUE(std::any_of(after_signal.begin(), after_signal.end(),
        [](const BackendEvent& e) { return std::holds_alternative<BackendQuit>(e); }));
    window.reset();
    waker.wake(); // the window is gone: nothing happens
}

/// Runs a window's loop on a thread of its own while it lives, as the owner of a selection must.
class Pump {
public:
    explicit Pump(WindowBackend& window)
        : m_thread([this, &window] {
            while (!m_stop.load()) {
                // The 20 ms limit bounds how long the destructor's join waits after m_stop is set.
                window.wait(0.02);
            }
        })
    { }
    // Stops and joins before the window can go, so a Pump must not outlive the window it pumps.
    ~Pump()
    {
        m_stop.store(true);
        m_thread.join();
    }
    Pump(const Pump&) = delete;
    Pump& operator=(const Pump&) = delete;

private:
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

TEST_F(X11WindowTest, TextCopiedInOneWindowIsPastedInAnotherBothWays)
{
    auto first = open(options("first"));
    auto second = open(options("second"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Nobody owns the clipboard yet, and that reads as an empty string.
    EXPECT_EQ(second->clipboard().text(), "");

    const std::string greeting = "Grüße, 世界 ✓\nsecond line";
    first->clipboard().set_text(greeting);
    // Read while no Pump runs for first, so reading back one's own copy can't depend on its event
    // loop.
    EXPECT_EQ(first->clipboard().text(), greeting);
    {
        // second's read is a request that first must answer, which needs first's loop running on
        // another thread while second waits.
        const Pump owner(*first);
        EXPECT_EQ(second->clipboard().text(), greeting);
    }
    second->clipboard().set_text("back: Ω");
    {
        const Pump owner(*second);
        EXPECT_EQ(first->clipboard().text(), "back: Ω");
    }
    // After the pump stops, second still reads the text it owns.
    EXPECT_EQ(second->clipboard().text(), "back: Ω");
}

TEST_F(X11WindowTest, TheOwnerAnswersTheTargetsItKnowsAndRefusesTheRest)
{
    struct Case {
        const char* name;
        std::string copied;
        const char* target;
        std::optional<std::string> expected; // the property's bytes, none when refused
        const char* type;
    };
    // 17 MiB is more than the 16 MiB the server takes in one request, so the owner refuses that
    // conversion.
    const std::string too_large(17 * 1024 * 1024, 'x');
    // TEXT is answered as UTF8_STRING; STRING is given only when every character fits Latin-1, so
    // ï becomes the byte 0xEF and ☕ makes the owner refuse.
    const Case cases[] = {
        {"UTF8_STRING", "naïve ☕", "UTF8_STRING", "naïve ☕", "UTF8_STRING"},
        {"TEXT as UTF-8", "naïve ☕", "TEXT", "naïve ☕", "UTF8_STRING"},
        {"STRING when Latin-1 holds the text", "naïve", "STRING", "na\xefve", "STRING"},
        {"no STRING when it does not", "naïve ☕", "STRING", std::nullopt, nullptr},
        {"an unknown target", "naïve", "image/png", std::nullopt, nullptr},
        {"more than one request holds", too_large, "UTF8_STRING", std::nullopt, nullptr},
    };
    auto window = open(options("owner"));
    ASSERT_NE(window, nullptr);
    // A 1 by 1 window on the test's connection that receives the converted property.
    const Window requestor = XCreateSimpleWindow(m_x, m_root, 0, 0, 1, 1, 0, 0, 0);
    const Atom into = atom("PASTED");
    const auto request = [&](const char* target) -> std::optional<XSelectionEvent> {
        // The old property is deleted first so that a refused request can't read back the previous
        // case's bytes.
        XDeleteProperty(m_x, requestor, into);
        XConvertSelection(m_x, atom("CLIPBOARD"), atom(target), into, requestor, CurrentTime);
        XFlush(m_x);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            XEvent event;
            // The answer is a SelectionNotify sent to this window; other events on the connection
            // stay queued.
            if (XCheckTypedWindowEvent(m_x, requestor, SelectionNotify, &event) != 0) {
                return event.xselection;
            }
            // Waits up to 100 ms for the connection to become readable instead of spinning.
            pollfd readable {ConnectionNumber(m_x), POLLIN, 0};
            ::poll(&readable, 1, 100);
        }
        return std::nullopt;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->clipboard().set_text(c.copied);
        // The Pump is made after set_text and destroyed at the end of each iteration, continue
        // included, so each case's owner answers only its own request.
        const Pump owner(*window);
        const auto answer = request(c.target);
        ASSERT_TRUE(answer) << "no answer";
        if (!c.expected) {
            // A refusal is an answer whose property is None.
            EXPECT_EQ(answer->property, None);
            continue;
        }
        ASSERT_EQ(answer->property, into);
        std::string type;
        EXPECT_EQ(property(requestor, "PASTED", &type), c.expected);
        EXPECT_EQ(type, c.type);
    }

    window->clipboard().set_text("naïve");
    const Pump owner(*window);
    const auto answer = request("TARGETS");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->property, into);
    // TARGETS comes back as a format-32 list of atoms, which property_values reads as longs.
    const auto targets = property_values(requestor, "PASTED");
    for (const char* expected : {"TARGETS", "UTF8_STRING", "TEXT", "STRING", "TIMESTAMP"}) {
        EXPECT_NE(std::find(targets.begin(), targets.end(), static_cast<long>(atom(expected))), targets.end())
            << expected;
    }
    XDestroyWindow(m_x, requestor);
}

/// A selection owner of another program, on its own connection and thread, answering as a case says.
class ForeignOwner {
public:
    struct Answers {
        std::optional<std::pair<std::string, std::string>> utf8; ///< type and bytes for UTF8_STRING
        std::optional<std::string> latin1; ///< bytes for STRING
        bool answers = true; ///< false: requests go unanswered
    };

    // Connects on its own, so its requests and events are another client's; if the connection
    // fails nothing else is set up and owns() stays false.
    ForeignOwner(const std::string& display_name, Answers answers)
        : m_answers(std::move(answers))
        , m_x(XOpenDisplay(display_name.c_str()))
    {
        if (m_x == nullptr) {
            return;
        }
        m_window = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(m_x, XInternAtom(m_x, "CLIPBOARD", False), m_window, CurrentTime);
        // Ownership is read back so that a test can assert the owner really took CLIPBOARD.
        m_owns = XGetSelectionOwner(m_x, XInternAtom(m_x, "CLIPBOARD", False)) == m_window;
        // The serving thread starts last, once the connection, window and ownership exist.
        m_thread = std::thread([this] { serve(); });
    }
    ~ForeignOwner()
    {
        // The thread is joined before the connection it uses is closed.
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_x != nullptr) {
            XCloseDisplay(m_x);
        }
    }
    ForeignOwner(const ForeignOwner&) = delete;
    ForeignOwner& operator=(const ForeignOwner&) = delete;

    bool owns() const { return m_owns; }

private:
    void serve()
    {
        while (!m_stop.load()) {
            // Drains every queued event before sleeping; with answers false, requests are read and
            // dropped, so the requestor never gets a reply.
            while (XPending(m_x) > 0) {
                XEvent event;
                XNextEvent(m_x, &event);
                if (event.type == SelectionRequest && m_answers.answers) {
                    answer(event.xselectionrequest);
                }
            }
            // Waits up to 20 ms for input, which also bounds how long the destructor's join takes.
            pollfd readable {ConnectionNumber(m_x), POLLIN, 0};
            ::poll(&readable, 1, 20);
        }
    }

    void answer(const XSelectionRequestEvent& request)
    {
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // The property stays None unless put writes one, and the requestor reads None as a
        // refusal.
        reply.xselection.property = None;
        // Writes the bytes as format 8 under the case's type name, which need not match the
        // target, so a case can answer UTF8_STRING with an image/png or INCR type.
        const auto put = [&](const std::string& type, const std::string& bytes) {
            XChangeProperty(m_x, request.requestor, request.property, XInternAtom(m_x, type.c_str(), False),
                8, PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<int>(bytes.size()));
            reply.xselection.property = request.property;
        };
        // Only UTF8_STRING and STRING are ever answered with data; other targets, and these two
        // without a configured answer, are refused.
        if (request.target == XInternAtom(m_x, "UTF8_STRING", False) && m_answers.utf8) {
            put(m_answers.utf8->first, m_answers.utf8->second);
        } else if (request.target == XA_STRING && m_answers.latin1) {
            put("STRING", *m_answers.latin1);
        }
        // No event mask: the reply goes to the client that created the requestor window.
        XSendEvent(m_x, request.requestor, False, NoEventMask, &reply);
        XFlush(m_x);
    }

    Answers m_answers;
    Display* m_x = nullptr;
    Window m_window = None;
    bool m_owns = false;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

TEST_F(X11WindowTest, WhatForeignOwnersOfferIsCheckedBeforeItIsPasted)
{
    struct Case {
        const char* name;
        ForeignOwner::Answers answers;
        std::function<void(const std::string&)> check;
    };
    // Each check gets what the window's clipboard read returned with that case's owner in place.
    // The INCR case must read empty, and "never asked" in its STRING answer would show up if the
    // window fell back to STRING after an INCR answer.
    const Case cases[] = {
        {"invalid UTF-8 is repaired",
            {std::pair<std::string, std::string> {"UTF8_STRING", "ok \xff\xfe end \xc3"}, std::nullopt, true},
            [](const std::string& text) {
                // Repair only has to give valid UTF-8 with the text around the bad bytes intact,
                // not a particular replacement.
                EXPECT_TRUE(doc::detail::is_valid_utf8(text)) << text;
                EXPECT_TRUE(text.starts_with("ok ")) << text;
                EXPECT_NE(text.find(" end "), std::string::npos) << text;
            }},
        {"UTF-8 refused, Latin-1 taken", {std::nullopt, std::string("caf\xe9"), true},
            [](const std::string& text) { EXPECT_EQ(text, "café"); }},
        {"an answer of an unknown type, then Latin-1",
            {std::pair<std::string, std::string> {"image/png", "\x89PNG"}, std::string("plain"), true},
            [](const std::string& text) { EXPECT_EQ(text, "plain"); }},
        {"data in pieces (INCR) is not read",
            {std::pair<std::string, std::string> {"INCR", "\x10\x00\x00\x00"}, std::string("never asked"),
                true},
            [](const std::string& text) { EXPECT_EQ(text, ""); }},
        {"everything refused", {std::nullopt, std::nullopt, true},
            [](const std::string& text) { EXPECT_EQ(text, ""); }},
        {"no answer at all", {std::nullopt, std::nullopt, false},
            [](const std::string& text) { EXPECT_EQ(text, ""); }},
    };
    auto window = open(options("paste"));
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new owner per case takes CLIPBOARD from the last and lives only for its iteration, so
        // it stops serving before the next one starts.
        const ForeignOwner owner(s_server->display(), c.answers);
        ASSERT_TRUE(owner.owns());
        c.check(window->clipboard().text());
    }
    // The window still works after an owner that never answered.
    const ForeignOwner owner(s_server->display(),
        {std::pair<std::string, std::string> {"UTF8_STRING", "fine"}, std::nullopt, true});
    // The read has to get this owner's answer, so an earlier unanswered request must leave nothing
    // that blocks or confuses the next one.
    EXPECT_EQ(window->clipboard().text(), "fine");
}

} // namespace
} // namespace vorn_ui::detail
