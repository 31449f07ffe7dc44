/*
 * Tests a set of small widgets: the status bubble's timed fade and hover hold, the size and
 * drawing of its pill, the flap state's reveal and slide fractions, the context menu's keyboard,
 * pointer, placement and semantic actions, the empty state's action button, and button painting.
 * Several tests are tables replayed in order on one object, so earlier steps set the state that
 * later steps check. MenuFixture builds a three-item menu whose middle item is disabled and has no
 * id. Its send routes each event through an EventContext built from the fixture's renderer, theme
 * and clipboard.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vorn_ui/canvas.h"
#include "vorn_ui/widgets/button.h"
#include "vorn_ui/widgets/context_menu.h"
#include "vorn_ui/widgets/empty_state.h"
#include "vorn_ui/widgets/flap_state.h"
#include "vorn_ui/widgets/status_bubble.h"

namespace vorn_ui {
namespace {

TEST(StatusBubble, FadesAfterItsDurationUnlessHovered)
{
    struct Step {
        const char* what;
        double now;
        int action; // 0 none, 1 poke, 2 hover on, 3 hover off
        double alpha;
        bool needs_frame;
    };
    const double d = 1.9;
    const double f = StatusBubble::fade_seconds;
    // With d = 1.9, the bubble stays at alpha 1 until 10 + 1.9 and then fades. It is at 0.5
    // halfway through fade_seconds and at 0, needing no more frames, at the end.
    const Step steps[] = {
        {"hidden before the first poke", 0.0, 0, 0.0, false},
        {"poked", 10.0, 1, 1.0, true},
        {"still fully visible at the end of its duration", 10.0 + d, 0, 1.0, true},
        {"half faded", 10.0 + d + f / 2.0, 0, 0.5, true},
        {"gone", 10.0 + d + f, 0, 0.0, false},
        {"poked again", 20.0, 1, 1.0, true},
        {"hovered holds it without frames", 21.0, 2, 1.0, false},
        {"long after, still held", 60.0, 0, 1.0, false},
        {"leaving restarts the period", 60.0, 3, 1.0, true},
        {"a full duration after leaving", 60.0 + d, 0, 1.0, true},
        {"faded after leaving", 60.0 + d + f, 0, 0.0, false},
        {"hovering a faded bubble keeps it hidden", 70.0, 2, 0.0, false},
        {"and leaving it too", 71.0, 3, 0.0, false},
    };
    // One bubble runs through every step, so each step depends on the ones before it.
    StatusBubble bubble(d);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.action == 1) {
            bubble.poke(step.now);
        } else if (step.action == 2) {
            bubble.set_hover(true, step.now);
        } else if (step.action == 3) {
            bubble.set_hover(false, step.now);
        }
        // The table expects frames only while the bubble is visible and not hovered; a hidden or
        // hovered bubble needs none.
        EXPECT_NEAR(bubble.alpha(step.now), step.alpha, 1e-9);
        EXPECT_EQ(bubble.needs_frame(step.now), step.needs_frame);
    }
}

TEST(StatusBubble, PinnedFromTheStartShowsWithoutFrames)
{
    StatusBubble bubble(1.9);
    bubble.poke(0.0);
    // Hovering from the moment of the poke holds alpha at 1 even at t = 100, with no frames.
    bubble.set_hover(true, 0.0);
    EXPECT_EQ(bubble.alpha(100.0), 1.0);
    EXPECT_FALSE(bubble.needs_frame(100.0));
    // A NaN duration is taken as 0, so the fade starts at the poke and alpha reaches 0 after
    // fade_seconds.
    StatusBubble odd(std::numeric_limits<double>::quiet_NaN());
    odd.poke(1.0);
    EXPECT_EQ(odd.duration(), 0.0);
    EXPECT_EQ(odd.alpha(1.0 + StatusBubble::fade_seconds), 0.0);
}

TEST(StatusBubble, PillFitsItsTextAndDraws)
{
    TextRenderer text;
    const Size small = pill_size(text, "ready", 11.5);
    const Size large = pill_size(text, "Sample  ·  SQLite  ·  7 tables  ·  ready", 11.5);
    EXPECT_GT(large.width, small.width);
    // The pill's height is the line height plus 12, and its width the measured text width plus 24.
    EXPECT_NEAR(small.height, text.line_height(TextStyle {11.5}) + 12.0, 1e-9);
    EXPECT_NEAR(small.width, text.measure("ready", TextStyle {11.5}).width + 24.0, 1e-9);
    Canvas canvas = *Canvas::create(Size {200, 40}, 1.0);
    const Theme theme = Theme::default_theme();
    draw_pill(canvas.scene(), text, theme, Rect {10, 5, 10 + large.width, 5 + large.height}, "x", 11.5);
    // A point inside the pill, which is drawn from x = 10, shows the panel ground. At x = 5, left
    // of the pill, nothing is drawn, so alpha stays 0.
    EXPECT_EQ(canvas.pixel(30, 20), theme.colors.panel_ground);
    EXPECT_EQ(canvas.pixel(5, 20).a, 0);
}

TEST(FlapState, RevealAndSlideFractions)
{
    struct Case {
        double progress;
        double reveal;
        double slide;
    };
    // Progress is clamped to 0..1, with NaN counting as 0 and infinity as 1. At 0.5, slide is
    // already 0.875 while reveal is 0.5.
    const Case cases[] = {
        {0.0, 0.0, 0.0},
        {1.0, 1.0, 1.0},
        {0.5, 0.5, 0.875},
        {-0.3, 0.0, 0.0},
        {1.7, 1.0, 1.0},
        {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0},
        {std::numeric_limits<double>::infinity(), 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        const nav_split::FlapState flap {c.progress};
        EXPECT_DOUBLE_EQ(flap.reveal(), c.reveal);
        EXPECT_DOUBLE_EQ(flap.slide(), c.slide);
    }
    // Sliding never runs behind revealing.
    for (double p = 0.0; p <= 1.0; p += 0.05) {
        const nav_split::FlapState flap {p};
        EXPECT_GE(flap.slide(), flap.reveal() - 1e-12);
    }
}

struct MenuFixture : ::testing::Test {
    TextRenderer text;
    Theme theme = Theme::default_theme();
    InProcessClipboard clipboard;
    // The menu id also names items that have no id of their own, as "demo.panel-resize-menu:1".
    ContextMenu menu {"demo.panel-resize-menu"};

    MenuFixture()
    {
        // push returns the menu, so calls chain. The middle item has an empty id, and false marks
        // it disabled.
        menu.push("Increase panel height", "demo.increase-panel-height")
            .push("Disabled", "", false)
            .push("Reset automatic panel height", "demo.reset-panel-height");
    }
    EventResult send(const Event& event)
    {
        EventContext ctx {text, theme, clipboard};
        return menu.handle_event(event, ctx);
    }
    EventResult key(Key k, std::string ch = {}) { return send(KeyEvent {k, std::move(ch), {}, false}); }
};

TEST_F(MenuFixture, KeyboardNavigationSkipsDisabledItemsAndChooses)
{
    EXPECT_EQ(key(Key::Down), EventResult::Ignored); // closed menus take nothing
    menu.open_anchored(Rect {100, 100, 400, 110}, Rect {0, 0, 800, 600});
    // This puts focus on item 0.
    menu.focus_first_action();
    struct Step {
        Key key;
        std::optional<std::size_t> focused;
    };
    // Down from 0 skips disabled item 1 and lands on 2; Down from 2 wraps to 0, and Up from 0
    // wraps to 2. Home and End land on the first and last enabled items.
    const Step steps[] = {{Key::Down, 2}, {Key::Down, 0}, {Key::Up, 2}, {Key::Home, 0}, {Key::End, 2}};
    for (const Step& step : steps) {
        EXPECT_EQ(key(step.key), EventResult::Handled);
        EXPECT_EQ(menu.focused_item(), step.focused);
    }
    // Enter chooses the focused item, 2, and closes the menu.
    key(Key::Enter);
    EXPECT_FALSE(menu.is_open());
    // take_chosen clears the choice, so a second read returns nothing.
    EXPECT_EQ(menu.take_chosen(), 2u);
    EXPECT_EQ(menu.take_chosen(), std::nullopt);
    menu.open_anchored(Rect {100, 100, 400, 110}, Rect {0, 0, 800, 600});
    menu.focus_first_action();
    // A space key chooses the focused item just as Enter does.
    key(Key::Character, " ");
    EXPECT_EQ(menu.take_chosen(), 0u);
}

TEST_F(MenuFixture, EscapeAndOutsidePressDismissWithoutChoice)
{
    struct Case {
        const char* name;
        Event event;
    };
    const Case cases[] = {
        {"escape", KeyEvent {Key::Escape, {}, {}, false}},
        {"outside press", PointerPressEvent {Point {5, 5}, PointerButton::Primary, 1, {}}},
        {"outside secondary press", PointerPressEvent {Point {700, 500}, PointerButton::Secondary, 1, {}}},
    };
    // Each case reopens the menu, since the previous case closed it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        menu.open_anchored(Rect {100, 100, 400, 110}, Rect {0, 0, 800, 600});
        // Dismissing events return Handled rather than passing on, including a secondary press far
        // outside the menu.
        EXPECT_EQ(send(c.event), EventResult::Handled);
        EXPECT_FALSE(menu.is_open());
        EXPECT_TRUE(menu.take_dismissed());
        EXPECT_EQ(menu.take_chosen(), std::nullopt);
        // A closed menu has no accessibility node.
        EXPECT_FALSE(menu.accessibility());
    }
}

TEST_F(MenuFixture, PlacementPointerAndSemanticActions)
{
    menu.open_anchored(Rect {100, 100, 400, 110}, Rect {0, 0, 800, 600});
    // The anchor's bottom is at 110, so the menu opens 2 px below it, at 112.
    EXPECT_DOUBLE_EQ(menu.rect().y0, 112.0);
    EXPECT_DOUBLE_EQ(menu.rect().height(), 3 * ContextMenu::item_height + 2 * ContextMenu::vertical_padding);
    // No room below: above the anchor. Too far right: pulled inside the bounds.
    menu.reanchor(Rect {700, 560, 790, 570}, Rect {0, 0, 800, 600});
    // The anchor's top at 560 leaves too little room below within 600, so the menu ends 2 px above
    // it, at 558.
    EXPECT_DOUBLE_EQ(menu.rect().y1, 558.0);
    EXPECT_LE(menu.rect().x1, 800.0);
    // Index 3 is past the three items, so its rect is empty.
    EXPECT_TRUE(menu.item_rect(3).is_empty());
    // Pointer: hovering focuses, pressing an item chooses it, a disabled item is not chosen.
    const Rect disabled = menu.item_rect(1);
    // Pressing the disabled item neither chooses it nor closes the menu.
    send(PointerPressEvent {disabled.center(), PointerButton::Primary, 1, {}});
    EXPECT_TRUE(menu.is_open());
    const Rect first = menu.item_rect(0);
    send(PointerMoveEvent {first.center(), {}});
    EXPECT_EQ(menu.focused_item(), 0u);
    send(PointerPressEvent {first.center(), PointerButton::Primary, 1, {}});
    EXPECT_EQ(menu.take_chosen(), 0u);
    // Semantic actions click items by id, only with the default kind.
    EXPECT_FALSE(menu.perform_semantic_action({"demo.reset-panel-height", a11y::ActionKind::Focus, {}}));
    EXPECT_TRUE(menu.perform_semantic_action({"demo.reset-panel-height", a11y::ActionKind::Default, {}}));
    EXPECT_EQ(menu.take_chosen(), 2u);
    // The disabled item's generated id accepts no action, matching its empty action list.
    EXPECT_FALSE(menu.perform_semantic_action({"demo.panel-resize-menu:1", a11y::ActionKind::Default, {}}));
    // Index 7 is out of range for three items.
    EXPECT_FALSE(menu.click_item(7));
    // The menu is reopened because a closed menu gives no accessibility node.
    menu.open_anchored(Rect {100, 100, 400, 110}, Rect {0, 0, 800, 600});
    const auto node = menu.accessibility();
    ASSERT_TRUE(node);
    ASSERT_EQ(node->children.size(), 3u);
    EXPECT_EQ(node->children[0].id, "demo.increase-panel-height");
    // An item without an id is named by the menu id, a colon and its index.
    EXPECT_EQ(node->children[1].id, "demo.panel-resize-menu:1");
    EXPECT_TRUE(node->children[1].actions.empty());
}

TEST(EmptyState, ReportsItsActionFromPointerAndSemanticAction)
{
    TextRenderer text;
    Theme theme = Theme::default_theme();
    InProcessClipboard clipboard;
    EmptyState empty("No notebook yet", "Create a notebook to begin.", "New notebook", "demo.new-notebook");
    empty.set_rect(Rect {0, 0, 600, 400});
    Canvas canvas = *Canvas::create(Size {600, 400}, 1.0);
    PaintContext paint {text, theme};
    empty.draw(canvas.scene(), paint);
    const Rect button = empty.action_rect();
    ASSERT_FALSE(button.is_empty());
    // The button is centred horizontally in the 600 px wide rect.
    EXPECT_NEAR(button.center().x, 300.0, 1e-9);
    // Three pixels in from the button's left edge, at its middle height, the accent fill shows.
    EXPECT_EQ(canvas.pixel(static_cast<int>(button.x0 + 3), static_cast<int>(button.center().y)),
        theme.colors.accent);
    EventContext ctx {text, theme, clipboard};
    // A press elsewhere, or a press that is released elsewhere, does not fire.
    EXPECT_EQ(empty.handle_event(PointerPressEvent {Point {5, 5}, PointerButton::Primary, 1, {}}, ctx),
        EventResult::Ignored);
    // Pressing the button and releasing outside it cancels the action.
    empty.handle_event(PointerPressEvent {button.center(), PointerButton::Primary, 1, {}}, ctx);
    empty.handle_event(PointerReleaseEvent {Point {5, 5}, PointerButton::Primary, {}}, ctx);
    EXPECT_FALSE(empty.take_action_fired());
    empty.handle_event(PointerPressEvent {button.center(), PointerButton::Primary, 1, {}}, ctx);
    empty.handle_event(PointerReleaseEvent {button.center(), PointerButton::Primary, {}}, ctx);
    // take_action_fired reads the flag and clears it.
    EXPECT_TRUE(empty.take_action_fired());
    EXPECT_FALSE(empty.take_action_fired());
    // A Focus action on the button's id fires the action. SetValue and unknown ids are refused.
    EXPECT_TRUE(empty.perform_semantic_action({"demo.new-notebook", a11y::ActionKind::Focus, {}}));
    EXPECT_TRUE(empty.take_action_fired());
    EXPECT_FALSE(empty.perform_semantic_action({"demo.new-notebook", a11y::ActionKind::SetValue, "x"}));
    EXPECT_FALSE(empty.perform_semantic_action({"demo.other", a11y::ActionKind::Default, {}}));
    const auto node = empty.accessibility();
    ASSERT_TRUE(node);
    // The node's label is the title, and its one child carries the action.
    EXPECT_EQ(node->label, "No notebook yet");
    ASSERT_EQ(node->children.size(), 1u);
    EXPECT_EQ(node->children[0].id, "demo.new-notebook");
}

TEST(Button, PaintsVariantsAndHover)
{
    TextRenderer text;
    const Theme theme = Theme::default_theme();
    struct Case {
        ButtonVariant variant;
        Hover hover;
        Color fill;
    };
    // Pixel (6,16) is near the left edge at mid-height of the 100 by 32 button, where the fill
    // shows.
    const Case cases[] = {
        {ButtonVariant::Emphasised, Hover::No, theme.colors.accent},
        {ButtonVariant::Emphasised, Hover::Yes, theme.colors.accent_hover},
        {ButtonVariant::Normal, Hover::No, theme.colors.card_ground},
    };
    for (const Case& c : cases) {
        Canvas canvas = *Canvas::create(Size {100, 40}, 1.0);
        Button::paint(canvas.scene(), text, theme, Rect {0, 0, 100, 32}, "Run", c.variant, c.hover);
        EXPECT_EQ(canvas.pixel(6, 16), c.fill);
    }
    // A hovered normal button differs from one at rest.
    Canvas rest = *Canvas::create(Size {100, 40}, 1.0);
    Canvas hovered = *Canvas::create(Size {100, 40}, 1.0);
    Button::paint(rest.scene(), text, theme, Rect {0, 0, 100, 32}, "Cancel");
    Button::paint(
        hovered.scene(), text, theme, Rect {0, 0, 100, 32}, "Cancel", ButtonVariant::Normal, Hover::Yes);
    // Both canvases are sampled at the same pixel.
    EXPECT_NE(rest.pixel(6, 16), hovered.pixel(6, 16));
}

} // namespace
} // namespace vorn_ui
