// The Data tab's paging and the structure view's wheel, driven through the root widget as the event
// loop drives it: frames run by hand over a real session on the SQLite sample database, presses on the
// page buttons where the window draws them, PageDown and PageUp over the rows, the two page actions,
// and the wheel and the page keys over the Structure tab.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "shell/app.h"
#include "state/demo_startup.h"

namespace db_client {
namespace {

using testing::act;
using vorn_ui::a11y::ActionKind;

// The demonstration window with a table "numbers" of the rows 1 … 250 open on the Data tab.
class DataPaging : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto state = build_demonstration_state(
            DemonstrationMode::Default, [](const char*) { return std::optional<std::string>(); });
        ASSERT_TRUE(state.has_value()) << state.error();
        app = std::make_unique<DbClientApp>(std::move(*state));
        Session& session = app->state().session;
        session.run_query(
            "CREATE TABLE numbers AS WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
            "WHERE n < 250) SELECT n FROM c");
        session.wait_for_replies();
        session.select_table("main", "numbers");
        ASSERT_TRUE(act(*app, "db.tab:data"));
        harness.settle(*app);
        harness.frame(*app);
        ASSERT_TRUE(session.rows_page_shown());
    }

    std::int64_t first_shown() const
    {
        return app->state().session.table_rows()->rows.front().front().as_int();
    }
    std::uint64_t offset() const { return app->state().session.rows_offset(); }
    vorn_ui::Point button(DataPageButton which) const
    {
        return app->regions().data.button_rect(which).center();
    }

    // The demonstration workspace has no document.
    testing::Harness harness {false};
    std::unique_ptr<DbClientApp> app;
};

TEST_F(DataPaging, PageButtonsMoveThroughTheTable)
{
    struct Case {
        const char* name;
        DataPageButton button;
        std::uint64_t offset;
        std::int64_t first;
    };
    const Case cases[] = {
        {"next", DataPageButton::Next, 100, 101},
        {"next to the short page", DataPageButton::Next, 200, 201},
        {"next is unusable after a short page", DataPageButton::Next, 200, 201},
        {"previous", DataPageButton::Previous, 100, 101},
        {"previous to the first page", DataPageButton::Previous, 0, 1},
        {"previous is unusable on the first page", DataPageButton::Previous, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness.click(*app, button(c.button));
        harness.settle(*app);
        EXPECT_EQ(offset(), c.offset);
        EXPECT_EQ(first_shown(), c.first);
    }
}

TEST_F(DataPaging, PageKeysScrollTheRowsAndTurnThePageAtTheirEnds)
{
    const GridState& grid = app->state().data_grid;
    const std::size_t visible = grid.visible_rows();
    ASSERT_GT(visible, 5U);
    ASSERT_LT(visible, 100U);

    // PageDown scrolls by a screen until the last row shows; then it turns to the next page.
    std::size_t presses = 0;
    while (grid.row_offset() + visible < 100 && presses < 50) {
        const std::size_t before = grid.row_offset();
        EXPECT_EQ(harness.key(*app, vorn_ui::Key::PageDown), vorn_ui::EventResult::Handled);
        EXPECT_EQ(grid.row_offset(), std::min(before + visible, 100 - visible));
        EXPECT_EQ(offset(), 0U) << "the page stays while rows are left below";
        ++presses;
    }
    harness.key(*app, vorn_ui::Key::PageDown);
    harness.settle(*app);
    EXPECT_EQ(offset(), 100U);
    EXPECT_EQ(first_shown(), 101);
    EXPECT_EQ(grid.row_offset(), 0U) << "a new page starts at its top";

    // At the top PageUp turns back; with a modifier the keys are left alone.
    EXPECT_EQ(harness.key(*app, vorn_ui::Key::PageUp, vorn_ui::Modifiers {false, true, false, false}),
        vorn_ui::EventResult::Ignored);
    EXPECT_EQ(offset(), 100U);
    harness.key(*app, vorn_ui::Key::PageUp);
    harness.settle(*app);
    EXPECT_EQ(offset(), 0U);

    // Only on the Data tab: on the Structure tab the keys move the structure view instead.
    ASSERT_TRUE(act(*app, "db.tab:structure"));
    harness.frame(*app);
    harness.key(*app, vorn_ui::Key::PageDown);
    harness.settle(*app);
    EXPECT_EQ(offset(), 0U);
    EXPECT_EQ(first_shown(), 1);
}

TEST_F(DataPaging, PageActionsArePerformedOnlyWhenTheButtonIsUsable)
{
    struct Case {
        const char* name;
        const char* id;
        ActionKind kind;
        bool performed;
        std::uint64_t offset;
    };
    const Case cases[] = {
        {"previous on the first page", "db.data.previous-page", ActionKind::Default, false, 0},
        {"next with another kind", "db.data.next-page", ActionKind::Focus, false, 0},
        {"next", "db.data.next-page", ActionKind::Default, true, 100},
        {"next while that page loads", "db.data.next-page", ActionKind::Default, false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(act(*app, c.id, c.kind), c.performed);
        EXPECT_EQ(offset(), c.offset);
    }
    harness.settle(*app);
    EXPECT_TRUE(act(*app, "db.data.previous-page"));
    harness.settle(*app);
    EXPECT_EQ(offset(), 0U);
    EXPECT_FALSE(act(*app, "db.data.next-page.extra")) << "ids match exactly";
}

TEST_F(DataPaging, WheelAndPageKeysScrollALongTablesStructure)
{
    Session& session = app->state().session;
    std::string columns;
    for (int i = 0; i < 150; ++i) {
        columns += (i > 0 ? ", c" : "c") + std::to_string(i) + " INTEGER";
    }
    session.run_query("CREATE TABLE wide (" + columns + ")");
    session.wait_for_replies();
    session.select_table("main", "wide");
    ASSERT_TRUE(act(*app, "db.tab:structure"));
    harness.settle(*app);

    const StructurePanel& panel = app->regions().structure;
    const vorn_ui::Point inside = panel.rect().center();
    EXPECT_EQ(harness.wheel(*app, inside, -2), vorn_ui::EventResult::Handled);
    const double moved = panel.scroll_offset(session);
    EXPECT_GT(moved, 0);
    harness.wheel(*app, inside, 1000);
    EXPECT_EQ(panel.scroll_offset(session), 0) << "never above the top";

    // The page keys: a panel less one row at a time, End and Home to the ends.
    const double row = StructureMetrics::measure(harness.text()).row_height;
    const double page = panel.rect().height() - row;
    struct Case {
        const char* name;
        vorn_ui::Key key;
        double offset;
    };
    const Case cases[] = {
        {"PageDown", vorn_ui::Key::PageDown, page},
        {"PageDown again", vorn_ui::Key::PageDown, 2 * page},
        {"PageUp", vorn_ui::Key::PageUp, page},
        {"Home", vorn_ui::Key::Home, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(harness.key(*app, c.key), vorn_ui::EventResult::Handled);
        EXPECT_NEAR(panel.scroll_offset(session), c.offset, 1e-6);
    }
    harness.key(*app, vorn_ui::Key::End);
    const double end = panel.scroll_offset(session);
    EXPECT_GT(end, 2 * page);
    harness.key(*app, vorn_ui::Key::PageDown);
    EXPECT_EQ(panel.scroll_offset(session), end) << "never past the end";
    harness.key(*app, vorn_ui::Key::Home);

    // Not on another tab, and not outside the panel.
    harness.wheel(*app, vorn_ui::Point {panel.rect().x0 - 4, inside.y}, -2);
    EXPECT_EQ(panel.scroll_offset(session), 0);
    ASSERT_TRUE(act(*app, "db.tab:query"));
    harness.frame(*app);
    harness.wheel(*app, inside, -2);
    EXPECT_EQ(panel.scroll_offset(session), 0);
}

} // namespace
} // namespace db_client
