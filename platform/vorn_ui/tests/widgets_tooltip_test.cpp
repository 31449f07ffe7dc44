// The tooltip: when it shows after the rest, what hides it, where its card goes, that it draws only while
// it shows, and that an idle loop wakes once for it and then sleeps again.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "event_loop.h"
#include "vorn_ui/canvas.h"
#include "vorn_ui/widgets/tooltip.h"

namespace vorn_ui {
namespace {

const TooltipTarget run {Rect {10, 10, 110, 40}, "Run query", "Control+Enter"};
const TooltipTarget snippets {Rect {120, 10, 200, 40}, "SQL snippets", ""};

// Each case runs on a fresh Tooltip with a 0.5 second rest. Hovering a control at 1.0 asks for a
// wake at 1.5, and it shows at 1.5. Moving within the same control at 1.3 keeps the start at 1.0.
// Switching to snippets at 1.4 restarts the rest, so it waits until 1.9 and is still hidden at
// 1.6. After a dismiss, hovering the same control again gives no wake, while another control at
// 2.1 asks for 2.6.
TEST(Tooltip, ShowsAfterTheRestOnOneControlAndHidesOnDismissOrLeave)
{
    enum class Op { Hover, HoverNone, Dismiss };
    struct Step {
        double at;
        Op op;
        // Null for HoverNone and Dismiss, and dereferenced only for Hover.
        const TooltipTarget* target;
        bool visible_after;
        // Empty when the tooltip needs no timed wake after the step.
        std::optional<double> wake_after;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"rest then show", {{1.0, Op::Hover, &run, false, 1.5}, {1.5, Op::Hover, &run, true, std::nullopt}}},
        {"moving inside one control keeps its time",
            {{1.0, Op::Hover, &run, false, 1.5}, {1.3, Op::Hover, &run, false, 1.5},
                {1.6, Op::Hover, &run, true, std::nullopt}}},
        {"another control restarts the rest",
            {{1.0, Op::Hover, &run, false, 1.5}, {1.4, Op::Hover, &snippets, false, 1.9},
                {1.6, Op::Hover, &snippets, false, 1.9}}},
        {"leaving hides it",
            {{1.0, Op::Hover, &run, false, 1.5}, {2.0, Op::HoverNone, nullptr, false, std::nullopt}}},
        {"a press dismisses it until another control",
            {{1.0, Op::Hover, &run, false, 1.5}, {1.2, Op::Dismiss, nullptr, false, std::nullopt},
                {2.0, Op::Hover, &run, false, std::nullopt}, {2.1, Op::Hover, &snippets, false, 2.6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tooltip per case, so a hover or dismiss from one case cannot change the next.
        Tooltip tooltip(0.5);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.at);
            switch (step.op) {
            case Op::Hover:
                tooltip.hover(*step.target, step.at);
                break;
            case Op::HoverNone:
                tooltip.hover(std::nullopt, step.at);
                break;
            case Op::Dismiss:
                tooltip.dismiss();
                break;
            }
            // Visibility and wake time are both read at the step's own time, so a step at exactly
            // the rest's end must already show.
            EXPECT_EQ(tooltip.visible(step.at), step.visible_after);
            EXPECT_EQ(tooltip.wake_time(step.at), step.wake_after);
        }
    }
}

TEST(Tooltip, CardTextSitsBelowTheControlOrAboveItInsideTheWindow)
{
    // The label and shortcut are joined by two spaces; an empty shortcut, as in snippets, leaves
    // only the label.
    EXPECT_EQ(run.text(), "Run query  Control+Enter");
    EXPECT_EQ(snippets.text(), "SQL snippets");

    TextRenderer text;
    // A zero rest makes each hover at 0.0 show at once, so card_rect has a card for every case
    // below.
    Tooltip tooltip(0.0);
    // Nothing hovered yet gives no card.
    EXPECT_FALSE(tooltip.card_rect(text, Rect {0, 0, 400, 300}).has_value());
    struct Case {
        const char* name;
        TooltipTarget target;
        Rect bounds;
        bool below;
    };
    const Case cases[] = {
        {"below", run, Rect {0, 0, 400, 300}, true},
        {"above at the window's bottom",
            TooltipTarget {Rect {10, 260, 110, 290}, "Run query", "Control+Enter"}, Rect {0, 0, 400, 300},
            false},
        {"moved left at the window's right",
            TooltipTarget {Rect {330, 10, 390, 40}, "Cancel", "Control+Period"}, Rect {0, 0, 400, 300}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same tooltip is reused, and each case hovers its own target before asking for the
        // card.
        tooltip.hover(c.target, 0.0);
        const auto card = tooltip.card_rect(text, c.bounds);
        ASSERT_TRUE(card.has_value());
        // The card is wider than its text measured at the tooltip's font size, so it has room
        // around the text.
        EXPECT_GT(card->width(), text.measure(c.target.text(), TextStyle {Tooltip::font_size}).width);
        // The third case's control ends at 390 in a 400-wide window, so any card wider than 10
        // must be moved left to stay inside.
        EXPECT_GE(card->x0, c.bounds.x0);
        EXPECT_LE(card->x1, c.bounds.x1);
        // The second case's control ends 10 below the window's bottom edge, which is too little
        // room, so its card must go above.
        if (c.below) {
            EXPECT_GE(card->y0, c.target.anchor.y1);
        } else {
            EXPECT_LE(card->y1, c.target.anchor.y0);
        }
        EXPECT_LE(card->y1, c.bounds.y1);
    }
}

TEST(Tooltip, DrawsOnlyWhileItShows)
{
    TextRenderer text;
    const Theme theme = Theme::default_theme();
    Tooltip tooltip(0.5);
    tooltip.hover(run, 1.0);
    const Rect bounds {0, 0, 300, 120};
    // The card's place is known before the tooltip shows, so it can pick the pixel that is checked
    // in both frames.
    const auto card = tooltip.card_rect(text, bounds);
    ASSERT_TRUE(card.has_value());
    // The sample point lies 3 pixels inside the card's right edge, halfway down.
    const int x = static_cast<int>(card->x1) - 3;
    const int y = static_cast<int>(card->y0 + card->height() / 2);
    // With the hover at 1.0 and a 0.5 rest, the tooltip is still hidden at 1.2 and shows at 1.6.
    for (const auto& [now, drawn] : {std::pair {1.2, false}, std::pair {1.6, true}}) {
        SCOPED_TRACE(now);
        // A new canvas each time, so paint from the first frame cannot show up in the second.
        Canvas canvas = *Canvas::create(Size {300, 120}, 1.0);
        PaintContext ctx {text, theme, 1.0, now};
        tooltip.draw(canvas.scene(), ctx, bounds);
        EXPECT_EQ(canvas.pixel(x, y).a != 0, drawn);
    }
}

// The loop with a root that asks for one timed wake: a backend whose blocking waits end the run and
// whose timed waits return at once.
class WakeBackend final : public detail::LoopBackend {
public:
    int blocking_waits = 0;
    int timed_waits = 0;
    // A timed wait returns at once with no events, while a wait with no timeout counts itself and
    // ends the run. So the blocking count shows how often the loop slept for input.
    std::vector<detail::BackendEvent> wait(std::optional<double> timeout) override
    {
        if (timeout) {
            ++timed_waits;
            return {};
        }
        ++blocking_waits;
        return {detail::BackendQuit {}};
    }
    std::vector<detail::BackendEvent> poll() override { return {}; }
    void present(Canvas&) override { }
    void set_cursor(CursorShape) override { }
    void set_text_input(std::optional<TextInputKind>, std::optional<Rect>) override { }
};

// Its first update asks for a frame 0.02 later. wake_time reports that time only while it is still
// ahead, so after that frame the root wants nothing more.
class WakingRoot final : public RootWidget {
public:
    std::optional<double> wake_at;
    std::vector<double> frames;
    void update(UpdateContext& ctx) override
    {
        frames.push_back(ctx.now);
        if (!wake_at) {
            wake_at = ctx.now + 0.02;
        }
    }
    std::optional<double> wake_time(double now) const override
    {
        return wake_at && *wake_at > now ? wake_at : std::nullopt;
    }
};

TEST(TooltipLoop, AnIdleLoopWakesOnceAtTheRootsWakeTimeThenBlocks)
{
    App app;
    WakingRoot root;
    WakeBackend backend;
    TextRenderer text;
    InProcessClipboard clipboard;
    detail::LoopConfig config;
    config.logical_size = Size {200, 100};
    // A zero frame interval, so only the root's wake time spaces the frames.
    config.frame_interval = 0.0;
    detail::EventLoop loop(app, root, backend, text, clipboard, Theme::default_theme(), config);
    loop.run();
    ASSERT_EQ(root.frames.size(), 2u) << "the first frame and the one at the wake time";
    ASSERT_TRUE(root.wake_at.has_value());
    // The second frame must not come before the time the root asked for.
    EXPECT_GE(root.frames[1], *root.wake_at);
    EXPECT_GE(backend.timed_waits, 1);
    EXPECT_EQ(backend.blocking_waits, 1) << "after the wake the loop sleeps until input";
}

} // namespace
} // namespace vorn_ui
