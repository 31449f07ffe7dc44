// The palette's actions: the actions whose labels the query names, listed before the things found;
// Tab (or the row's actions mark) listing every action of a result; the application asking the palette
// to open at an action's value; and the automation "search" answering with the palette's own list.

#include <gtest/gtest.h>

#include "palette_fixture.h"

namespace vorn_ui::test {
namespace {

using nlohmann::json;
using vorn_actions::InvocationOutcome;
using Stage = CommandPalette::Stage;

// The modifier set these tests call control. It is used with "k" to open the palette.
constexpr Modifiers control {false, true, false, false};
// A value-initialized invocation id passed to the succeeded outcomes below.
constexpr vorn_actions::InvocationId any_id {};

// Gives the root two resources and one provider. The "database" resource has four actions that
// each show one spec feature: a value parameter with a shortcut, a second such action, a
// destructive action, and an unavailable one. "relation/orders" has two plain actions.
class PaletteActions : public PaletteWindow {
protected:
    std::shared_ptr<TestProvider> database;

    void SetUp() override
    {
        PaletteWindow::SetUp();
        vorn_actions::ActionResource workspace;
        workspace.id = "database";
        workspace.title = "Database";
        // "query" and "save_query" take a value with a default. "commit" needs confirmation.
        // "export_csv" carries the reason code and text that the unavailable case reports.
        workspace.actions = {
            operation_spec("query", "Run SQL")
                .with_value_parameter("SQL query", "SELECT")
                .with_shortcut("Ctrl+Enter"),
            operation_spec("save_query", "Save current query")
                .with_value_parameter("Query name", "Saved query")
                .with_shortcut("Ctrl+S"),
            operation_spec("commit", "Commit transaction").destructive(),
            operation_spec("export_csv", "Export CSV").unavailable("no_rows", "The result has no rows"),
        };
        vorn_actions::ActionResource orders;
        orders.id = "relation/orders";
        orders.title = "orders";
        orders.actions = {operation_spec("browse", "Browse rows"), operation_spec("count", "Count rows")};
        root.own_resources = {workspace, orders};
        // The "orders" entry points at the "relation/orders" resource, which is where its row gets
        // two actions. "Saved exports" has no subtitle, and its id "saved:1" matches no resource.
        database = std::make_shared<TestProvider>("Database",
            std::vector<TestEntry> {
                {"orders", "public · Table", "relation/orders", operation_spec("browse", "Browse rows")},
                {"Saved exports", std::nullopt, "saved:1", operation_spec("run", "Run saved query")},
            });
        root.providers = {database};
    }

    // Ctrl+K opens the palette. The frame lets it lay out before anything is read from it.
    void open_palette()
    {
        loop->deliver(KeyEvent {Key::Character, "k", control, false});
        frame();
    }

    // The next invocation the application runs succeeds at once, so the palette can be used again.
    void finish_next() { root.execute_answer = InvocationOutcome::succeeded(any_id, "Done"); }

    // Collects titles in list order, only from items whose group equals the given name.
    std::vector<std::string> titles_in(std::string_view group)
    {
        std::vector<std::string> titles;
        for (const auto& item : palette().items()) {
            if (item.group == group) {
                titles.push_back(item.result.title);
            }
        }
        return titles;
    }

    const a11y::AccessNode* node(const std::string& id)
    {
        // Refreshes the tree on each call. The pointer returned points into the member tree and
        // lasts until the next call.
        tree = loop->tree();
        return tree.find(id);
    }

    a11y::AccessNode tree;
};

TEST_F(PaletteActions, ListsTheActionsWhoseLabelsTheQueryNamesBeforeTheThingsFound)
{
    struct Case {
        const char* query;
        std::vector<std::string> actions;
    };
    // Words are matched against action labels. "count ord" keeps only "Count rows", because "ord"
    // fits the orders resource's title. "save orders" finds nothing because "orders" is no word of
    // "Database". A title alone, as in "orders", or blank text names no action.
    const Case cases[] = {
        {"save", {"Save current query"}},
        {"commit", {"Commit transaction"}},
        {"transaction", {"Commit transaction"}},
        {"run sql", {"Run SQL"}},
        {"rows", {"Browse rows", "Count rows"}},
        // A word of the resource's title may narrow a label's match, never make one.
        {"count ord", {"Count rows"}},
        {"orders", {}},
        {"save orders", {}},
        {"   ", {}},
    };
    open_palette();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        palette().set_query(c.query);
        EXPECT_EQ(titles_in("Actions"), c.actions);
        // When any action matches, the actions lead the list, ahead of what the providers found.
        if (!c.actions.empty()) {
            EXPECT_EQ(palette().items().front().group, "Actions");
        }
    }
    // Without an action match, only the provider's "orders" row remains, in its provider's group.
    palette().set_query("orders");
    ASSERT_EQ(palette().items().size(), 1u);
    EXPECT_EQ(palette().items()[0].group, "Database");
}

TEST_F(PaletteActions, AnActionShowsItsKeyAndWhatItActsOn)
{
    open_palette();
    type("save");
    ASSERT_FALSE(palette().items().empty());
    const SearchResult& save = palette().items()[0].result;
    EXPECT_EQ(save.title, "Save current query");
    // An action's subtitle is the title of the resource it acts on.
    EXPECT_EQ(save.subtitle, "Database");
    EXPECT_EQ(save.shortcut, "Ctrl+S");
    const auto* row = node(std::string(CommandPalette::result_prefix) + "0");
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->description.find("Ctrl+S"), std::string::npos) << row->description;

    // An unavailable action says why in its row.
    palette().set_query("export");
    ASSERT_EQ(titles_in("Actions"), std::vector<std::string> {"Export CSV"});
    // The resource title and the unavailable reason are joined with " · ".
    EXPECT_EQ(palette().items()[0].result.subtitle, "Database · The result has no rows");
}

TEST_F(PaletteActions, ChoosingAnActionAsksForItsValueConfirmsOrRefusesAsItsSpecSays)
{
    open_palette();
    type("save");
    // "save_query" has a value parameter, so Enter opens the value stage prefilled with its
    // default rather than running it.
    key(Key::Enter);
    ASSERT_EQ(palette().stage(), Stage::Value);
    EXPECT_EQ(palette().value(), "Saved query");
    const auto* heading = node("vorn.palette.title");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->label, "Save current query");
    EXPECT_EQ(heading->description, "Database");
    ASSERT_TRUE(act(CommandPalette::value_id, a11y::ActionKind::SetValue, "Monthly totals"));
    // Set before Enter, so the run finishes at once and the palette can be used again below.
    finish_next();
    key(Key::Enter);
    ASSERT_EQ(root.executed.size(), 1u);
    EXPECT_EQ(root.executed[0].action, operation("save_query", "Monthly totals"));

    // Unavailable: the reason, and nothing runs.
    palette().close();
    open_palette();
    type("export");
    key(Key::Enter);
    // An unavailable action stops at a message carrying its reason and code. The executed count
    // stays at 1.
    EXPECT_EQ(palette().stage(), Stage::Message);
    EXPECT_EQ(palette().message(), "The result has no rows");
    EXPECT_EQ(palette().message_code(), "no_rows");
    EXPECT_EQ(root.executed.size(), 1u);

    // Destructive: confirmation first.
    palette().close();
    open_palette();
    type("commit");
    key(Key::Enter);
    // A destructive action waits at Confirm, and only the run control starts it.
    EXPECT_EQ(palette().stage(), Stage::Confirm);
    EXPECT_EQ(root.executed.size(), 1u);
    finish_next();
    ASSERT_TRUE(act(CommandPalette::run_id));
    ASSERT_EQ(root.executed.size(), 2u);
    EXPECT_EQ(root.executed[1].action, operation("commit"));
}

TEST_F(PaletteActions, TabListsEveryActionOfAResultAndEachCanBeRun)
{
    open_palette();
    type("orders");
    ASSERT_EQ(palette().items().size(), 1u);
    // The orders row reports two actions, taken from the "relation/orders" resource.
    EXPECT_EQ(palette().items()[0].action_count, 2u);
    key(Key::Tab);
    ASSERT_EQ(palette().stage(), Stage::Actions);
    ASSERT_EQ(palette().actions().size(), 2u);
    EXPECT_EQ(palette().actions()[0].label(), "Browse rows");
    EXPECT_EQ(palette().selected_action(), 0u);
    const auto* second = node(std::string(CommandPalette::action_prefix) + "1");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->label, "Count rows");

    // Tab again goes back to the results with the query kept.
    key(Key::Tab);
    EXPECT_EQ(palette().stage(), Stage::Results);
    EXPECT_EQ(palette().query(), "orders");

    // Tab re-enters the action list. Down moves from the first action to index 1. A second Down
    // stays at 1, since there are only two actions.
    key(Key::Tab);
    key(Key::Down);
    EXPECT_EQ(palette().selected_action(), 1u);
    key(Key::Down);
    EXPECT_EQ(palette().selected_action(), 1u);
    finish_next();
    key(Key::Enter);
    ASSERT_EQ(root.executed.size(), 1u);
    EXPECT_EQ(root.executed[0].action, operation("count"));
}

TEST_F(PaletteActions, TheActionsOfAResultAreReachedByAccessibilityAndByPointer)
{
    open_palette();
    type("orders");
    const auto* row = node(std::string(CommandPalette::result_prefix) + "0");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->supports(a11y::ActionKind::Expand));
    // The Expand action on a row opens its action list, and the back control returns to the
    // results.
    ASSERT_TRUE(act(std::string(CommandPalette::result_prefix) + "0", a11y::ActionKind::Expand));
    ASSERT_EQ(palette().stage(), Stage::Actions);
    ASSERT_TRUE(act(CommandPalette::back_id));
    EXPECT_EQ(palette().stage(), Stage::Results);

    // A press on the row's actions mark (its right end) lists them; a press on an action runs it.
    frame();
    row = node(std::string(CommandPalette::result_prefix) + "0");
    ASSERT_NE(row, nullptr);
    // The mark is aimed 30 pixels left of the row's right edge, at its vertical centre.
    const Point mark {row->bounds.x1 - 30.0, (row->bounds.y0 + row->bounds.y1) / 2.0};
    loop->deliver(PointerPressEvent {mark, PointerButton::Primary, 1, {}});
    ASSERT_EQ(palette().stage(), Stage::Actions);
    frame();
    const auto* count = node(std::string(CommandPalette::action_prefix) + "1");
    ASSERT_NE(count, nullptr);
    const Point inside {
        (count->bounds.x0 + count->bounds.x1) / 2.0, (count->bounds.y0 + count->bounds.y1) / 2.0};
    finish_next();
    loop->deliver(PointerPressEvent {inside, PointerButton::Primary, 1, {}});
    ASSERT_EQ(root.executed.size(), 1u);
    EXPECT_EQ(root.executed[0].action, operation("count"));

    // A result with one action has no actions mark: a press anywhere on it chooses it.
    palette().close();
    open_palette();
    type("saved exports");
    // A result with a single action reports an action count of 0, so no list is offered for it.
    ASSERT_EQ(palette().items().back().action_count, 0u);
    EXPECT_FALSE(palette().show_actions(palette().items().size() - 1));
}

TEST_F(PaletteActions, TheApplicationOpensThePaletteAtAnActionsValue)
{
    // The application's request is taken up on the next frame. It opens straight at the value
    // stage with the action's default.
    root.palette_request = vorn_actions::ActionAddress {"database", "save_query"};
    frame();
    ASSERT_EQ(palette().stage(), Stage::Value);
    EXPECT_EQ(palette().value(), "Saved query");
    ASSERT_TRUE(act(CommandPalette::value_id, a11y::ActionKind::SetValue, "Daily"));
    finish_next();
    key(Key::Enter);
    ASSERT_EQ(root.executed.size(), 1u);
    EXPECT_EQ(root.executed[0].action, operation("save_query", "Daily"));

    // An action nobody knows: a message, nothing run.
    palette().close();
    // An address matching no action gives an error message, and the executed count stays at 1.
    root.palette_request = vorn_actions::ActionAddress {"database", "nothing"};
    frame();
    EXPECT_EQ(palette().stage(), Stage::Message);
    EXPECT_TRUE(palette().message_is_error());
    EXPECT_EQ(root.executed.size(), 1u);

    // While the application shows a modal of its own the request is dropped.
    palette().close();
    // Dropped while the palette is not allowed. Allowing it again and running another frame still
    // leaves the palette closed, so the request was not kept for later.
    root.allow_palette = false;
    root.palette_request = vorn_actions::ActionAddress {"database", "save_query"};
    frame();
    EXPECT_FALSE(palette().is_open());
    root.allow_palette = true;
    frame();
    EXPECT_FALSE(palette().is_open());
}

TEST_F(PaletteActions, AutomationSearchAnswersWithThePalettesList)
{
    // Asked before the palette is opened. The reply is then compared with the palette's own list
    // for the same query.
    const json reply = request({{"cmd", "search"}, {"query", "save"}});
    ASSERT_TRUE(reply.at("ok").get<bool>()) << reply.dump();
    open_palette();
    type("save");
    const json& results = reply.at("results");
    ASSERT_EQ(results.size(), palette().items().size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].at("title"), palette().items()[i].result.title);
        EXPECT_EQ(results[i].at("group"), palette().items()[i].group);
    }
    const json& save = results.at(0);
    EXPECT_EQ(save.at("group"), "Actions");
    EXPECT_EQ(save.at("title"), "Save current query");
    EXPECT_EQ(save.at("shortcut"), "Ctrl+S");
    // An action row has no provider. It is identified by its resource and action ids.
    EXPECT_TRUE(save.at("provider").is_null());
    EXPECT_EQ(save.at("resource_id"), "database");
    EXPECT_EQ(save.at("action_id"), "save_query");

    // The listed action runs through "invoke" with its target.
    finish_next();
    // The target from the search reply is sent back with a value, and the action runs with that
    // value.
    const json started = request({{"cmd", "invoke"}, {"target", save.at("target")}, {"value", "Weekly"}});
    ASSERT_TRUE(started.at("ok").get<bool>()) << started.dump();
    ASSERT_EQ(root.executed.size(), 1u);
    EXPECT_EQ(root.executed[0].action, operation("save_query", "Weekly"));
}

} // namespace
} // namespace vorn_ui::test
