// Which window the environment gets, and the offscreen window's wake-ups and quit signals.

#include <signal.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "ui_test_env.h"
#include "window_backend.h"

namespace vorn_ui::detail {
namespace {

using test::ScopedEnv;

WindowOptions small_window()
{
    WindowOptions options;
    options.title = "window test";
    options.size = WindowSize {320, 200};
    return options;
}

TEST(OpenWindow, OpensTheKindOfWindowTheEnvironmentAsksFor)
{
    struct Case {
        const char* name;
        std::optional<std::string> kind; // VORN_UI_WINDOW
        std::optional<std::string> driver; // SDL_VIDEODRIVER
        std::optional<std::string> display; // DISPLAY
        const char* opened; // the window's name, or null when it must fail
        const char* message_part; // part of the failure
    };
    // Each case sets three variables and leaves the others unset; the expected name is what name()
    // reports, and the SDL window carries its driver after a colon.
    const Case cases[] = {
        {"SDL's offscreen driver gets the toolkit's offscreen window", std::nullopt, "offscreen",
            std::nullopt, "offscreen", nullptr},
        {"so does SDL's dummy driver", std::nullopt, "dummy", std::nullopt, "offscreen", nullptr},
        {"asked for by name", "offscreen", std::nullopt, std::nullopt, "offscreen", nullptr},
        {"the name wins over SDL's driver", "offscreen", "x11", ":4093", "offscreen", nullptr},
        {"SDL when asked for, with its driver", "sdl", "offscreen", std::nullopt, "sdl:offscreen", nullptr},
        {"no display at all", std::nullopt, std::nullopt, std::nullopt, nullptr, "--screenshot"},
        {"SDL without a display", "sdl", std::nullopt, std::nullopt, nullptr, "--screenshot"},
        {"X11 asked for, display unreachable", "x11", std::nullopt, ":4093", nullptr, ":4093"},
        {"an unknown kind", "metal", "offscreen", std::nullopt, nullptr, "VORN_UI_WINDOW=\"metal\""},
    };
    // WAYLAND_DISPLAY is held at no value across every case, so a Wayland session running the
    // tests can't change which window opens.
    const ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each case's values are gone before the next case sets its
        // own.
        const ScopedEnv kind("VORN_UI_WINDOW", c.kind);
        const ScopedEnv driver("SDL_VIDEODRIVER", c.driver);
        const ScopedEnv display("DISPLAY", c.display);
        auto window = open_window(small_window());
        if (c.opened != nullptr) {
            ASSERT_TRUE(window) << window.error();
            EXPECT_EQ((*window)->name(), c.opened);
            EXPECT_EQ((*window)->logical_size(), (Size {320.0, 200.0}));
        } else {
            // The message after ASSERT_FALSE is only evaluated when the assertion fails, that is
            // when a window did open.
            ASSERT_FALSE(window) << (*window)->name();
            EXPECT_NE(window.error().find(c.message_part), std::string::npos) << window.error();
        }
    }
}

TEST(OffscreenWindow, KeepsTheLogicalSizeAndTakesTheScaleFromTheEnvironment)
{
    const ScopedEnv kind("VORN_UI_WINDOW", "offscreen");
    const ScopedEnv scale("VORN_UI_SCALE", "2");
    auto window = open_window(small_window());
    ASSERT_TRUE(window) << window.error();
    EXPECT_EQ((*window)->logical_size(), (Size {320.0, 200.0}));
    // The logical size stays 320 by 200 while the scale, taken from VORN_UI_SCALE, is 2.
    EXPECT_EQ((*window)->scale(), 2.0);
    (*window)->clipboard().set_text("copied");
    EXPECT_EQ((*window)->clipboard().text(), "copied");
}

TEST(OffscreenWindow, AWakerOnAnotherThreadEndsAWaitWithoutATimeLimit)
{
    const ScopedEnv kind("VORN_UI_WINDOW", "offscreen");
    auto window = open_window(small_window());
    ASSERT_TRUE(window) << window.error();
    EXPECT_TRUE((*window)->poll().empty());
    const Waker waker = (*window)->waker();
    std::thread other([waker] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        waker.wake();
    });
    // A null time limit waits until something arrives; here the other thread's wake after 20 ms is
    // what ends it.
    const auto events = (*window)->wait(std::nullopt);
    other.join();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<BackendWake>(events[0]));
    // One wake-up is one event, however it was counted.
    EXPECT_TRUE((*window)->wait(0.01).empty());
    window->reset();
    waker.wake(); // the window is gone: nothing happens
}

TEST(OffscreenWindow, SigtermAndSigintCloseItLikeItsCloseButton)
{
    const ScopedEnv kind("VORN_UI_WINDOW", "offscreen");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        {
            auto window = open_window(small_window());
            ASSERT_TRUE(window) << window.error();
            // raise delivers the signal before it returns, so the quit is already pending when
            // wait starts; the window is alive at this point, so the signal's default action,
            // which ends the process, does not run.
            ASSERT_EQ(::raise(signal), 0);
            const auto events = (*window)->wait(std::nullopt);
            ASSERT_FALSE(events.empty());
            EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                [](const BackendEvent& e) { return std::holds_alternative<BackendQuit>(e); }));
        }
        // The window gone, the signal has its default meaning again.
        struct sigaction after { };
        ASSERT_EQ(::sigaction(signal, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, SIG_DFL);
    }
}

// Counts calls of own_handler; atomic because it is written from inside a signal handler.
std::atomic<int> own_handler_calls {0};
// C linkage, as a handler given to sigaction is expected to have.
extern "C" void own_handler(int)
{
    own_handler_calls.fetch_add(1);
}

TEST(OffscreenWindow, LeavesAProgramsOwnSignalHandlerAlone)
{
    const ScopedEnv kind("VORN_UI_WINDOW", "offscreen");
    struct sigaction own { };
    own.sa_handler = own_handler;
    sigemptyset(&own.sa_mask);
    struct sigaction previous { };
    // previous keeps the disposition in force before the test, so it can be put back at the end.
    ASSERT_EQ(::sigaction(SIGTERM, &own, &previous), 0);
    {
        auto window = open_window(small_window());
        ASSERT_TRUE(window) << window.error();
        ASSERT_EQ(::raise(SIGTERM), 0);
        // The program's handler ran once and the window saw no quit: the window neither replaced
        // that handler nor turned the signal into a close.
        EXPECT_EQ(own_handler_calls.load(), 1);
        EXPECT_TRUE((*window)->wait(0.01).empty());
    }
    struct sigaction after { };
    // Putting previous back returns what was installed, which must still be own_handler after the
    // window closed.
    ASSERT_EQ(::sigaction(SIGTERM, &previous, &after), 0);
    EXPECT_EQ(after.sa_handler, own_handler);
}

} // namespace
} // namespace vorn_ui::detail
