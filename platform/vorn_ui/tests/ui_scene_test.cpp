/*
 * Renders into CPU canvases and reads pixels back to check Scene geometry, clipping, opacity
 * layers, scaling and text placement. make_canvas clears each canvas to white so unpainted probes
 * read white, expect_probes compares named pixels per channel with a tolerance of 8, and ink_of
 * finds the box of non-background pixels for the text tests. The Canvas tests check creation
 * limits, initial transparency, buffer layout at several sizes, moves and PNG write errors.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "vorn_ui/canvas.h"
#include "vorn_ui/text.h"

namespace vorn_ui {
namespace {

constexpr Color red = Color::rgb(255, 0, 0);
constexpr Color blue = Color::rgb(0, 0, 255);
constexpr Color white = Color::rgb(255, 255, 255);

// scale multiplies the logical size into pixels; all drawing below is given in logical units.
Canvas make_canvas(double width, double height, double scale = 1.0)
{
    auto canvas = Canvas::create(Size {width, height}, scale);
    EXPECT_TRUE(canvas.has_value()) << canvas.error();
    canvas->clear(white);
    return std::move(*canvas);
}

// A named position in physical pixels with the colour expected there.
struct Probe {
    const char* name;
    int x;
    int y;
    Color expected;
};

void expect_probes(Canvas& canvas, std::initializer_list<Probe> probes)
{
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.name);
        // A few levels of slack for anti-aliasing at edges.
        const Color got = canvas.pixel(probe.x, probe.y);
        EXPECT_NEAR(got.r, probe.expected.r, 8);
        EXPECT_NEAR(got.g, probe.expected.g, 8);
        EXPECT_NEAR(got.b, probe.expected.b, 8);
        EXPECT_NEAR(got.a, probe.expected.a, 8);
    }
}

TEST(Scene, RoundedRectangleFillsInsideAndLeavesCornersClear)
{
    // Rects are x0, y0, x1, y1, so this one is 80 by 50 with radius 20. The probe at (11,11) lies
    // one unit in from the corner, well outside the 20 unit arc, so it stays white.
    Canvas canvas = make_canvas(100, 100);
    canvas.scene().fill_rounded_rect(Rect {10, 10, 90, 60}, 20, red);
    expect_probes(canvas,
        {
            {"centre", 50, 35, red},
            {"left edge middle", 11, 35, red},
            {"top edge middle", 50, 11, red},
            {"top-left corner cut by the radius", 11, 11, white},
            {"bottom-right corner cut by the radius", 88, 58, white},
            {"outside below", 50, 70, white},
        });
}

TEST(Scene, OversizedRadiusIsClampedToHalfTheSmallerSide)
{
    Canvas canvas = make_canvas(100, 40);
    // A radius of 500 on a 20 px high bar becomes 10: a pill, still filled along its middle.
    canvas.scene().fill_rounded_rect(Rect {10, 10, 90, 30}, 500, blue);
    // The cap is a half circle of radius 10 centred at (20,20); (12,20) is 8 from that centre and
    // inside, while (10,10) is the bounding corner the cap cuts away.
    expect_probes(canvas,
        {{"middle of the pill", 50, 20, blue}, {"end cap centre", 12, 20, blue},
            {"corner outside the cap", 10, 10, white}});
}

TEST(Scene, ClipRestrictsDrawingUntilPopped)
{
    Canvas canvas = make_canvas(100, 100);
    Scene& scene = canvas.scene();
    // Only the part of the top fill with x below 50 lands; the later fill reaches the right half,
    // showing the clip was removed.
    scene.push_clip(Rect {0, 0, 50, 100});
    scene.fill_rect(Rect {0, 0, 100, 50}, red);
    scene.pop_clip();
    scene.fill_rect(Rect {0, 60, 100, 100}, blue);
    expect_probes(canvas,
        {{"inside clip", 25, 25, red}, {"outside clip", 75, 25, white},
            {"after pop, right half", 75, 80, blue}});
    EXPECT_EQ(scene.depth(), 0u);
}

TEST(Scene, NestedClipsIntersect)
{
    Canvas canvas = make_canvas(100, 100);
    Scene& scene = canvas.scene();
    {
        ClipScope outer(scene, Rect {0, 0, 60, 100});
        ClipScope inner(scene, Rect {40, 0, 100, 100});
        scene.fill_rect(Rect {0, 0, 100, 100}, red);
    }
    expect_probes(
        canvas, {{"in both", 50, 50, red}, {"outer only", 20, 50, white}, {"inner only", 80, 50, white}});
}

TEST(Scene, OpacityLayerBlendsItsContentOnce)
{
    Canvas canvas = make_canvas(100, 100);
    Scene& scene = canvas.scene();
    {
        LayerScope layer(scene, 0.5);
        // Two overlapping opaque fills inside one layer: the overlap must not get darker than the rest.
        scene.fill_rect(Rect {0, 0, 60, 100}, blue);
        scene.fill_rect(Rect {40, 0, 100, 100}, blue);
    }
    // Blue at 0.5 over white gives red at 255 times 0.5, about 128, with blue at 255. If each fill
    // blended on its own, the overlap would take two half-blends and its red would fall near 64;
    // equality shows the layer was composited once.
    const Color single = canvas.pixel(20, 50);
    const Color overlap = canvas.pixel(50, 50);
    EXPECT_NEAR(single.r, 128, 2);
    EXPECT_NEAR(single.b, 255, 1);
    EXPECT_EQ(overlap, single);
}

TEST(Scene, UnbalancedPopsAreIgnored)
{
    Canvas canvas = make_canvas(40, 40);
    Scene& scene = canvas.scene();
    // Pops on an empty stack do nothing, and a pop of the wrong kind leaves the open layer in
    // place, so depth stays 1 until the matching pop_layer.
    scene.pop_clip();
    scene.pop_layer();
    scene.push_layer(0.5);
    scene.pop_clip(); // wrong kind: leaves the layer open
    EXPECT_EQ(scene.depth(), 1u);
    scene.pop_layer();
    EXPECT_EQ(scene.depth(), 0u);
    // Full red here shows no half-opacity layer was left open.
    scene.fill_rect(Rect {0, 0, 40, 40}, red);
    expect_probes(canvas, {{"full opacity after balanced stack", 20, 20, red}});
}

TEST(Scene, DeepNestingBeyondTheLimitStaysBalanced)
{
    Canvas canvas = make_canvas(40, 40);
    Scene& scene = canvas.scene();
    // Pushes and pops 200 clips, and the counts must balance to zero. The probe at x = 30 lies
    // outside the 20 wide clip, so red there shows none remained.
    for (int i = 0; i < 200; ++i) {
        scene.push_clip(Rect {0, 0, 20, 40});
    }
    for (int i = 0; i < 200; ++i) {
        scene.pop_clip();
    }
    EXPECT_EQ(scene.depth(), 0u);
    scene.fill_rect(Rect {0, 0, 40, 40}, red);
    expect_probes(canvas, {{"no clip left behind", 30, 20, red}});
}

TEST(Scene, ScaleTwoDrawsLogicalGeometryAtPhysicalResolution)
{
    // Logical 50 at scale 2 is 100 pixels; the logical rect from 10 to 20 covers physical 20 to
    // 40, so 39 is inside while 41 and 15 are outside.
    Canvas canvas = make_canvas(50, 50, 2.0);
    EXPECT_EQ(canvas.pixel_width(), 100);
    EXPECT_EQ(canvas.pixel_height(), 100);
    canvas.scene().fill_rect(Rect {10, 10, 20, 20}, red);
    expect_probes(canvas,
        {{"logical (15,15) is physical (30,30)", 30, 30, red},
            {"physical (15,15) is logical (7.5,7.5), outside", 15, 15, white},
            {"physical (39,39) still inside", 39, 39, red}, {"physical (41,41) outside", 41, 41, white}});
}

TEST(Scene, LinesAndCirclesLandWhereAsked)
{
    Canvas canvas = make_canvas(100, 100);
    Scene& scene = canvas.scene();
    // The ring of radius 30 and width 2 covers distances of about 29 to 31 from (50,60), so
    // (79,60) at 29 is on it, and (50,75) at 15 lies past the fill of radius 10 but inside the
    // ring.
    scene.line(Point {0, 10}, Point {100, 10}, red, 2.0);
    scene.fill_circle(Point {50, 60}, 10, blue);
    scene.stroke_circle(Point {50, 60}, 30, red, 2.0);
    expect_probes(canvas,
        {{"on the line", 50, 10, red}, {"circle centre", 50, 60, blue},
            {"between circle and ring", 50, 75, white}, {"on the ring", 79, 60, red}});
}

TEST(Canvas, RejectsUnusableSizes)
{
    struct Case {
        const char* name;
        Size size;
        double scale;
    };
    // Each case must make create fail instead of returning a canvas: a non-positive or NaN input,
    // or a width too large for a surface.
    const Case cases[] = {
        {"zero scale", {10, 10}, 0.0},
        {"negative scale", {10, 10}, -1.0},
        {"not a number", {std::nan(""), 10}, 1.0},
        {"larger than any surface", {100000, 10}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Canvas::create(c.size, c.scale).has_value());
    }
}

// Small canvases and window-sized ones (kept in their own page-aligned mapping) must behave the same:
// transparent when made, every pixel up to the last row reachable, and the memory released with them.
TEST(Canvas, StartsTransparentAndKeepsEveryPixelAtAnySize)
{
    struct Case {
        const char* name;
        Size size;
        double scale;
    };
    const Case cases[] = {
        {"small", {64, 48}, 1.0},
        {"window", {1280, 800}, 1.0},
        {"window at scale 2", {1280, 800}, 2.0},
        {"odd width, just over two megabytes", {1023, 513}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = Canvas::create(c.size, c.scale);
        ASSERT_TRUE(made.has_value()) << made.error();
        Canvas canvas = std::move(*made);
        const int w = canvas.pixel_width();
        const int h = canvas.pixel_height();
        // Pixel sizes are the logical size times the scale, rounded up: 1280 by 800 at scale 2
        // gives 2560 by 1600.
        EXPECT_EQ(w, static_cast<int>(std::ceil(c.size.width * c.scale)));
        EXPECT_EQ(h, static_cast<int>(std::ceil(c.size.height * c.scale)));
        // Four bytes per pixel, with rows possibly padded, so the stride is at least w times 4.
        // The odd case takes 1023 times 4 times 513, 2,098,596 bytes, just past 2,097,152.
        EXPECT_GE(canvas.stride(), w * 4);
        const Color clear {0, 0, 0, 0};
        // Corners and the middle are checked for zero alpha before anything is drawn.
        for (const auto& [x, y] : {std::pair {0, 0}, std::pair {w - 1, h - 1}, std::pair {w / 2, h / 2}}) {
            const Color got = canvas.pixel(x, y);
            EXPECT_EQ(got.a, clear.a) << x << "," << y;
        }
        canvas.clear(white);
        // The fill covers the last 4 logical units in each direction, so the last physical pixel
        // turns red while the start of the last row stays white.
        canvas.scene().fill_rect(
            Rect {c.size.width - 4, c.size.height - 4, c.size.width, c.size.height}, red);
        expect_probes(canvas,
            {{"first pixel", 0, 0, white}, {"middle", w / 2, h / 2, white}, {"last pixel", w - 1, h - 1, red},
                {"start of the last row", 0, h - 1, white}});
        // Moving hands the pixels over; the moved-from canvas is destroyed without freeing them twice.
        Canvas moved = std::move(canvas);
        expect_probes(moved, {{"after a move", w - 1, h - 1, red}});
    }
}

TEST(Canvas, WritePngFailsWithAClearMessageForAMissingFolder)
{
    Canvas canvas = make_canvas(10, 10);
    auto written = canvas.write_png("/nonexistent-folder/x.png");
    ASSERT_FALSE(written.has_value());
    // The error must name the path that failed.
    EXPECT_NE(written.error().find("/nonexistent-folder/x.png"), std::string::npos);
}

// Text ink: columns and rows of the canvas where a pixel differs from the background.
struct Ink {
    // Minimums start huge and maximums at -1, so any() stays false until some pixel updates them.
    int min_x = 1 << 30;
    int max_x = -1;
    int min_y = 1 << 30;
    int max_y = -1;
    bool any() const { return max_x >= 0; }
};

Ink ink_of(Canvas& canvas)
{
    Ink ink;
    for (int y = 0; y < canvas.pixel_height(); ++y) {
        for (int x = 0; x < canvas.pixel_width(); ++x) {
            const Color c = canvas.pixel(x, y);
            // A pixel counts as ink when any channel falls below 200, which ignores faint
            // anti-aliased fringes on the white background.
            if (c.r < 200 || c.g < 200 || c.b < 200) {
                ink.min_x = std::min(ink.min_x, x);
                ink.max_x = std::max(ink.max_x, x);
                ink.min_y = std::min(ink.min_y, y);
                ink.max_y = std::max(ink.max_y, y);
            }
        }
    }
    return ink;
}

TEST(SceneText, TextDrawsInsideItsRectangle)
{
    Canvas canvas = make_canvas(300, 60);
    TextRenderer text;
    const Rect box {20, 10, 280, 40};
    const TextStyle style {16};
    const TextMetrics metrics = text.measure("Hello, grid", style);
    // Text is drawn with its top-left at the box origin; the ink must stay within the measured
    // width and height, plus one pixel for anti-aliasing.
    text.draw_text(canvas.scene(), "Hello, grid", style, box.origin(), Color::rgb(0, 0, 0));
    const Ink ink = ink_of(canvas);
    ASSERT_TRUE(ink.any());
    EXPECT_GE(ink.min_x, 20);
    EXPECT_LE(ink.max_x, static_cast<int>(20 + metrics.width) + 1);
    EXPECT_GE(ink.min_y, 10);
    EXPECT_LE(ink.max_y, static_cast<int>(10 + metrics.height) + 1);
}

TEST(SceneText, ElidedTextStaysWithinItsWidth)
{
    Canvas canvas = make_canvas(400, 40);
    TextRenderer text;
    const std::string long_text = "A very long table name that cannot possibly fit in the column";
    // Elide mode must keep the drawn text within 120 units of x = 10.
    text.draw_text_within(
        canvas.scene(), long_text, TextStyle {14}, Point {10, 10}, 120, Color::rgb(0, 0, 0), TextWrap::Elide);
    const Ink ink = ink_of(canvas);
    ASSERT_TRUE(ink.any());
    EXPECT_GE(ink.min_x, 10);
    EXPECT_LE(ink.max_x, 10 + 120);
    // Unelided, the same text would run far past the limit.
    EXPECT_GT(text.measure(long_text, TextStyle {14}).width, 300);
}

TEST(SceneText, WrappedTextTakesSeveralLinesWithinItsWidth)
{
    Canvas canvas = make_canvas(200, 200);
    TextRenderer text;
    // With no wrap mode given, a width of 100 is expected to break this text into at least two
    // lines, none of them reaching past x = 110.
    const TextMetrics metrics = text.draw_text_within(canvas.scene(),
        "DELETE FROM tracks WHERE unit_price > 1", TextStyle {12}, Point {10, 10}, 100, Color::rgb(0, 0, 0));
    EXPECT_GE(metrics.line_count, 2);
    const Ink ink = ink_of(canvas);
    ASSERT_TRUE(ink.any());
    EXPECT_LE(ink.max_x, 10 + 100);
}

} // namespace
} // namespace vorn_ui
