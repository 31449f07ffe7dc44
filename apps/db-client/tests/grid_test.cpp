/*
 * Exercises GridState, the view model behind a query-result table, and the free functions
 * grid_cell_text and grid_selection_text. set_result takes a QueryResult and a text-measuring
 * callback and derives column widths from them. set_rect gives the viewport, where a 30 px header
 * band sits above 26 px rows, and the scroll, hit-test and cell-rectangle queries all work against
 * it. click_header sorts rows by a column and row_order exposes the order shown. A selection of an
 * anchor and an active cell is set with select_cell or move_selection, each given the current row
 * and column counts, and grid_selection_text turns it into tab-separated text in display order.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "view_models/grid.h"

namespace db_client {
namespace {

// A fixed-pitch measure: 7 px per character (code point).
double measure(std::string_view text)
{
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each code point
    // counts once: "é" is two bytes but measures 7 px, and "id" measures 14.
    double characters = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) {
            characters += 1;
        }
    }
    return characters * 7;
}

// Rows may hold fewer cells than there are columns, and several cases below rely on that.
QueryResult result_of(std::vector<std::string> columns, std::vector<Row> rows)
{
    QueryResult result;
    result.returned_rows = true;
    result.columns = std::move(columns);
    result.rows = std::move(rows);
    return result;
}

// Cells are padded by 20 px and headers by 36 px, with 70 px as the floor. "id" gives 14 + 36 and
// "a" gives 7 + 20, both under 70. The 300-character cell is cut to 40 characters, 280 + 20. The
// 60-H header gives 420 + 36 = 456.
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
    // This measure counts bytes at 9 px each. Only cell widths stop at 360: the header-driven 456
    // px above was not capped.
    grid.set_result(result_of({"c"}, {{Cell::text(std::string(300, 'x'))}}),
        [](std::string_view text) { return static_cast<double>(text.size()) * 9; });
    EXPECT_EQ(grid.column_widths()[0], 360);
}

TEST(Grid, CellTextIsCutAfterSixtyCharacters)
{
    // Sixty code points pass unchanged; longer text keeps 57 and adds an ellipsis, 58 in all.
    EXPECT_EQ(grid_cell_text(Cell::text(std::string(60, 'a'))), std::string(60, 'a'));
    EXPECT_EQ(grid_cell_text(Cell::text(std::string(300, 'a'))), std::string(57, 'a') + "\u2026");
    // 61 two-byte "é" make 122 bytes. The cut counts code points, so the result is 57 whole "é"
    // plus the ellipsis, with no byte sequence split.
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

// A fresh grid for each call keeps one case's clicks from carrying into the next.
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
    // Column 0 holds 2, NULL, 1, 2, 1.5. Ascending puts NULL first, then 1 (row 2), 1.5 (row 4)
    // and the two 2s in their original order, 0 before 3. A second click reverses the key order,
    // yet the tied rows 0 and 3 still keep their order, and NULL moves last. Column 1 compares as
    // text, "10" < "9" < "A" < "a" < "b", giving 0, 1, 3, 4, 2.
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
    // A rect one header and one row tall shows a single row, so two rows allow a row offset of at
    // most 1. The two 70 px columns span 140 px of 100, allowing 40 px sideways.
    grid.set_rect(Rect {0, 0, 100, 30 + 26});
    grid.set_result(first, measure);
    grid.click_header(first, 0);
    EXPECT_EQ(grid.row_order(), (std::vector<std::size_t> {1, 0}));
    // Negative lines scroll down. One line asks for three rows, clamped here to the offset 1.
    grid.wheel_lines(-1, false, 2);
    grid.scroll_horizontally(25);
    EXPECT_EQ(grid.row_offset(), 1U);
    EXPECT_EQ(grid.horizontal_offset(), 25);

    // The second result's rows carry one cell each. Sort column 0 survives and orders 9 and 4
    // ascending as rows 1, 0, while both offsets return to 0.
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
    // (160 − 30) / 26 gives 5 visible rows, so 20 rows allow a row offset of up to 15.
    grid.set_rect(Rect {0, 0, 100, 30 + 26 * 5}); // 5 visible rows, 100 wide
    EXPECT_EQ(grid.visible_rows(), 5U);
    // Each wheel line moves three rows: −10 lines ask for 30 rows down and are clamped to 15.
    // Below, 48 px count as two lines, so 6 rows up gives 9.
    grid.wheel_lines(-10, false, rows.size());
    EXPECT_EQ(grid.row_offset(), 15U);
    grid.wheel_pixels(48, false, rows.size()); // two lines up: 6 rows
    EXPECT_EQ(grid.row_offset(), 9U);
    // With Shift a line moves the view 40 px sideways instead of moving rows, negative meaning
    // right just as it means down for rows.
    grid.wheel_lines(-1, true, rows.size()); // Shift: 40 px right, rows stay
    EXPECT_EQ(grid.row_offset(), 9U);
    EXPECT_EQ(grid.horizontal_offset(), 40);
    // Sideways scrolling is clamped between 0 and the total column width minus the rect's width.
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
    // The rect starts at (10, 20). The header band is y 20–50 and rows start at y 50 every 26 px;
    // column 0 covers x 10–80 and column 1 covers x 80–150.
    grid.set_rect(Rect {10, 20, 300, 20 + 30 + 26 * 10});
    EXPECT_EQ(grid.header_hit(15, 25), 0U);
    EXPECT_EQ(grid.header_hit(85, 25), 1U);
    EXPECT_EQ(grid.header_hit(200, 25), std::nullopt); // right of the last column
    EXPECT_EQ(grid.header_hit(15, 55), std::nullopt); // below the header
    // Row hits stop at the result's 3 rows, even though the rect has room for ten.
    EXPECT_EQ(grid.row_hit(15, 55, rows.size()), 0U);
    EXPECT_EQ(grid.row_hit(15, 50 + 26 * 2 + 1, rows.size()), 2U);
    EXPECT_EQ(grid.row_hit(15, 50 + 26 * 3 + 1, rows.size()), std::nullopt); // past the last row
    EXPECT_EQ(grid.row_hit(15, 30, rows.size()), std::nullopt); // header band
}

// Three rows of three columns in a grid 5 rows high and 100 px wide (columns of 70 px).
struct SelectionGrid {
    SelectionGrid(std::size_t row_count = 3)
    {
        std::vector<Row> rows;
        for (std::size_t r = 0; r < row_count; ++r) {
            const auto n = static_cast<std::int64_t>(r);
            rows.push_back({Cell::integer(n), Cell::integer(n * 10), Cell::integer(n * 100)});
        }
        result = result_of({"a", "b", "c"}, std::move(rows));
        grid.set_result(result, measure);
        grid.set_rect(Rect {0, 0, 100, 30 + 26 * 5});
    }
    std::size_t rows() const { return result.rows.size(); }

    QueryResult result;
    GridState grid;
};

// A plain press sets the anchor and the active cell to one cell. An extending press moves only the
// active cell, or acts as a plain press when nothing is selected. Cells are clamped to the last
// row and column, so (7, 9) becomes (2, 2).
TEST(GridSelection, PressesAndExtensionsAreClampedToTheResult)
{
    struct Step {
        GridCell cell;
        bool extend;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<GridSelection> expected;
    };
    const Case cases[] = {
        {"one cell", {{{1, 2}, false}}, GridSelection {{1, 2}, {1, 2}}},
        {"extend from the anchor", {{{1, 2}, false}, {{0, 0}, true}}, GridSelection {{1, 2}, {0, 0}}},
        {"extend twice keeps the first anchor", {{{0, 0}, false}, {{2, 1}, true}, {{1, 2}, true}},
            GridSelection {{0, 0}, {1, 2}}},
        {"extend with nothing selected selects the cell", {{{2, 1}, true}}, GridSelection {{2, 1}, {2, 1}}},
        {"a plain press starts again", {{{0, 0}, false}, {{2, 2}, true}, {{1, 1}, false}},
            GridSelection {{1, 1}, {1, 1}}},
        {"past the last row and column", {{{7, 9}, false}}, GridSelection {{2, 2}, {2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionGrid fixture;
        for (const Step& step : c.steps) {
            fixture.grid.select_cell(step.cell, step.extend, fixture.rows(), 3);
        }
        EXPECT_EQ(fixture.grid.selection(), c.expected);
    }

    // With zero rows there is no cell to clamp to, so neither a press nor a move selects anything.
    SelectionGrid empty(0);
    empty.grid.select_cell(GridCell {0, 0}, false, 0, 3);
    EXPECT_EQ(empty.grid.selection(), std::nullopt) << "no rows, nothing to select";
    empty.grid.move_selection(GridMove::Down, false, 0, 3);
    EXPECT_EQ(empty.grid.selection(), std::nullopt);
}

TEST(GridSelection, MovesStayInsideTheResult)
{
    struct Case {
        const char* name;
        GridMove move;
        bool extend;
        GridSelection expected;
    };
    // Each case starts from the single cell (5, 1) of 12 rows shown 5 at a time.
    const Case cases[] = {
        {"up", GridMove::Up, false, {{4, 1}, {4, 1}}},
        {"down", GridMove::Down, false, {{6, 1}, {6, 1}}},
        {"left", GridMove::Left, false, {{5, 0}, {5, 0}}},
        {"right", GridMove::Right, false, {{5, 2}, {5, 2}}},
        {"shift down extends", GridMove::Down, true, {{5, 1}, {6, 1}}},
        {"shift left extends", GridMove::Left, true, {{5, 1}, {5, 0}}},
        {"a page up", GridMove::PageUp, false, {{0, 1}, {0, 1}}},
        {"a page down", GridMove::PageDown, false, {{10, 1}, {10, 1}}},
        {"home: the first column", GridMove::Home, false, {{5, 0}, {5, 0}}},
        {"end: the last column", GridMove::End, true, {{5, 1}, {5, 2}}},
        {"the first row", GridMove::FirstRow, true, {{5, 1}, {0, 1}}},
        {"the last row", GridMove::LastRow, false, {{11, 1}, {11, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionGrid fixture(12);
        fixture.grid.select_cell(GridCell {5, 1}, false, 12, 3);
        fixture.grid.move_selection(c.move, c.extend, 12, 3);
        EXPECT_EQ(fixture.grid.selection(), c.expected);
    }

    // At the edges a move stays put; without a selection any move selects the first cell.
    SelectionGrid fixture;
    fixture.grid.move_selection(GridMove::Down, false, 3, 3);
    EXPECT_EQ(fixture.grid.selection(), (GridSelection {{0, 0}, {0, 0}}));
    for (const GridMove move : {GridMove::Up, GridMove::Left, GridMove::PageUp}) {
        fixture.grid.move_selection(move, false, 3, 3);
        EXPECT_EQ(fixture.grid.selection(), (GridSelection {{0, 0}, {0, 0}}));
    }
    fixture.grid.select_cell(GridCell {2, 2}, false, 3, 3);
    for (const GridMove move : {GridMove::Down, GridMove::Right, GridMove::PageDown}) {
        fixture.grid.move_selection(move, false, 3, 3);
        EXPECT_EQ(fixture.grid.selection(), (GridSelection {{2, 2}, {2, 2}}));
    }
}

// selection_within returns the selection only when it fits the given row and column counts, and it
// leaves the stored selection in place; sorting and set_result do clear it.
TEST(GridSelection, ANewResultOrSortDropsItAndAShrunkResultHidesIt)
{
    SelectionGrid fixture;
    fixture.grid.select_cell(GridCell {2, 2}, false, 3, 3);
    EXPECT_EQ(fixture.grid.selection_within(3, 3), (GridSelection {{2, 2}, {2, 2}}));
    EXPECT_EQ(fixture.grid.selection_within(2, 3), std::nullopt) << "a row past a shorter result";
    EXPECT_EQ(fixture.grid.selection_within(3, 2), std::nullopt) << "a column past a narrower result";

    fixture.grid.click_header(fixture.result, 1);
    EXPECT_EQ(fixture.grid.selection(), std::nullopt) << "sorting";

    fixture.grid.select_cell(GridCell {1, 1}, false, 3, 3);
    fixture.grid.set_result(fixture.result, measure);
    EXPECT_EQ(fixture.grid.selection(), std::nullopt) << "a new result";

    // Between a smaller result arriving and the grid taking it in, nothing past its rows is copied.
    fixture.grid.select_cell(GridCell {2, 0}, false, 3, 3);
    // The grid still holds three rows while `smaller` has one, so the selection at row 2 lies past
    // it and copies as empty text.
    const auto smaller = result_of({"a", "b", "c"}, {{Cell::integer(1), Cell::integer(2), Cell::integer(3)}});
    EXPECT_EQ(grid_selection_text(fixture.grid, smaller), "");
}

// A selected cell scrolls into view by the least amount. Row 9 becomes the last of five visible
// rows, 9 − 4 = 5, and row 3, above offset 5, becomes the first. Column 1 spans x 70–140, so the
// view shifts 40 to show its right edge at 100; column 2 spans 140–210, giving 110.
TEST(GridSelection, TheActiveCellScrollsIntoView)
{
    SelectionGrid fixture(20);
    GridState& grid = fixture.grid;
    struct Case {
        const char* name;
        GridCell cell;
        std::size_t row_offset;
        double horizontal_offset;
    };
    // 5 rows and 100 px of three 70 px columns are visible.
    const Case cases[] = {
        {"already visible", {2, 0}, 0, 0},
        {"below: it becomes the last visible row", {9, 0}, 5, 0},
        {"above: it becomes the first", {3, 0}, 3, 0},
        {"the last row", {19, 0}, 15, 0},
        {"a column cut at the right edge: its right edge shows", {19, 1}, 15, 40},
        {"the last column", {19, 2}, 15, 110},
        {"back to the first column", {0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grid.select_cell(c.cell, false, 20, 3);
        EXPECT_EQ(grid.row_offset(), c.row_offset);
        EXPECT_EQ(grid.horizontal_offset(), c.horizontal_offset);
        const Rect shown = grid.cell_rect(c.cell);
        EXPECT_GE(shown.x0, grid.rect().x0);
        EXPECT_LE(shown.x1, grid.rect().x1);
        EXPECT_GT(shown.height(), 0);
    }
    // After the last case the offsets are 0 and rows 0–4 show, so row 10 gets an empty Rect.
    EXPECT_EQ(grid.cell_rect(GridCell {10, 0}), Rect {}) << "a row scrolled out of view has no rectangle";
    EXPECT_EQ(grid.column_hit(20), 0U);
    EXPECT_EQ(grid.column_hit(75), 1U);
    // The rect spans x 0 to 100 with its right edge excluded, so x 100 hits no column, while x 75
    // falls in column 1 at offset 0.
    EXPECT_EQ(grid.column_hit(100), std::nullopt) << "right of the grid";
}

TEST(GridSelection, CopyTextQuotesWhatWouldSplitAFieldOrARow)
{
    std::string cut(300, 'w');
    const auto result = result_of({"k", "v", "w"},
        {
            {Cell::integer(3), Cell::text("a\tb"), Cell::null()},
            {Cell::integer(1), Cell::text("say \"hi\""), Cell::bytes(12)},
            {Cell::integer(2), Cell::text("carriage\rreturn")},
            {Cell::real(2.5), Cell::text(cut), Cell::text("two\nlines")},
        });
    struct Case {
        const char* name;
        bool sorted;
        GridCell from;
        GridCell to;
        std::string expected;
    };
    // A field holding a tab, carriage return, line feed or quote is wrapped in quotes with its
    // inner quotes doubled. Long text is copied whole, not cut at 60 characters as it is
    // displayed. The block from (2, 2) to (1, 0) copies rows 1–2 and columns 0–2, and row 2, which
    // lacks column 2, ends in a tab and an empty field.
    const Case cases[] = {
        {"a number", false, {0, 0}, {0, 0}, "3"},
        {"a tab", false, {0, 1}, {0, 1}, "\"a\tb\""},
        {"quotes are doubled", false, {1, 1}, {1, 1}, "\"say \"\"hi\"\"\""},
        {"a carriage return", false, {2, 1}, {2, 1}, "\"carriage\rreturn\""},
        {"a line feed", false, {3, 2}, {3, 2}, "\"two\nlines\""},
        {"a long text is copied whole", false, {3, 1}, {3, 1}, cut},
        {"NULL is an empty field", false, {0, 2}, {0, 2}, ""},
        {"a binary value as shown", false, {1, 2}, {1, 2}, "\u00ab12 bytes\u00bb"},
        {"a missing cell is an empty field", false, {2, 2}, {2, 2}, ""},
        {"a block, rows joined by line feeds", false, {2, 2}, {1, 0},
            "1\t\"say \"\"hi\"\"\"\t\u00ab12 bytes\u00bb\n2\t\"carriage\rreturn\"\t"},
        {"rows in the order shown", true, {0, 0}, {3, 0}, "1\n2\n2.5\n3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridState grid;
        grid.set_result(result, measure);
        // Sorting by column 0 shows rows 1, 2, 3, 0 (values 1, 2, 2.5, 3), and the copy follows
        // that displayed order rather than the result's.
        if (c.sorted) {
            grid.click_header(result, 0);
        }
        grid.select_cell(c.from, false, result.rows.size(), 3);
        grid.select_cell(c.to, true, result.rows.size(), 3);
        EXPECT_EQ(grid_selection_text(grid, result), c.expected);
    }
    // A grid that has a result but no selection copies empty text.
    GridState none;
    none.set_result(result, measure);
    EXPECT_EQ(grid_selection_text(none, result), "") << "nothing selected";
}

TEST(Grid, MetricsHaveFloors)
{
    GridState grid;
    // A size under the floors gives 30 and 26. A size of 22 gives 34 and 30, above both floors.
    grid.set_metrics(10);
    EXPECT_EQ(grid.header_height(), 30);
    EXPECT_EQ(grid.row_height(), 26);
    grid.set_metrics(22);
    EXPECT_EQ(grid.header_height(), 34);
    EXPECT_EQ(grid.row_height(), 30);
}

} // namespace
} // namespace db_client
