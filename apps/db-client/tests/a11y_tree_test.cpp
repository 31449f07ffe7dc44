// The window's accessibility tree as automation and assistive tools read it (the root widget's node with
// its child widgets' nodes placed by the toolkit), and the semantic actions derived from it: which ids
// exist, with which labels, roles and states, which action kinds each accepts, and that a refused action
// changes nothing.

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vorn_ui/widget.h>

#include "app_harness.h"
#include "shell/app.h"
#include "view_models/status_text.h"

namespace db_client::testing {
namespace {

using vorn_ui::a11y::AccessNode;
using vorn_ui::a11y::ActionKind;
using vorn_ui::a11y::Role;

// Builds a table node's id from the schema and table joined by a NUL character, not a dot. The
// refusal cases below rely on this: "db.table:main.albums" names no table.
std::string table_id(const std::string& schema, const std::string& table)
{
    std::string id = "db.table:" + schema;
    id.push_back('\0');
    return id + table;
}

// Collects only the direct children's ids, in tree order, so order assertions are not affected by
// grandchildren.
std::vector<std::string> child_ids(const AccessNode& node)
{
    std::vector<std::string> ids;
    for (const AccessNode& child : node.children) {
        ids.push_back(child.id);
    }
    return ids;
}

// The whole tree as the toolkit collects it from the root widget and its child widgets.
std::vector<AccessNode> window_nodes(DbClientApp& app)
{
    // The toolkit's top-level list. The tests expect exactly one entry, meaning every child
    // widget's node ended up nested under the window's node.
    return vorn_ui::collect_access_nodes(app);
}

// The demonstration window at a size, laid out, with the sidebar settled as the size decides.
struct Window {
    explicit Window(double width = 1280, double height = 800)
    {
        harness.width = width;
        harness.height = height;
        harness.frame(*app);
        harness.frame(*app);
    }

    void frame() { harness.frame(*app); }

    // The root node "Database Client"; fails the test when the tree has another shape.
    AccessNode root()
    {
        // A frame runs first, so the tree reflects any action taken since the last frame. An empty
        // list yields a default node instead of indexing past the end.
        frame();
        const auto nodes = window_nodes(*app);
        EXPECT_FALSE(nodes.empty());
        return nodes.empty() ? AccessNode {} : nodes.front();
    }

    const ConnectionRecord& connection(std::size_t index)
    {
        // at() throws on an index past the list, which aborts the test instead of reading a
        // missing record.
        return app->state().session.connections().at(index);
    }

    // What an action could change, in one comparable text.
    std::string fingerprint()
    {
        const WorkspaceState& state = app->state();
        const Session& session = state.session;
        // Every piece of state that one of the action cases can change goes into one string, so a
        // single string comparison tells whether an action changed anything. Flags and enums are
        // printed as integers.
        std::string out;
        out += "tab=" + std::to_string(static_cast<int>(session.tab()));
        out += " sidebar=" + std::to_string(static_cast<int>(state.sidebar.mode()));
        out += " dialog=" + std::to_string(static_cast<int>(state.dialog.is_open()));
        out += " connections=" + std::to_string(session.connections().size());
        out += " active=" + std::to_string(session.active());
        out += " history=" + std::to_string(session.history().size());
        out += " status=" + status_line(session);
        // "-" stands for no selected table, so selecting a table always changes the text.
        out += " table=" + (session.selected_table() ? session.selected_table()->table : std::string("-"));
        out += " snippets=" + std::to_string(static_cast<int>(app->snippets_menu().is_open()));
        out += " editor-focus=" + std::to_string(static_cast<int>(app->query_editor().editor().focused()));
        out += " editor=" + app->query_editor().editor().text();
        // Each catalog schema's open flag is appended, so expanding or collapsing a schema node
        // counts as a change.
        for (const SchemaInfo& schema : session.catalog()) {
            out += " " + schema.name + "="
                + std::to_string(static_cast<int>(state.schema_tree.is_schema_open(schema.name)));
        }
        return out;
    }

    Harness harness;
    std::unique_ptr<DbClientApp> app = demonstration_app();
};

TEST(A11yTree, TheWindowNodeHoldsTheRegionsInOrderWithTheEditorsNodeInItsPlace)
{
    Window window;
    const AccessNode root = window.root();
    EXPECT_EQ(root.label, "Database Client");
    EXPECT_EQ(root.description, "Collaborative database connections and SQL workspace");
    EXPECT_EQ(root.bounds, (vorn_ui::Rect {0, 0, 1280, 800}));
    // Exactly one top-level node is expected: child widgets' nodes must not appear beside the
    // window's node.
    EXPECT_EQ(window_nodes(*window.app).size(), 1u) << "no child widget's node escapes the window's node";

    // Wide window, sidebar open: no toggle. The sample query's result exists. The divider (a child
    // widget of its own) follows the window's own nodes.
    EXPECT_EQ(child_ids(root),
        (std::vector<std::string> {"db.sidebar", "db.query-toolbar", "db.editor.sql", "db.query-results",
            "db.status", "db.workspace", "db.query-divider"}));
    // find is applied to the root and the result is dereferenced directly, so a missing id crashes
    // the test rather than merely failing it.
    EXPECT_EQ(child_ids(*root.find("db.sidebar")),
        (std::vector<std::string> {"db.connections", "db.new-connection", "db.schema-tree"}));
    EXPECT_EQ(child_ids(*root.find("db.query-toolbar")),
        (std::vector<std::string> {"db.query.run", "db.query.snippets"}));
    EXPECT_EQ(child_ids(*root.find("db.editor.sql")), (std::vector<std::string> {"sql-editor"}));
    EXPECT_EQ(child_ids(*root.find("db.workspace")), (std::vector<std::string> {"db.tabs", "db.tab-panel"}));
    EXPECT_EQ(child_ids(*root.find("db.tabs")),
        (std::vector<std::string> {"db.tab:query", "db.tab:data", "db.tab:structure"}));

    // Each connection row holds its remove button, except the sample's.
    const AccessNode& list = *root.find("db.connections");
    // The demonstration state starts with three connections, one of them the sample.
    ASSERT_EQ(list.children.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const ConnectionRecord& record = window.connection(i);
        SCOPED_TRACE(record.name);
        const AccessNode& row = list.children[i];
        EXPECT_EQ(row.id, "db.connection:" + record.id.to_string());
        EXPECT_EQ(row.label, record.name);
        EXPECT_FALSE(row.description.empty()) << "the row's subtitle";
        // Only the row at the session's active index is marked selected.
        EXPECT_EQ(row.selected, i == window.app->state().session.active());
        EXPECT_EQ(row.role, Role::ListItem);
        EXPECT_FALSE(row.bounds.is_empty());
        // The sample connection's row has no remove button. The refusal test below therefore
        // expects "db.connection.remove:" on the sample's id to fail.
        if (record.is_sample) {
            EXPECT_TRUE(row.children.empty());
        } else {
            ASSERT_EQ(row.children.size(), 1u);
            EXPECT_EQ(row.children[0].id, "db.connection.remove:" + record.id.to_string());
            EXPECT_EQ(row.children[0].label, "Remove " + record.name);
            EXPECT_EQ(row.children[0].role, Role::Button);
        }
    }

    // The schema tree's nodes follow the catalog: schema main with its tables.
    const AccessNode& schema = *root.find("db.schema:main");
    EXPECT_EQ(schema.role, Role::TreeItem);
    // The table node's id is built with table_id, so this lookup also confirms the NUL-separated
    // form.
    const AccessNode* albums = root.find(table_id("main", "albums"));
    ASSERT_NE(albums, nullptr);
    EXPECT_EQ(albums->label, "albums");
    EXPECT_EQ(albums->description, "Table");
    EXPECT_EQ(albums->role, Role::TreeItem);
}

TEST(A11yTree, EveryFixedIdHasItsLabelDescriptionAndRole)
{
    Window window;
    const AccessNode root = window.root();
    struct Case {
        const char* id;
        std::string label;
        const char* description; ///< Null: not checked here.
        Role role;
        bool on_screen;
    };
    // The status node's expected label is read from the app's status line, not fixed, so the case
    // holds whatever status the demo shows.
    const Case cases[] = {
        {"db.sidebar", "Database navigator", "", Role::Navigation, true},
        {"db.connections", "Connections", "", Role::List, true},
        {"db.new-connection", "New connection", "Shortcut: Control N", Role::Button, true},
        {"db.schema-tree", "Schema", "", Role::Tree, true},
        {"db.query-toolbar", "Query tools", "", Role::Toolbar, true},
        {"db.query.run", "Run query", "Shortcut: Control Enter", Role::Button, true},
        {"db.query.snippets", "SQL snippets", "", Role::Button, true},
        {"db.editor.sql", "SQL query", "", Role::Group, true},
        {"sql-editor", "SQL query", "", Role::TextEditor, true},
        {"db.query-results", "Query results", "", Role::Grid, true},
        {"db.status", window.app->status_line(), "", Role::Status, true},
        {"db.workspace", "Database workspace", "", Role::Region, true},
        {"db.tabs", "Workspace views", "", Role::TabList, true},
        {"db.tab:query", "Query", "", Role::Tab, true},
        {"db.tab:data", "Data", "", Role::Tab, true},
        {"db.tab:structure", "Structure", "", Role::Tab, true},
        {"db.tab-panel", "Query", "", Role::TabPanel, true},
        {"db.query-divider", "Query editor height", nullptr, Role::Splitter, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const AccessNode* node = root.find(c.id);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->label, c.label);
        if (c.description != nullptr) {
            EXPECT_EQ(node->description, c.description);
        }
        EXPECT_EQ(node->role, c.role);
        // Every fixed id in a wide window has non-empty bounds; the narrow-window test covers the
        // hidden cases.
        EXPECT_EQ(!node->bounds.is_empty(), c.on_screen);
    }
    // The status line must not be empty, so the label check above cannot pass by comparing two
    // empty strings.
    EXPECT_FALSE(window.app->status_line().empty());
}

TEST(A11yTree, StatesFollowTheWindow)
{
    Window window;
    AccessNode root = window.root();
    EXPECT_TRUE(root.find("db.tab:query")->selected);
    EXPECT_FALSE(root.find("db.tab:data")->selected);
    EXPECT_EQ(root.find("db.query.snippets")->expanded, std::optional(false));
    EXPECT_FALSE(root.find("db.editor.sql")->focused);

    // Focus is sent to the editor group, then the snippets button's default action opens its menu.
    // Both states are read back from a fresh tree.
    ASSERT_TRUE(act(*window.app, "db.editor.sql", ActionKind::Focus));
    ASSERT_TRUE(act(*window.app, "db.query.snippets"));
    root = window.root();
    EXPECT_TRUE(root.find("db.editor.sql")->focused);
    // Focus given to the group also shows on the inner text editor node.
    EXPECT_TRUE(root.find("sql-editor")->focused);
    const AccessNode& snippets = *root.find("db.query.snippets");
    EXPECT_EQ(snippets.expanded, std::optional(true));
    ASSERT_EQ(snippets.children.size(), 1u) << "the open menu under its button";
    EXPECT_EQ(snippets.children[0].role, Role::Menu);
    EXPECT_FALSE(snippets.children[0].children.empty());

    // Opening a table selects its node; the Data tab shows its rows in the tab panel.
    ASSERT_TRUE(act(*window.app, table_id("main", "albums")));
    ASSERT_TRUE(act(*window.app, "db.tab:data"));
    window.harness.settle(*window.app);
    root = window.root();
    EXPECT_TRUE(root.find(table_id("main", "albums"))->selected);
    EXPECT_FALSE(root.find(table_id("main", "artists"))->selected);
    EXPECT_TRUE(root.find("db.tab:data")->selected);
    EXPECT_EQ(root.find("db.tab-panel")->label, "Data");
    EXPECT_EQ(child_ids(*root.find("db.tab-panel")), (std::vector<std::string> {"db.data-grid"}));
    // Outside the Query tab the editor group keeps its node but has no text-editor child.
    EXPECT_EQ(root.find("db.editor.sql")->children.size(), 0u) << "the editor is not a child outside Query";
    const AccessNode* results = root.find("db.query-results");
    ASSERT_NE(results, nullptr) << "the query result still exists";
    // Hidden regions keep their ids with empty bounds. Automation can still find them, but they
    // are reported as off screen.
    EXPECT_TRUE(results->bounds.is_empty()) << "but is not on screen";
    EXPECT_TRUE(root.find("db.query.run")->bounds.is_empty());

    ASSERT_TRUE(act(*window.app, "db.tab:structure"));
    window.harness.settle(*window.app);
    root = window.root();
    EXPECT_EQ(root.find("db.tab-panel")->label, "Structure");
    // After the schema node's default action, the schema reports collapsed, and the fingerprint's
    // per-schema flag captures the same change.
    ASSERT_TRUE(act(*window.app, "db.schema:main"));
    root = window.root();
    EXPECT_EQ(root.find("db.schema:main")->expanded, std::optional(false));
}

TEST(A11yTree, ANarrowWindowShowsTheToggleExpandedWhileTheSidebarIsOpen)
{
    // At 800×700 the sidebar does not show and the toggle appears in its place. The toggle's
    // expanded state is false while the sidebar is hidden.
    Window window(800, 700);
    AccessNode root = window.root();
    const AccessNode* toggle = root.find("db.sidebar.toggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->label, "Toggle database navigator");
    EXPECT_EQ(toggle->role, Role::Button);
    EXPECT_EQ(toggle->expanded, std::optional(false));
    EXPECT_EQ(child_ids(root).back(), "db.query-divider");
    // The toggle is the window's own last node, directly before the divider's node, which comes
    // from a separate child widget.
    EXPECT_EQ(child_ids(root)[child_ids(root).size() - 2], "db.sidebar.toggle");
    const AccessNode* sidebar = root.find("db.sidebar");
    ASSERT_NE(sidebar, nullptr) << "a hidden sidebar's controls keep their ids";
    EXPECT_TRUE(sidebar->bounds.is_empty());
    EXPECT_TRUE(root.find("db.new-connection")->bounds.is_empty());

    // Select opens the sidebar. The frames that follow let the opening complete before bounds are
    // read.
    ASSERT_TRUE(act(*window.app, "db.sidebar.toggle", ActionKind::Select));
    for (int i = 0; i < 60; ++i) {
        window.frame();
    }
    root = window.root();
    EXPECT_EQ(root.find("db.sidebar.toggle")->expanded, std::optional(true));
    EXPECT_FALSE(root.find("db.sidebar")->bounds.is_empty());
    EXPECT_FALSE(root.find("db.new-connection")->bounds.is_empty());
}

// An app without connections exposes one node that is not the window's. That node has no query
// controls and at most one action binding.
TEST(A11yTree, WithoutConnectionsOrBehindADialogTheWindowAddsNoNode)
{
    Harness harness;
    auto empty = empty_app();
    harness.frame(*empty);
    auto nodes = window_nodes(*empty);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_NE(nodes[0].label, "Database Client");
    EXPECT_EQ(nodes[0].find("db.query.run"), nullptr);
    EXPECT_TRUE(vorn_ui::a11y::semantic_action_bindings(nodes[0]).size() <= 1u);

    Window window;
    // Opening the new-connection dialog replaces the window's tree with the modal's node. Every
    // remaining binding lies under "db.modal", so nothing behind the dialog can be acted on.
    ASSERT_TRUE(act(*window.app, "db.new-connection"));
    window.frame();
    nodes = window_nodes(*window.app);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].id, "db.modal");
    EXPECT_EQ(nodes[0].find("db.query.run"), nullptr);
    EXPECT_EQ(nodes[0].find("sql-editor"), nullptr);
    for (const auto& binding : window.app->semantic_action_bindings()) {
        EXPECT_TRUE(binding.id.starts_with("db.modal")) << binding.id;
    }
}

TEST(A11yTree, EveryActionIdIsBoundWithExactlyItsKindsAndRefusesTheOthersWithoutChange)
{
    // All ten action kinds. Each case is sent every kind it does not accept and must refuse each
    // one.
    const std::vector<ActionKind> all {ActionKind::Default, ActionKind::Focus, ActionKind::Select,
        ActionKind::Increment, ActionKind::Decrement, ActionKind::ShowMenu, ActionKind::SetValue,
        ActionKind::Expand, ActionKind::Collapse, ActionKind::ScrollIntoView};
    struct Case {
        const char* name;
        // The id, from the window (connections' ids are made at start-up).
        std::string (*id)(Window&);
        std::vector<ActionKind> kinds;
    };
    const Case cases[] = {
        {"remove", [](Window& w) { return "db.connection.remove:" + w.connection(1).id.to_string(); },
            {ActionKind::Default}},
        {"connection", [](Window& w) { return "db.connection:" + w.connection(0).id.to_string(); },
            {ActionKind::Default, ActionKind::Focus}},
        {"schema", [](Window&) { return std::string("db.schema:main"); }, {ActionKind::Default}},
        {"table", [](Window&) { return table_id("main", "albums"); },
            {ActionKind::Default, ActionKind::Focus}},
        {"new connection", [](Window&) { return std::string("db.new-connection"); },
            {ActionKind::Default, ActionKind::Focus}},
        {"run", [](Window&) { return std::string("db.query.run"); }, {ActionKind::Default}},
        {"snippets", [](Window&) { return std::string("db.query.snippets"); }, {ActionKind::Default}},
        {"editor", [](Window&) { return std::string("db.editor.sql"); },
            {ActionKind::Default, ActionKind::Focus, ActionKind::SetValue}},
        {"query tab", [](Window&) { return std::string("db.tab:query"); }, {ActionKind::Default}},
        {"data tab", [](Window&) { return std::string("db.tab:data"); }, {ActionKind::Default}},
        {"structure tab", [](Window&) { return std::string("db.tab:structure"); }, {ActionKind::Default}},
        {"toggle", [](Window&) { return std::string("db.sidebar.toggle"); },
            {ActionKind::Default, ActionKind::Select}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A narrow window, so that the toggle shows and is bound.
        Window window(800, 700);
        // Ids are computed from the window's own records, because connection ids are only known
        // once the window exists.
        const std::string id = c.id(window);
        window.frame();
        const auto bindings = window.app->semantic_action_bindings();
        const auto bound
            = std::find_if(bindings.begin(), bindings.end(), [&](const auto& b) { return b.id == id; });
        ASSERT_NE(bound, bindings.end());
        // The kinds must match exactly and in order, since c.kinds.back() is later taken as the
        // accepted kind to perform.
        EXPECT_EQ(bound->kinds, c.kinds);
        // The same bindings as the whole tree yields for automation.
        const auto nodes = window_nodes(*window.app);
        ASSERT_EQ(nodes.size(), 1u);
        // Bindings derived from the collected tree must agree with the app's own binding list.
        const auto from_tree = vorn_ui::a11y::semantic_action_bindings(nodes[0]);
        EXPECT_TRUE(std::any_of(from_tree.begin(), from_tree.end(),
            [&](const auto& b) { return b.id == id && b.kinds == c.kinds; }));

        const std::string before = window.fingerprint();
        for (ActionKind kind : all) {
            if (std::find(c.kinds.begin(), c.kinds.end(), kind) == c.kinds.end()) {
                SCOPED_TRACE(std::string(vorn_ui::a11y::action_kind_name(kind)));
                // The value "select 1" goes with every refused kind, so SetValue is refused for
                // lacking the kind, not for lacking a value.
                EXPECT_FALSE(act(*window.app, id, kind, std::string("select 1")));
                EXPECT_EQ(window.fingerprint(), before);
            }
        }
        // The last accepted kind is performed. For the editor that is SetValue with "select 2",
        // which shows in the fingerprint's editor text. For the toggle it is Select.
        const ActionKind accepted = c.kinds.back();
        EXPECT_TRUE(act(*window.app, id, accepted,
            accepted == ActionKind::SetValue ? std::optional<std::string>("select 2") : std::nullopt));
        // Choosing the tab already shown changes nothing.
        const bool no_change = c.name == std::string("query tab");
        // Every other accepted action must change the fingerprint.
        EXPECT_EQ(window.fingerprint() != before, !no_change);
        window.harness.settle(*window.app);
    }
}

TEST(A11yTree, IdsThatDoNotNameSomethingAreRefusedWithoutChange)
{
    Window window;
    const std::string sample = window.connection(0).id.to_string();
    const std::string other = window.connection(1).id.to_string();
    // The second connection's id in upper case. The final case expects this form to be accepted
    // too.
    std::string upper = other;
    std::transform(
        upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
    struct Case {
        std::string id;
        ActionKind kind;
        bool performed;
    };
    // Ids that are malformed, empty, or name nothing are expected to be refused. So are wrong
    // separators, wrong case in fixed ids, and ids of nodes without actions. Removing the sample,
    // which has no remove button, is refused as well.
    const Case cases[] = {
        {"db.connection:not-a-uuid", ActionKind::Default, false},
        {"db.connection:", ActionKind::Default, false},
        {"db.connection:00000000-0000-4000-8000-000000000000", ActionKind::Default, false},
        {"db.connection.remove:" + sample, ActionKind::Default, false},
        {"db.connection.remove:" + other + "x", ActionKind::Default, false},
        {"db.schema:nowhere", ActionKind::Default, false},
        {"db.schema:", ActionKind::Default, false},
        {table_id("main", "nothing"), ActionKind::Default, false},
        {table_id("nowhere", "albums"), ActionKind::Default, false},
        {"db.table:main.albums", ActionKind::Default, false},
        {"db.table:albums", ActionKind::Default, false},
        {"db.tab:Query", ActionKind::Default, false},
        {"db.query.run.", ActionKind::Default, false},
        {"db.sidebar", ActionKind::Default, false},
        {"db.status", ActionKind::Default, false},
        {"db.workspace", ActionKind::Default, false},
        {"db.tab-panel", ActionKind::Default, false},
        {"db.modal.save", ActionKind::Default, false},
        {"", ActionKind::Default, false},
        // Any standard text form of a UUID names the connection.
        {"db.connection.remove:" + upper, ActionKind::Default, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string before = window.fingerprint();
        EXPECT_EQ(act(*window.app, c.id, c.kind), c.performed);
        // Only refused cases are checked for no change; the one performed case removes a
        // connection.
        if (!c.performed) {
            EXPECT_EQ(window.fingerprint(), before);
        }
    }
    // Three connections at the start; the upper-case id removed one.
    EXPECT_EQ(window.app->state().session.connections().size(), 2u) << "the upper-case form removed one";
    // After the removal, index 1 holds what was the third record.
    const std::string third = window.connection(1).id.to_string();
    std::string compact_third = third;
    // Removing the dashes leaves the 32 hex digits without separators, which the remove action
    // must also accept.
    std::erase(compact_third, '-');
    EXPECT_TRUE(act(*window.app, "db.connection.remove:" + compact_third));
    EXPECT_EQ(window.app->state().session.connections().size(), 1u) << "the 32-digit form removed one";
}

} // namespace
} // namespace db_client::testing
