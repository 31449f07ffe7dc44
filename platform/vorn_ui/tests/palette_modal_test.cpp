// The command palette and a modal of the application: while the application says the palette may not
// open, Control+K (typed or sent through automation) reaches the application instead, and a palette
// left open when the modal comes up is closed by the next frame.

#include <gtest/gtest.h>

#include "palette_fixture.h"

namespace vorn_ui::test {
namespace {

constexpr Modifiers control {false, true, false, false};

using PaletteModal = PaletteWindow;

TEST_F(PaletteModal, ControlKOpensThePaletteOnlyWhileTheApplicationAllowsIt)
{
    struct Case {
        const char* name;
        bool allowed;
        bool through_automation;
        bool palette_opens;
    };
    const Case cases[] = {
        {"allowed, typed", true, false, true},
        {"allowed, automation", true, true, true},
        {"modal, typed", false, false, false},
        {"modal, automation", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        palette().close();
        root.events.clear();
        root.allow_palette = c.allowed;
        if (c.through_automation) {
            const auto reply = request({{"cmd", "key"}, {"key", "k"}, {"modifiers", {"control"}}});
            ASSERT_TRUE(reply.is_object());
            EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        } else {
            loop->deliver(KeyEvent {Key::Character, "k", control, false});
        }
        frame();
        EXPECT_EQ(palette().is_open(), c.palette_opens);
        // The key the palette did not take is the application's.
        EXPECT_EQ(root.events.size(), c.palette_opens ? 0U : 1U);
    }
}

TEST_F(PaletteModal, AModalComingUpClosesAnOpenPaletteAndTakesTheNextKeys)
{
    root.allow_palette = true;
    loop->deliver(KeyEvent {Key::Character, "k", control, false});
    frame();
    ASSERT_TRUE(palette().is_open());

    root.allow_palette = false;
    frame();
    EXPECT_FALSE(palette().is_open());
    root.events.clear();
    loop->deliver(KeyEvent {Key::Escape, "", {}, false});
    EXPECT_EQ(root.events.size(), 1U);

    root.allow_palette = true;
    loop->deliver(KeyEvent {Key::Character, "k", control, false});
    frame();
    EXPECT_TRUE(palette().is_open());
}

} // namespace
} // namespace vorn_ui::test
