/*
 * Drives EventLoop against a scripted fake backend and an instrumented root widget, counting
 * frames, waits, layouts and dispatched events to pin down when the loop draws and when it blocks.
 * LoopFixture owns the App, root, backend, text renderer and clipboard, and make_loop wires them
 * into a fresh loop for each test; those members outlive every loop built from them. Scripted
 * batches are consumed by blocking waits, and an exhausted script answers with a quit, so each
 * run() ends after the last batch. Later tests send semantic actions and line-based automation
 * commands through the same loop.
 */
#include <deque>

#include <gtest/gtest.h>

#include "event_loop.h"

namespace vorn_ui::detail {
namespace {

using nlohmann::json;

// A backend that plays a script: each blocking wait takes the next batch of events, and an empty
// script closes the window. Timed waits (frame pacing) and polls return nothing.
class ScriptedBackend final : public LoopBackend {
public:
    // Batches are handed out front first, one per blocking wait; tests push them before calling
    // run().
    std::deque<std::vector<BackendEvent>> script;
    // The two wait kinds are counted separately, so tests can tell a loop that slept until input
    // from one that kept pacing frames with timeouts.
    int blocking_waits = 0;
    int timed_waits = 0;
    int presents = 0;
    // Last values the loop pushed to the backend, read back to check cursor and text-input
    // tracking.
    CursorShape cursor = CursorShape::Default;
    std::optional<TextInputKind> text_input;

    std::vector<BackendEvent> wait(std::optional<double> timeout) override
    {
        // A timed wait consumes no script, so frame pacing can never swallow a batch meant for a
        // later blocking wait.
        if (timeout) {
            ++timed_waits;
            return {};
        }
        ++blocking_waits;
        // Running out of script turns into a quit, which is what ends run() in every test that
        // calls it.
        if (script.empty()) {
            return {BackendQuit {}};
        }
        auto batch = std::move(script.front());
        script.pop_front();
        return batch;
    }
    std::vector<BackendEvent> poll() override { return {}; }
    void present(Canvas&) override { ++presents; }
    void set_cursor(CursorShape shape) override { cursor = shape; }
    void set_text_input(std::optional<TextInputKind> kind, std::optional<Rect>) override
    {
        text_input = kind;
    }
};

// Accessibility child that accepts only Increment and counts what it accepts, so tests can see
// which semantic actions were routed to it rather than to the root.
class Child final : public Widget {
public:
    int actions = 0;
    std::optional<a11y::AccessNode> accessibility() const override
    {
        auto node = a11y::AccessNode::make(a11y::Role::Splitter, "child", "Child");
        node.actions = {a11y::ActionKind::Increment};
        return node;
    }
    bool perform_action(a11y::ActionKind kind, const std::optional<std::string>&) override
    {
        if (kind != a11y::ActionKind::Increment) {
            return false;
        }
        ++actions;
        return true;
    }
};

// Root widget that records every callback the loop makes, with knobs that make it request extra
// frames or one layout rebuild.
class CountingRoot final : public RootWidget {
public:
    // Number of further frames to ask for; each frame_requested call spends one, so a value of 5
    // yields five extra frames after the first.
    int frames_to_request = 0;
    int updates = 0;
    int draws = 0;
    int layouts_built = 0;
    bool change_layout_once = false;
    std::vector<Event> events;
    std::vector<std::string> semantic;
    Child child;
    bool focus = false;

    void update(UpdateContext&) override { ++updates; }
    bool frame_requested() override
    {
        if (frames_to_request > 0) {
            --frames_to_request;
            return true;
        }
        return false;
    }
    NodeId build_layout(LayoutTree& tree, std::optional<NodeId> parent) override
    {
        ++layouts_built;
        return Widget::build_layout(tree, parent);
    }
    // Returns true at most once per setting of change_layout_once, because exchange clears the
    // flag while reading it.
    bool layout_changed() override { return std::exchange(change_layout_once, false); }
    void draw(Scene&, PaintContext&) override { ++draws; }
    // Every event is recorded and reported handled, so tests can count and inspect what the loop
    // dispatched.
    EventResult handle_event(const Event& event, EventContext&) override
    {
        events.push_back(event);
        return EventResult::Handled;
    }
    std::optional<CursorShape> cursor_shape(Point p) const override
    {
        // Points right of x = 100 ask for the row-resize cursor; elsewhere the root leaves the
        // choice to the loop.
        return p.x > 100 ? std::optional(CursorShape::RowResize) : std::nullopt;
    }
    std::vector<Widget*> children() override { return {&child}; }
    // The root's node has one child, the Run button; the automation tree test expects Child's node
    // after it, at index 1.
    std::optional<a11y::AccessNode> accessibility() const override
    {
        auto node = a11y::AccessNode::make(a11y::Role::Group, "root", "Root");
        auto run = a11y::AccessNode::make(a11y::Role::Button, "root.run", "Run");
        run.actions = {a11y::ActionKind::Default};
        return std::move(node).with_children({run});
    }
    // Records each id that reaches the root and accepts only its own button, so an unknown id
    // comes back refused.
    bool perform_semantic_action(const a11y::SemanticAction& action) override
    {
        semantic.push_back(action.id);
        return action.id == "root.run";
    }
    bool has_text_focus() const override { return focus; }
    // Always reports the code kind; whether the backend sees it depends on has_text_focus.
    std::optional<TextInputKind> text_input_kind() const override { return TextInputKind::Code; }
    std::optional<json> automation_state() const override { return json {{"updates", updates}}; }
};

struct LoopFixture : ::testing::Test {
    App app;
    CountingRoot root;
    ScriptedBackend backend;
    TextRenderer text;
    InProcessClipboard clipboard;

    // Each call builds a new loop over the same fixture objects, so counters on root and backend
    // keep accumulating across loops within one test.
    EventLoop make_loop()
    {
        LoopConfig config;
        config.logical_size = Size {320, 200};
        config.frame_interval = 0.0;
        return EventLoop(app, root, backend, text, clipboard, Theme::default_theme(), config);
    }
};

// With an empty script, one frame is drawn, then the single blocking wait returns quit. No timed
// wait happens because the root never asks for another frame.
TEST_F(LoopFixture, IdleRootGetsOneFrameThenTheLoopBlocks)
{
    EventLoop loop = make_loop();
    loop.run();
    EXPECT_EQ(loop.frames_drawn(), 1u);
    EXPECT_EQ(root.updates, 1);
    EXPECT_EQ(backend.blocking_waits, 1);
    EXPECT_EQ(backend.timed_waits, 0);
}

// One initial frame plus five requested ones gives 6 updates, draws and presents, and only after
// the sixth does the loop block.
TEST_F(LoopFixture, RootRequestingFramesGetsThemUntilItStops)
{
    root.frames_to_request = 5;
    EventLoop loop = make_loop();
    loop.run();
    EXPECT_EQ(loop.frames_drawn(), 6u);
    EXPECT_EQ(root.updates, 6);
    EXPECT_EQ(root.draws, 6);
    EXPECT_EQ(backend.presents, 6);
    EXPECT_EQ(backend.blocking_waits, 1);
}

// Three batches give three frames after the first, 4 in all, and the fourth blocking wait finds
// the script empty and quits. The key and text events share a batch, so the root sees 3 events but
// only one frame for them. The move to x = 150 selects RowResize.
TEST_F(LoopFixture, InputAndWakeUpsEachCauseAFrame)
{
    backend.script.push_back({Event {PointerMoveEvent {{150, 20}, {}}}});
    backend.script.push_back({BackendWake {}});
    backend.script.push_back({Event {KeyEvent {Key::Enter, "", {}, false}}, Event {TextInputEvent {"x"}}});
    EventLoop loop = make_loop();
    loop.run();
    EXPECT_EQ(loop.frames_drawn(), 4u);
    ASSERT_EQ(root.events.size(), 3u);
    EXPECT_EQ(backend.cursor, CursorShape::RowResize);
    EXPECT_EQ(backend.blocking_waits, 4);
}

// The wakes cause frames but no rebuild. At scale 2.0 the 400 by 300 resize gives an 800 pixel
// wide canvas, while the root's bounds stay in logical units.
TEST_F(LoopFixture, LayoutTreeIsRebuiltOnlyWhenAskedOrResized)
{
    backend.script.push_back({BackendWake {}});
    backend.script.push_back({BackendResize {Size {400, 300}, 2.0}});
    backend.script.push_back({BackendWake {}});
    EventLoop loop = make_loop();
    loop.run();
    EXPECT_EQ(root.layouts_built, 2); // first frame and the resize
    ASSERT_NE(loop.canvas(), nullptr);
    EXPECT_EQ(loop.canvas()->pixel_width(), 800);
    EXPECT_EQ(root.bounds(), (Rect {0, 0, 400, 300}));

    EventLoop again = make_loop();
    again.render_frame();
    EXPECT_EQ(root.layouts_built, 3); // a new loop builds its own tree
    root.change_layout_once = true;
    again.render_frame();
    EXPECT_EQ(root.layouts_built, 4); // the root asked for a rebuild
    again.render_frame();
    EXPECT_EQ(root.layouts_built, 4);
}

TEST_F(LoopFixture, CloseHandlerCanKeepTheWindowOpen)
{
    int asked = 0;
    backend.script.push_back({BackendQuit {}});
    EventLoop loop = make_loop();
    // The handler returns ++asked > 1, so the scripted quit makes asked 1 and is refused, and the
    // empty script's quit makes it 2 and closes.
    loop.set_close_handler([&asked](RootWidget&) { return ++asked > 1; });
    loop.run();
    EXPECT_EQ(asked, 2); // first refused, the script's end asks again and is accepted
}

// Text input is pushed to the backend on each rendered frame and follows has_text_focus: Code
// while focused, nothing once focus is dropped.
TEST_F(LoopFixture, TextInputFollowsTheRootsFocus)
{
    root.focus = true;
    EventLoop loop = make_loop();
    loop.render_frame();
    EXPECT_EQ(backend.text_input, TextInputKind::Code);
    root.focus = false;
    loop.render_frame();
    EXPECT_FALSE(backend.text_input.has_value());
}

// A frame is rendered first so the loop has the accessibility nodes. Child's counter ends at 2,
// from the Increment case and the key action aimed at it; Child's perform_action refuses
// Decrement.
TEST_F(LoopFixture, SemanticActionsReachTheWidgetOwningTheNode)
{
    EventLoop loop = make_loop();
    loop.render_frame();
    struct Case {
        const char* name;
        a11y::SemanticAction action;
        std::optional<std::string> target;
        bool performed;
    };
    const Case cases[] = {
        {"root's own node", {"root.run", a11y::ActionKind::Default, {}}, {}, true},
        {"child node, accessibility action it supports", {"child", a11y::ActionKind::Increment, {}}, {},
            true},
        {"child node, kind it does not support", {"child", a11y::ActionKind::Decrement, {}}, {}, false},
        {"key action aimed at the child", {"vorn.key-action:increment", a11y::ActionKind::Default, {}},
            "child", true},
        {"unknown id goes to the root, which refuses", {"nowhere", a11y::ActionKind::Default, {}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loop.perform(c.action, c.target), c.performed);
    }
    EXPECT_EQ(root.child.actions, 2);
}

TEST_F(LoopFixture, AutomationCommandsAnswerThroughTheLoop)
{
    EventLoop loop = make_loop();
    loop.render_frame();
    // Returns the JSON reply, recording a failure and yielding null when dispatch answers with
    // anything else, such as a frame step.
    auto reply = [&loop](const std::string& line) {
        auto answer = automation::dispatch_line(line, loop);
        EXPECT_TRUE(std::holds_alternative<json>(answer)) << line;
        return std::holds_alternative<json>(answer) ? std::get<json>(answer) : json();
    };

    // The seq member is echoed back. The window node wraps the root, whose children are its Run
    // button at index 0 and Child's node at index 1.
    json tree = reply(R"({"cmd":"tree","seq":7})");
    EXPECT_EQ(tree["ok"], true);
    EXPECT_EQ(tree["seq"], 7);
    EXPECT_EQ(tree["tree"]["role"], "window");
    EXPECT_EQ(tree["tree"]["children"][0]["id"], "root");
    EXPECT_EQ(tree["tree"]["children"][0]["children"][1]["id"], "child");

    EXPECT_EQ(reply(R"({"cmd":"action","id":"root.run"})")["performed"], true);
    EXPECT_EQ(reply(R"({"cmd":"action","id":"root.run","kind":"explode"})")["ok"], false);
    // A click is expected to reach the root as three events with the press in the middle, carrying
    // the given position and button.
    EXPECT_EQ(reply(R"({"cmd":"pointer","event":"click","x":150,"y":20,"button":"secondary"})")["ok"], true);
    ASSERT_EQ(root.events.size(), 3u);
    const auto& press = std::get<PointerPressEvent>(root.events[1]);
    EXPECT_EQ(press.button, PointerButton::Secondary);
    EXPECT_EQ(press.position, (Point {150, 20}));
    // Shift with N is expected to read as the character n, with both modifiers kept.
    EXPECT_EQ(reply(R"({"cmd":"key","key":"N","modifiers":["control","shift"]})")["ok"], true);
    const auto& key = std::get<KeyEvent>(root.events.back());
    EXPECT_TRUE(key.is_character("n"));
    EXPECT_TRUE(key.modifiers.control && key.modifiers.shift);
    EXPECT_EQ(reply(R"({"cmd":"wheel","x":1,"y":2,"dy":-3,"unit":"pixels"})")["ok"], true);
    EXPECT_EQ(std::get<WheelEvent>(root.events.back()).unit, WheelUnit::Pixels);
    // Updates is 1 because only the single render_frame above ran an update; none of the
    // dispatched commands did.
    EXPECT_EQ(reply(R"({"cmd":"state"})")["state"]["updates"], 1);

    struct Bad {
        const char* name;
        const char* line;
        const char* error_part;
    };
    // Each bad line must give ok false and an error containing the listed phrase, from malformed
    // JSON down to values a known command refuses, such as frames 0.
    const Bad bad[] = {
        {"not JSON", "{nope", "not valid JSON"},
        {"not an object", "[1,2]", "must be a JSON object"},
        {"no cmd", R"({"x":1})", "needs \"cmd\""},
        {"unknown cmd", R"({"cmd":"launch-missiles"})", "unknown command"},
        {"missing member", R"({"cmd":"pointer","event":"move","x":1})", "bad request"},
        {"ill-typed member", R"({"cmd":"text","text":5})", "bad request"},
        {"bad modifier", R"({"cmd":"key","key":"a","modifiers":["hyper"]})", "unknown modifier"},
        {"bad unit", R"({"cmd":"wheel","x":1,"y":1,"unit":"furlongs"})", "unknown wheel unit"},
        {"bad key", R"({"cmd":"key","key":"NotAKeyName"})", "unknown key"},
        {"too many frames", R"({"cmd":"step","frames":0})", "frames must be"},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        json answer = reply(c.line);
        EXPECT_EQ(answer["ok"], false);
        EXPECT_NE(answer["error"].get<std::string>().find(c.error_part), std::string::npos) << answer.dump();
    }
    // A valid step is answered not with JSON but with a StepFrames request for the loop to act on.
    EXPECT_TRUE(std::holds_alternative<automation::StepFrames>(
        automation::dispatch_line(R"({"cmd":"step","frames":3})", loop)));
}

TEST_F(LoopFixture, RegisteredCommandsPlugIntoTheDispatch)
{
    // register_command adds a handler to the dispatch, which passes it the request and the host,
    // here the loop. With n 41 the reply counts 42, and the dispatcher adds ok and echoes the
    // string seq.
    automation::register_command(
        "echo-count", [](const json& request, automation::Host& host) -> automation::Reply {
            return json {
                {"count", request.at("n").get<int>() + 1}, {"type", std::string(host.root().type_name())}};
        });
    EventLoop loop = make_loop();
    auto answer = std::get<json>(automation::dispatch_line(R"({"cmd":"echo-count","n":41,"seq":"a"})", loop));
    EXPECT_EQ(answer["count"], 42);
    EXPECT_EQ(answer["seq"], "a");
    EXPECT_EQ(answer["ok"], true);
}

} // namespace
} // namespace vorn_ui::detail
