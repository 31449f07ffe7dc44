// The command palette in a window: opening and closing, searching every provider, choosing a result,
// answering its parameter or confirmation, and following the invocation to its outcome.

#include <gtest/gtest.h>

#include "palette_fixture.h"

namespace vorn_ui::test {
namespace {

using vorn_actions::InvocationOutcome;
using Stage = CommandPalette::Stage;

// Passed with the character "k" as the shortcut that opens the palette and, while it is open,
// closes it again.
constexpr Modifiers control {false, true, false, false};
// Default-built id given to the canned outcomes below; no assertion compares against it, since the
// id checks use the ids recorded in root.executed.
constexpr vorn_actions::InvocationId any_id {};

// Window fixture with two providers registered in the order database, files; that order decides
// the grouping the first test asserts.
class PaletteFlow : public PaletteWindow {
protected:
    std::shared_ptr<TestProvider> database;
    std::shared_ptr<TestProvider> files;

    // The base SetUp runs first so that root and the loop exist before the providers are attached
    // to root.
    void SetUp() override
    {
        PaletteWindow::SetUp();
        // The second entry's rename operation takes a value parameter whose default is the entry's
        // own title, which the first test expects to see prefilled.
        database = std::make_shared<TestProvider>("Database",
            std::vector<TestEntry> {
                {"orders", "public · Table", "relation/orders", operation_spec("browse", "Browse rows")},
                {"Sample connection", "SQLite", "connection:1",
                    operation_spec("rename", "Rename")
                        .with_value_parameter("Connection name", "Sample connection")},
            });
        // This entry has no subtitle, and its title also contains "conn" in another case, so the
        // query "conn" matches one result in each provider.
        files = std::make_shared<TestProvider>("Files",
            std::vector<TestEntry> {
                {"Connection notes", std::nullopt, "file:notes", operation_spec("open", "Open")}});
        root.providers = {database, files};
    }

    // Tests that call this next assert the Results stage, so one frame after the shortcut is
    // enough for the palette to open.
    void open_palette()
    {
        loop->deliver(KeyEvent {Key::Character, "k", control, false});
        frame();
    }

    // Draws frames until the palette stops showing a running invocation (at most a few).
    void settle()
    {
        // The cap of six frames makes a run that never finishes fail the caller's next stage
        // assertion instead of looping forever.
        for (int i = 0; i < 6 && palette().stage() == Stage::Running; ++i) {
            frame();
        }
    }

    // Opens the palette over a single provider holding `spec` and chooses its one result.
    void choose_only(vorn_actions::ActionSpec spec)
    {
        // Replaces the database entries with a single result whose resource id is "res"; the
        // document test later finds that id as the journal's "resource" attribute.
        database->refill({TestEntry {"Target", std::nullopt, "res", std::move(spec)}});
        // The files provider is dropped so that "target" matches exactly one result, and Enter
        // chooses it at index 0.
        root.providers = {database};
        open_palette();
        type("target");
        key(Key::Enter);
    }
};

TEST_F(PaletteFlow, TypingChoosingAndAnsweringTheParameterReachesTheOperationHook)
{
    // The canned progress answers are handed out in order: the first leaves the invocation
    // running, and the next ends it with the success message checked below.
    root.progress_answers = {InvocationOutcome::no_outcome_yet(any_id),
        InvocationOutcome::succeeded(any_id, "Renamed the connection")};
    open_palette();
    ASSERT_EQ(palette().stage(), Stage::Results);
    // "conn" matches "Sample connection" and "Connection notes" regardless of case, so one result
    // comes from each provider.
    type("conn");
    // Results of both providers, grouped by provider in provider order.
    ASSERT_EQ(palette().items().size(), 2u);
    EXPECT_EQ(palette().items()[0].group, "Database");
    EXPECT_EQ(palette().items()[0].result.title, "Sample connection");
    EXPECT_EQ(palette().items()[1].group, "Files");
    EXPECT_EQ(palette().selected(), 0u);
    key(Key::Down);
    EXPECT_EQ(palette().selected(), 1u);
    // A second Down at the last item keeps index 1; the selection stops at the end instead of
    // wrapping.
    key(Key::Down);
    EXPECT_EQ(palette().selected(), 1u);
    key(Key::Up);
    EXPECT_EQ(palette().selected(), 0u);

    // The chosen spec has a value parameter, so the palette asks for the value before running
    // anything.
    key(Key::Enter);
    ASSERT_EQ(palette().stage(), Stage::Value);
    EXPECT_EQ(palette().value(), "Sample connection");
    // Select-all first, so the typed text replaces the prefilled default; the next check expects
    // exactly "Production" and not the two strings joined.
    loop->deliver(KeyEvent {Key::Character, "a", control, false});
    type("Production");
    EXPECT_EQ(palette().value(), "Production");
    key(Key::Enter);

    // Execution happens only once the value is answered, and the encoded action carries that
    // value.
    ASSERT_EQ(root.executed.size(), 1u);
    EXPECT_EQ(root.executed[0].action, operation("rename", "Production"));
    EXPECT_EQ(root.executed[0].mode, vorn_actions::InvocationMode::Tracked);
    // The palette follows the id that root recorded for this tracked invocation.
    EXPECT_EQ(palette().invocation(), root.executed[0].id);
    EXPECT_EQ(palette().stage(), Stage::Running);
    // The first progress answer has no outcome yet, so one more frame leaves the stage unchanged.
    frame();
    EXPECT_EQ(palette().stage(), Stage::Running);
    settle();
    EXPECT_EQ(palette().stage(), Stage::Message);
    EXPECT_EQ(palette().message(), "Renamed the connection");
    EXPECT_FALSE(palette().message_is_error());
    // Every progress request was for this invocation, and none asked to cancel.
    for (const auto& asked : root.progress) {
        EXPECT_EQ(asked.id, root.executed[0].id);
        EXPECT_FALSE(asked.cancel);
    }

    // While open the palette took every key; once closed, keys reach the window again.
    EXPECT_TRUE(root.events.empty());
    key(Key::Escape);
    EXPECT_FALSE(palette().is_open());
    // With the palette closed, this Down is the first event the window receives.
    key(Key::Down);
    EXPECT_EQ(root.events.size(), 1u);
}

// Closes the palette three ways: Escape, the opening shortcut pressed again, and a primary press
// at (5,5), which the test treats as outside the palette; the window receives none of these
// events.
TEST_F(PaletteFlow, EscapeAndControlKCloseTheResultsAndAnOutsidePressGoesNoFurther)
{
    open_palette();
    key(Key::Escape);
    EXPECT_FALSE(palette().is_open());
    open_palette();
    loop->deliver(KeyEvent {Key::Character, "k", control, false});
    EXPECT_FALSE(palette().is_open());
    open_palette();
    loop->deliver(PointerPressEvent {Point {5, 5}, PointerButton::Primary, 1, {}});
    EXPECT_FALSE(palette().is_open());
    EXPECT_TRUE(root.events.empty());
}

TEST_F(PaletteFlow, ChoosingShowsWhatTheSpecAsksForOrWhyItCannotRun)
{
    // answer is what root replies to execute, stage is where the palette settles, message is
    // matched as a substring, and executed counts the calls that reached root.
    struct Case {
        const char* name;
        vorn_actions::ActionSpec spec;
        std::optional<InvocationOutcome> answer;
        Stage stage;
        std::string message;
        bool error;
        std::size_t executed;
    };
    // The encode function returns an encode error instead of an action, so the failure happens
    // before anything is executed.
    const auto throwing_encode = vorn_actions::ActionSpec("bad", "Bad", vorn_actions::SpecClass::Operation,
        [](const vorn_actions::ActionArgs&) -> vorn_actions::InvocationResult {
            return tl::unexpected(vorn_actions::ActionError::encode("the name is too long"));
        });
    // The fixed action has kind "other.kind", for which the window has no handler; that kind
    // appears in the expected message.
    const auto elsewhere = vorn_actions::ActionSpec::fixed("other", "Other",
        vorn_actions::SpecClass::Operation, vorn_actions::EncodedAction {"other.kind", "{}"});
    // The first four cases fail inside the palette with nothing executed; the last three reach
    // root once. The "done at once" case has no message of its own, so the palette reports
    // "<title> completed". The "changes the view" case passes true as its third argument, and the
    // palette then closes.
    Case cases[] = {
        {"unavailable",
            operation_spec("query", "Run SQL").unavailable("not_connected", "Open a saved connection first"),
            std::nullopt, Stage::Message, "Open a saved connection first", true, 0},
        {"encode error", throwing_encode, std::nullopt, Stage::Message, "the name is too long", true, 0},
        {"no handler", elsewhere, std::nullopt, Stage::Message, "no handler for other.kind", true, 0},
        {"document kind without a document", note_spec("note", "Note"), std::nullopt, Stage::Message,
            "no workspace document is open", true, 0},
        {"refused", operation_spec("run", "Run"),
            InvocationOutcome::failed(any_id, "busy", "another database operation is already running"),
            Stage::Message, "another database operation is already running", true, 1},
        {"done at once", operation_spec("show", "Show result"), InvocationOutcome::succeeded(any_id),
            Stage::Message, "Show result completed", false, 1},
        {"changes the view", operation_spec("browse", "Browse rows"),
            InvocationOutcome::succeeded(any_id, {}, true), Stage::Closed, "", false, 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // root.executed accumulates across cases, so it is cleared here to keep each case's count
        // on its own.
        root.executed.clear();
        root.execute_answer = c.answer;
        choose_only(c.spec);
        settle();
        EXPECT_EQ(palette().stage(), c.stage);
        EXPECT_NE(palette().message().find(c.message), std::string::npos) << palette().message();
        // The error flag is checked only for cases that end on the Message stage.
        if (c.stage == Stage::Message) {
            EXPECT_EQ(palette().message_is_error(), c.error);
        }
        EXPECT_EQ(root.executed.size(), c.executed);
        // Escape leaves the case's message before choose_only opens the palette again for the next
        // case.
        key(Key::Escape);
    }
}

TEST_F(PaletteFlow, AResultWhoseActionVanishedShowsThatItWasNotFound)
{
    open_palette();
    type("orders");
    ASSERT_EQ(palette().items().size(), 1u);
    // The provider is emptied after the result was listed, so choose(0) still reports success but
    // the action behind the result can no longer be found.
    database->refill({});
    EXPECT_TRUE(palette().choose(0));
    EXPECT_EQ(palette().stage(), Stage::Message);
    EXPECT_NE(palette().message().find("was not found"), std::string::npos) << palette().message();
    EXPECT_TRUE(root.executed.empty());
    // Back returns to the results, which follow the refilled provider.
    EXPECT_TRUE(act(CommandPalette::back_id));
    frame();
    EXPECT_EQ(palette().stage(), Stage::Results);
    EXPECT_TRUE(palette().items().empty());
}

TEST_F(PaletteFlow, DestructiveSpecsRunOnlyAfterConfirmation)
{
    root.execute_answer = InvocationOutcome::succeeded(any_id);
    // A destructive spec stops at Confirm, and nothing runs until the user confirms.
    choose_only(operation_spec("commit", "Commit transaction").destructive());
    EXPECT_EQ(palette().stage(), Stage::Confirm);
    EXPECT_TRUE(root.executed.empty());
    // The keyboard starts on Cancel, which returns to the results.
    key(Key::Enter);
    EXPECT_EQ(palette().stage(), Stage::Results);
    EXPECT_TRUE(root.executed.empty());
    // The same result is still selected, so Enter opens the confirmation again.
    key(Key::Enter);
    ASSERT_EQ(palette().stage(), Stage::Confirm);
    // Tab moves focus from Cancel to the confirming button, so the next Enter runs the operation.
    key(Key::Tab);
    key(Key::Enter);
    ASSERT_EQ(root.executed.size(), 1u);
    // This spec has no parameter, so the encoded action carries no value.
    EXPECT_EQ(root.executed[0].action, operation("commit"));
    EXPECT_EQ(palette().stage(), Stage::Message);
    key(Key::Escape);

    // With a parameter: the value first, then the confirmation, then the run.
    root.executed.clear();
    choose_only(
        operation_spec("query", "Run SQL").destructive().with_value_parameter("SQL query", "SELECT …"));
    ASSERT_EQ(palette().stage(), Stage::Value);
    // The value is set through the accessibility action, replacing the "SELECT …" default.
    EXPECT_TRUE(act(CommandPalette::value_id, a11y::ActionKind::SetValue, "DELETE FROM t"));
    // Run first submits the value; a destructive spec then needs confirmation, and the same run
    // action gives it.
    EXPECT_TRUE(act(CommandPalette::run_id));
    EXPECT_EQ(palette().stage(), Stage::Confirm);
    EXPECT_TRUE(root.executed.empty());
    EXPECT_TRUE(act(CommandPalette::run_id));
    ASSERT_EQ(root.executed.size(), 1u);
    EXPECT_EQ(root.executed[0].action, operation("query", "DELETE FROM t"));
}

TEST_F(PaletteFlow, CancellingARunningInvocationShowsTheApplicationsAnswer)
{
    // The cancel answers are consumed in order: the application first refuses, then accepts.
    root.cancel_answers = {
        InvocationOutcome::failed(any_id, "demo_app.cancel_not_active",
            "The requested query already completed; no newer query was cancelled"),
        InvocationOutcome::succeeded(any_id, "Cancellation requested for this query"),
    };
    // The execution descriptor marks the work as cancellable; the Escape below then sends a cancel
    // request.
    choose_only(
        operation_spec("run", "Run SQL").execution(vorn_actions::ExecutionDescriptor::cancellable_work()));
    ASSERT_EQ(palette().stage(), Stage::Running);
    frame();
    // While Running, Escape does not close the palette; it sends a progress request with the
    // cancel flag set for this invocation.
    key(Key::Escape);
    ASSERT_FALSE(root.progress.empty());
    EXPECT_TRUE(root.progress.back().cancel);
    EXPECT_EQ(root.progress.back().id, root.executed.at(0).id);
    // Refused: the invocation still runs and the answer is shown.
    EXPECT_EQ(palette().stage(), Stage::Running);
    EXPECT_EQ(
        palette().cancel_answer(), "The requested query already completed; no newer query was cancelled");

    // The second cancel goes through the accessibility cancel action, and the application's
    // acceptance ends the run with its own message.
    EXPECT_TRUE(act(CommandPalette::cancel_id));
    EXPECT_EQ(palette().stage(), Stage::Message);
    EXPECT_EQ(palette().message(), "Cancellation requested for this query");
    // A cancelled invocation is no longer followed.
    const auto asked = root.progress.size();
    frame();
    frame();
    EXPECT_EQ(root.progress.size(), asked);
}

TEST_F(PaletteFlow, HidingKeepsTheInvocationRunningAndReopeningShowsIt)
{
    choose_only(operation_spec("run", "Run SQL"));
    ASSERT_EQ(palette().stage(), Stage::Running);
    // Hiding only closes the palette; the invocation keeps its record and the palette keeps
    // following it.
    EXPECT_TRUE(act(CommandPalette::hide_id));
    EXPECT_FALSE(palette().is_open());
    frame();
    // Reopening during a run returns to the Running stage, not to the results.
    open_palette();
    EXPECT_EQ(palette().stage(), Stage::Running);
    // The answer is queued after reopening, so the next poll fails the run; the failure's code and
    // text both reach the palette.
    root.progress_answers
        = {InvocationOutcome::failed(any_id, "demo_app.operation_failed", "no such table: x")};
    settle();
    EXPECT_EQ(palette().stage(), Stage::Message);
    EXPECT_EQ(palette().message(), "no such table: x");
    EXPECT_EQ(palette().message_code(), "demo_app.operation_failed");
    EXPECT_TRUE(palette().message_is_error());
}

TEST_F(PaletteFlow, DocumentActionsAreDispatchedIntoTheDocumentAndJournalled)
{
    open_document("palette-document");
    // The application's context supplies the label and source that the journal entry is expected
    // to keep.
    root.own_context = vorn_actions::ActionContext {
        "Save note", vorn_actions::ActionSource {"org.example.Test", "Test"}, std::nullopt, {}, {}};
    // The note kind is dispatched into the open workspace document instead of to root, so
    // root.executed stays empty.
    choose_only(note_spec("note", "Write note").with_value_parameter("Note", "hello"));
    ASSERT_EQ(palette().stage(), Stage::Value);
    EXPECT_EQ(palette().value(), "hello");
    key(Key::Enter);
    EXPECT_EQ(palette().stage(), Stage::Message);
    EXPECT_FALSE(palette().message_is_error()) << palette().message();
    EXPECT_TRUE(root.executed.empty());

    // The value answered in the palette is written under the key "note" of the document's root
    // object.
    auto note = document->document().get(doc::ObjId::root(), "note");
    ASSERT_TRUE(note && note->as_string() != nullptr);
    EXPECT_EQ(*note->as_string(), "hello");

    // Exactly one journal entry is recorded, with the note kind and the value as its JSON payload.
    const auto entries = journal->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, note_kind);
    EXPECT_EQ(entries[0].payload, R"({"note":"hello"})");
    // The application's context keeps its label and source and gains the invocation and its origin.
    EXPECT_EQ(entries[0].context.label, "Save note");
    ASSERT_TRUE(entries[0].context.source);
    EXPECT_EQ(entries[0].context.source->name, "Test");
    EXPECT_EQ(entries[0].context.origin, "palette");
    EXPECT_EQ(entries[0].context.invocation, palette().invocation());
    EXPECT_EQ(entries[0].context.attribute("resource"), "res");
    // The heads before and after differ because the dispatch changed the document.
    EXPECT_NE(entries[0].heads_before, entries[0].heads_after);
}

TEST_F(PaletteFlow, AccessibilityNodesDriveThePalette)
{
    // Builds a fresh tree on each call, so the node it returns reflects the most recent frame.
    auto palette_node = [this]() -> std::optional<a11y::AccessNode> {
        const a11y::AccessNode window = loop->tree();
        if (const auto* node = window.find(CommandPalette::dialog_id)) {
            return *node;
        }
        return std::nullopt;
    };
    EXPECT_FALSE(palette_node());
    open_palette();
    ASSERT_TRUE(palette_node());
    EXPECT_EQ(palette_node()->role, a11y::Role::Dialog);

    // The query is set through accessibility; the frame afterwards rebuilds the tree with the new
    // results.
    EXPECT_TRUE(act(CommandPalette::query_id, a11y::ActionKind::SetValue, "o"));
    frame();
    const auto node = palette_node();
    ASSERT_NE(node->find(CommandPalette::query_id), nullptr);
    EXPECT_EQ(node->find(CommandPalette::query_id)->value, "o");
    // Result nodes are named "vorn.palette.result:<index>"; with "o", index 1 is the second
    // Database entry.
    const auto* second = node->find("vorn.palette.result:1");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->label, "Sample connection");
    // The description joins the result's subtitle and its provider group with " · ".
    EXPECT_EQ(second->description, "SQLite · Database");
    EXPECT_FALSE(second->bounds.is_empty());

    // Select only moves the selection; it runs nothing.
    EXPECT_TRUE(act("vorn.palette.result:1", a11y::ActionKind::Select));
    EXPECT_EQ(palette().selected(), 1u);
    // An index with no result is refused, while the default action on index 0 chooses "orders" and
    // runs its browse operation at once.
    EXPECT_FALSE(act("vorn.palette.result:9"));
    EXPECT_TRUE(act("vorn.palette.result:0"));
    ASSERT_EQ(root.executed.size(), 1u);
    EXPECT_EQ(root.executed[0].action, operation("browse"));
    frame();
    // After a frame the Running stage exposes a cancel node in the tree.
    ASSERT_NE(palette_node()->find(CommandPalette::cancel_id), nullptr);
}

TEST_F(PaletteFlow, ResultsFollowAProviderThatRefills)
{
    open_palette();
    type("orders");
    ASSERT_EQ(palette().items().size(), 1u);
    database->refill(
        {TestEntry {"orders", std::nullopt, "relation/orders", operation_spec("browse", "Browse rows")},
            TestEntry {"orders_archive", std::nullopt, "relation/orders_archive",
                operation_spec("browse", "Browse rows")}});
    // Refilling the provider while the palette is open changes the listed results by the next
    // frame.
    frame();
    EXPECT_EQ(palette().items().size(), 2u);
}

TEST_F(PaletteFlow, MousePressOnAResultChoosesIt)
{
    open_palette();
    type("orders");
    // The frame lays out the result rows so that their accessibility bounds can be used for the
    // pointer below.
    frame();
    const a11y::AccessNode window = loop->tree();
    const auto* row = window.find("vorn.palette.result:0");
    ASSERT_NE(row, nullptr);
    const Point inside = row->bounds.center();
    // The pointer moves onto the row before pressing, as a real pointer would.
    loop->deliver(PointerMoveEvent {inside, {}});
    loop->deliver(PointerPressEvent {inside, PointerButton::Primary, 1, {}});
    ASSERT_EQ(root.executed.size(), 1u);
    EXPECT_EQ(root.executed[0].action, operation("browse"));
}

TEST_F(PaletteFlow, InvocationsQueuedByWidgetsAreExecutedAndFollowed)
{
    const auto id = vorn_actions::new_invocation_id();
    // A widget queues a tracked invocation without the palette; the next frame executes it with
    // the same id.
    root.queued = vorn_actions::ControlInvocation {
        id, "res", "run", operation("run"), {}, vorn_actions::InvocationMode::Tracked, {}};
    frame();
    ASSERT_EQ(root.executed.size(), 1u);
    EXPECT_EQ(root.executed[0].id, id);
    // The following frame polls it; the runner records success and then has nothing left running.
    root.progress_answers = {InvocationOutcome::succeeded(any_id, "done")};
    frame();
    const auto* record = loop->invocation_runner().find(id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->state, detail::InvocationState::Succeeded);
    EXPECT_FALSE(loop->invocation_runner().has_running());
}

} // namespace
} // namespace vorn_ui::test
