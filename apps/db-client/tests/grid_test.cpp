#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "view_models/grid.h"

namespace db_client {
namespace {

// A fixed-pitch measure: 7 px per character (code point).
double measure(std::string_view text)
{
    double characters = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) {
            characters += 1;
        }
    }
    return characters * 7;
}

QueryResult result_of(std::vector<std::string> columns, std::vector<Row> rows)
{
    QueryResult result;
    result.returned_rows = true;
    result.columns = std::move(columns);
    result.rows = std::move(rows);
    return result;
}

TEST(Grid, ColumnWidthsFromNamesAndFirstRows)
{
    std::vector<Row> rows;
    rows.push_back({Cell::text("a"), Cell::text(std::string(300, 'x')), Cell::integer(1)});
    for (int i = 0; i < 70; ++i) {
        rows.push_back({Cell::text("b"), Cell::text("y"), Cell::integer(2)});
    }
    // Only the first 60 rows are measured: a long cell in row 65 does not widen its column.
    rows[65][0] = Cell::text(std::string(30, 'z'));
    const auto result = result_of({"id", "payload", std::string(60, 'H')}, rows);

    GridState grid;
    grid.set_result(result, measure);
    ASSERT_EQ(grid.column_widths().size(), 3U);
    EXPECT_EQ(grid.column_widths()[0], 70); // short cells keep the minimum
    EXPECT_EQ(grid.column_widths()[1], 40 * 7 + 20); // only the first 40 characters are measured
    EXPECT_EQ(grid.column_widths()[2], 60 * 7 + 36); // a header wider than 360 keeps its width
}

TEST(Grid, MeasuredCellWidthIsCappedAt360)
{
    // 40 characters at 9 px each + 20 = 380, capped to 360.
    GridState grid;
    grid.set_result(result_of({"c"}, {{Cell::text(std::string(300, 'x'))}}),
        [](std::string_view text) { return static_cast<double>(text.size()) * 9; });
    EXPECT_EQ(grid.column_widths()[0], 360);
}

TEST(Grid, CellTextIsCutAfterSixtyCharacters)
{
    EXPECT_EQ(grid_cell_text(Cell::text(std::string(60, 'a'))), std::string(60, 'a'));
    EXPECT_EQ(grid_cell_text(Cell::text(std::string(300, 'a'))), std::string(57, 'a') + "\u2026");
    std::string accents;
    for (int i = 0; i < 61; ++i) {
        accents += "\u00e9";
    }
    std::string expected;
    for (int i = 0; i < 57; ++i) {
        expected += "\u00e9";
    }
    EXPECT_EQ(grid_cell_text(Cell::text(accents)), expected + "\u2026");
}

std::vector<std::size_t> order_after(const QueryResult& result, const std::vector<std::size_t>& clicks)
{
    GridState grid;
    grid.set_result(result, measure);
    for (const auto column : clicks) {
        grid.click_header(result, column);
    }
    return grid.row_order();
}

TEST(Grid, SortingIsStableAndFlips)
{
    const auto result = result_of({"k", "v"},
        {
            {Cell::integer(2), Cell::text("10")},
            {Cell::null(), Cell::text("9")},
            {Cell::integer(1), Cell::text("b")},
            {Cell::integer(2), Cell::text("A")},
            {Cell::real(1.5), Cell::text("a")},
        });
    struct Case {
        const char* name;
        std::vector<std::size_t> clicks;
        std::vector<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {"unsorted", {}, {0, 1, 2, 3, 4}},
        {"ascending, null first, equal keys keep order", {0}, {1, 2, 4, 0, 3}},
        {"twice reverses, null last", {0, 0}, {0, 3, 4, 2, 1}},
        {"text numbers sort as text", {1}, {0, 1, 3, 4, 2}},
        {"another column starts ascending", {0, 0, 1}, {0, 1, 3, 4, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(order_after(result, c.clicks), c.expected);
    }
}

TEST(Grid, NewResultResetsOffsetsAndKeepsTheSort)
{
    const auto first
        = result_of({"a", "b"}, {{Cell::integer(3), Cell::integer(0)}, {Cell::integer(1), Cell::integer(0)}});
    GridState grid;
    grid.set_rect(Rect {0, 0, 100, 30 + 26});
    grid.set_result(first, measure);
    grid.click_header(first, 0);
    EXPECT_EQ(grid.row_order(), (std::vector<std::size_t> {1, 0}));
    grid.wheel_lines(-1, false, 2);
    grid.scroll_horizontally(25);
    EXPECT_EQ(grid.row_offset(), 1U);
    EXPECT_EQ(grid.horizontal_offset(), 25);

    const auto second = result_of({"x", "y"}, {{Cell::integer(9)}, {Cell::integer(4)}});
    grid.set_result(second, measure);
    EXPECT_EQ(grid.row_offset(), 0U);
    EXPECT_EQ(grid.horizontal_offset(), 0);
    EXPECT_EQ(grid.sort_column(), 0U);
    EXPECT_EQ(grid.row_order(), (std::vector<std::size_t> {1, 0}));

    // A sort column past the new column count: every cell is missing, the order is unchanged.
    grid.click_header(second, 1);
    const auto narrow = result_of({"only"}, {{Cell::integer(5)}, {Cell::integer(1)}, {Cell::integer(3)}});
    grid.set_result(narrow, measure);
    EXPECT_EQ(grid.row_order(), (std::vector<std::size_t> {0, 1, 2}));
}

TEST(Grid, WheelAndHorizontalScrollAreClamped)
{
    std::vector<Row> rows(20, Row {Cell::integer(1), Cell::integer(2)});
    const auto result = result_of({"a", "b"}, rows);
    GridState grid;
    grid.set_result(result, measure); // 2 columns of 70
    grid.set_rect(Rect {0, 0, 100, 30 + 26 * 5}); // 5 visible rows, 100 wide
    EXPECT_EQ(grid.visible_rows(), 5U);
    grid.wheel_lines(-10, false, rows.size());
    EXPECT_EQ(grid.row_offset(), 15U);
    grid.wheel_pixels(48, false, rows.size()); // two lines up: 6 rows
    EXPECT_EQ(grid.row_offset(), 9U);
    grid.wheel_lines(-1, true, rows.size()); // Shift: 40 px right, rows stay
    EXPECT_EQ(grid.row_offset(), 9U);
    EXPECT_EQ(grid.horizontal_offset(), 40);
    grid.scroll_horizontally(1000);
    EXPECT_EQ(grid.horizontal_offset(), 40); // 140 total - 100 wide
    grid.scroll_horizontally(-1000);
    EXPECT_EQ(grid.horizontal_offset(), 0);
}

TEST(Grid, HitTests)
{
    std::vector<Row> rows(3, Row {Cell::integer(1), Cell::integer(2)});
    const auto result = result_of({"a", "b"}, rows);
    GridState grid;
    grid.set_result(result, measure);
    grid.set_rect(Rect {10, 20, 300, 20 + 30 + 26 * 10});
    EXPECT_EQ(grid.header_hit(15, 25), 0U);
    EXPECT_EQ(grid.header_hit(85, 25), 1U);
    EXPECT_EQ(grid.header_hit(200, 25), std::nullopt); // right of the last column
    EXPECT_EQ(grid.header_hit(15, 55), std::nullopt); // below the header
    EXPECT_EQ(grid.row_hit(15, 55, rows.size()), 0U);
    EXPECT_EQ(grid.row_hit(15, 50 + 26 * 2 + 1, rows.size()), 2U);
    EXPECT_EQ(grid.row_hit(15, 50 + 26 * 3 + 1, rows.size()), std::nullopt); // past the last row
    EXPECT_EQ(grid.row_hit(15, 30, rows.size()), std::nullopt); // header band
}

TEST(Grid, MetricsHaveFloors)
{
    GridState grid;
    grid.set_metrics(10);
    EXPECT_EQ(grid.header_height(), 30);
    EXPECT_EQ(grid.row_height(), 26);
    grid.set_metrics(22);
    EXPECT_EQ(grid.header_height(), 34);
    EXPECT_EQ(grid.row_height(), 30);
}

} // namespace
} // namespace db_client
