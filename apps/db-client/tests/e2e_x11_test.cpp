// The real db-client program on an X display (a private Xvfb server): it opens the toolkit's own X11
// window without loading SDL, the keys the X server delivers to that window reach the editor, and the
// window manager's close request ends the program.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <dbc_test/paths.h>
#include <dbc_test/socket_folder.h>
#include <dbc_test/xvfb_server.h>
#include <vorn_base/c_handle.h>

#include "app_process.h"
#include "temp_dir.h"

// Xlib last: its macros (None, Bool, Status) would collide with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace db_client {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using DisplayHandle = std::unique_ptr<Display, vorn::Free<XCloseDisplay>>;

// The top-level window whose _NET_WM_PID is `pid`, or 0.
Window window_of(Display* display, pid_t pid)
{
    // With False the atom is created if it does not exist yet, so the property lookups below run
    // even before any client has set _NET_WM_PID.
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Only the root's direct children are searched. A zero status means no list was allocated, so
    // the early return frees nothing.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    // The `found == 0` condition stops the scan at the first matching window.
    for (unsigned i = 0; i < count && found == 0; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Asks for one CARDINAL item at offset 0 without deleting the property. A property of
        // another type or length fails the format and item checks below.
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                &items, &after, &data)
                == Success
            && data != nullptr) {
            // Xlib hands back 32-bit property data as an array of C long, so the item is read as
            // unsigned long before it is narrowed to pid_t.
            if (format == 32 && items == 1
                && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                found = children[i];
            }
            // Data returned by a successful read is freed whether or not it matched.
            XFree(data);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// Sends the key of `keysym` (pressed and released) to `window`, with `state` as the modifiers held.
void send_key(Display* display, Window window, KeySym keysym, unsigned state)
{
    // Value-initialising the event leaves the fields not set below at zero.
    XKeyEvent key {};
    key.display = display;
    key.window = window;
    key.root = DefaultRootWindow(display);
    key.subwindow = None;
    key.time = CurrentTime;
    // The pointer position only has to lie inside the window; its value has no other role for a
    // key event.
    key.x = key.y = key.x_root = key.y_root = 1;
    key.same_screen = True;
    // The keysym becomes the keycode of the server's current keymap. The program maps it back
    // together with `state`, so XK_a with ShiftMask should read as "A".
    key.keycode = XKeysymToKeycode(display, keysym);
    key.state = state;
    key.type = KeyPress;
    // With propagate True and KeyPressMask, the press reaches clients that selected key presses on
    // the window. The release reuses every field and changes only the type.
    XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
    key.type = KeyRelease;
    XSendEvent(display, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&key));
    // Flushes now, because nothing else on this connection sends the buffered events before the
    // test polls the automation socket.
    XFlush(display);
}

// `sockets` is declared before `socket` so that it is built first, since the socket path is taken
// from it during member initialisation.
class X11EndToEnd : public ::testing::Test {
protected:
    testing::TempDir dir;
    dbc_test::SocketFolder sockets;
    std::filesystem::path socket = sockets.socket("automation.sock");

    // Sends the automation "state" command and returns only the reply's "state" member.
    json state(testing::AutomationClient& client) { return client.request(json {{"cmd", "state"}})["state"]; }

    // Polls every 20 ms for up to 30 s. It returns the last report whether or not `ready` held, so
    // callers assert on that value themselves.
    template <typename Predicate>
    json wait_for_state(testing::AutomationClient& client, Predicate ready)
    {
        json report;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            report = state(client);
            if (ready(report)) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return report;
    }
};

TEST_F(X11EndToEnd, TheProgramsOwnWindowTakesKeysFromTheXServerAndClosesOnRequest)
{
    // An empty display name means the private X server did not start, so the test is skipped with
    // the server's reason.
    dbc_test::XvfbServer server;
    if (server.display().empty()) {
        GTEST_SKIP() << server.failure();
    }
    auto env = testing::headless_environment(dbc_test::source_dir(), dbc_test::binary_dir());
    // Clearing these entries leaves DISPLAY, pointing at the private server, as the only display
    // named in the program's environment.
    env["SDL_VIDEODRIVER"] = std::nullopt;
    env["VORN_UI_WINDOW"] = std::nullopt;
    env["WAYLAND_DISPLAY"] = std::nullopt;
    env["DISPLAY"] = server.display();
    testing::AppProcess app(testing::db_client_program(),
        {"--workspace", (dir.path() / "workspace").string(), "--automation", socket.string()}, env,
        dir.path());
    testing::AutomationClient client(socket);
    // The program's standard error is shown if the automation socket never connects.
    ASSERT_TRUE(client.connected()) << testing::read_file(app.stderr_path());
    const json ready = wait_for_state(client, testing::demonstration_ready);
    ASSERT_TRUE(testing::demonstration_ready(ready)) << ready.dump();

    // Checked from the running process's mapped files: the X11 library must be loaded and SDL2
    // must not be.
    EXPECT_TRUE(app.maps_file("libX11.so"));
    EXPECT_FALSE(app.maps_file("libSDL2")) << "the X11 window needs no SDL";

    // The test opens its own connection to the same server; DisplayHandle closes it with
    // XCloseDisplay when the scope ends.
    const DisplayHandle display(XOpenDisplay(server.display().c_str()));
    ASSERT_NE(display, nullptr);
    const Window window = window_of(display.get(), app.pid());
    ASSERT_NE(window, 0U) << "no top-level window carries the program's process id";
    XWindowAttributes attributes {};
    ASSERT_NE(XGetWindowAttributes(display.get(), window, &attributes), 0);
    EXPECT_EQ(attributes.width, 1280);
    EXPECT_EQ(attributes.height, 800);
    // IsViewable means the window and all its ancestors are mapped.
    EXPECT_EQ(attributes.map_state, IsViewable);

    // Keys typed on the X server go into the focused editor, shifted ones as their shifted characters.
    ASSERT_TRUE(
        client.request(json {{"cmd", "action"}, {"id", "db.editor.sql"}, {"kind", "set-value"}, {"text", ""}})
            .value("performed", false));
    // The editor is emptied first and then focused, because the X key events go to whichever
    // widget has focus.
    ASSERT_TRUE(client.request(json {{"cmd", "action"}, {"id", "db.editor.sql"}, {"kind", "focus"}})
                    .value("performed", false));
    // "select 42 " is typed plainly, then Shift+a and Shift+s, and BackSpace removes the "S",
    // leaving "select 42 A".
    const struct {
        KeySym keysym;
        unsigned state;
    } keys[] = {{XK_s, 0}, {XK_e, 0}, {XK_l, 0}, {XK_e, 0}, {XK_c, 0}, {XK_t, 0}, {XK_space, 0}, {XK_4, 0},
        {XK_2, 0}, {XK_space, 0}, {XK_a, ShiftMask}, {XK_s, ShiftMask}, {XK_BackSpace, 0}};
    for (const auto& key : keys) {
        send_key(display.get(), window, key.keysym, key.state);
    }
    // Polled because the key events reach the program asynchronously.
    const json typed
        = wait_for_state(client, [](const json& s) { return s.value("editor_sql", "") == "select 42 A"; });
    EXPECT_EQ(typed.value("editor_sql", ""), "select 42 A");

    // The window manager's close request (the title bar's close button) ends the program normally.
    XClientMessageEvent close {};
    // A WM_PROTOCOLS client message whose first long is the WM_DELETE_WINDOW atom is the ICCCM
    // form of a window manager's close request.
    close.type = ClientMessage;
    close.window = window;
    close.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    close.format = 32;
    close.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    close.data.l[1] = CurrentTime;
    // With no event mask and no propagation, X delivers the event to the client that created the
    // window, which is the program.
    XSendEvent(display.get(), window, False, NoEventMask, reinterpret_cast<XEvent*>(&close));
    XFlush(display.get());
    // The program must exit with status 0 within 30 s.
    EXPECT_EQ(app.wait(30.0), std::optional<int>(0)) << testing::read_file(app.stderr_path());
}

} // namespace
} // namespace db_client
