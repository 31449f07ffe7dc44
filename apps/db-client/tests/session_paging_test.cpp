// Reading a whole table page by page through the session, on the SQLite sample database: the offsets
// the moves produce, the ends where a move is refused, the wait while a page is read, and the pages
// that come back too late (another page, another table) being dropped.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/session.h"

namespace db_client {
namespace {

// Each call gets a fresh v4 id and points at an in-memory SQLite file marked as the sample, so
// every fixture's session holds exactly one connection that no other test shares.
ConnectionRecord sample_record()
{
    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.name = "Sample \u00b7 chinook";
    record.engine = EngineKind::SQLite;
    record.database = "main";
    record.file_path = ":memory:";
    record.is_sample = true;
    return record;
}

// A session on the sample database with a table "numbers" of the rows 1 … `rows`, selected.
class PagedTable : public ::testing::Test {
protected:
    // Each step is waited on before the next, so the table exists before it is selected and its
    // first page is on show when open returns. A Success status after the CREATE shows the
    // statement ran on the sample connection.
    void open(int rows)
    {
        auto created = Session::create();
        ASSERT_TRUE(created.has_value()) << created.error();
        session.emplace(std::move(*created));
        session->add_local_connection(sample_record());
        // For rows = 250 the recursive CTE adds one row while n < 250, stopping at n = 250, so the
        // table holds the values 1 through 250 in one column named n.
        session->run_query("CREATE TABLE numbers AS WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
                           "FROM c WHERE n < "
            + std::to_string(rows) + ") SELECT n FROM c");
        session->wait_for_replies();
        ASSERT_EQ(session->status().kind, SessionStatus::Kind::Success) << session->status().text;
        session->select_table("main", "numbers");
        session->wait_for_replies();
        ASSERT_TRUE(session->rows_page_shown());
    }

    // The first and last value of the page on show and its length.
    struct Page {
        // A Page holds the first value, the last value and the row count of the page on show. The
        // defaulted == compares all three fields, so an empty page equals the default Page {0, 0,
        // 0}.
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::size_t length = 0;
        friend bool operator==(const Page&, const Page&) = default;
    };
    // Reads the first cell of the first and last rows. A first cell that is not an integer reads
    // as -1, so a page of another table shows up as a mismatch in the comparison.
    Page shown() const
    {
        const auto& rows = session->table_rows()->rows;
        if (rows.empty()) {
            return {};
        }
        const auto value = [](const Row& row) {
            return row.front().kind() == Cell::Kind::Int ? row.front().as_int() : -1;
        };
        return {value(rows.front()), value(rows.back()), rows.size()};
    }

    // Kept in an optional because a Session only comes from Session::create(), which open calls;
    // the fixture's constructor does not.
    std::optional<Session> session;
};

enum class Move { Next, Previous };

// The expected offsets assume the session's page size of 100, so 250 rows give pages at offsets 0,
// 100 and 200.
TEST_F(PagedTable, TwoHundredFiftyRowsReadAsThreePagesAndBack)
{
    open(250);
    ASSERT_EQ(shown(), (Page {1, 100, 100}));
    EXPECT_TRUE(session->has_next_rows_page());
    EXPECT_FALSE(session->has_previous_rows_page()) << "the first page has none before it";

    struct Case {
        const char* name;
        Move move;
        bool performed;
        std::uint64_t offset;
        Page page;
        bool has_next;
        bool has_previous;
    };
    // Traced from offset 0: Next moves to 100 and shows 101 to 200. Next moves to 200 and gets 201
    // to 250, only 50 rows, fewer than 100, so has_next turns false. A third Next is refused and
    // the offset stays at 200. Previous steps back by 100 twice to 0, where has_previous turns
    // false and a further Previous is refused.
    const Case cases[] = {
        {"second page", Move::Next, true, 100, {101, 200, 100}, true, true},
        {"third page comes back short", Move::Next, true, 200, {201, 250, 50}, false, true},
        {"no page after a short one", Move::Next, false, 200, {201, 250, 50}, false, true},
        {"back to the second page", Move::Previous, true, 100, {101, 200, 100}, true, true},
        {"back to the first page", Move::Previous, true, 0, {1, 100, 100}, true, false},
        {"no page before the first", Move::Previous, false, 0, {1, 100, 100}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the move so the check below can tell whether exactly one new page was
        // applied (+1) or none (+0).
        const std::uint64_t generation = session->rows_generation();
        const bool performed
            = c.move == Move::Next ? session->next_rows_page() : session->previous_rows_page();
        EXPECT_EQ(performed, c.performed);
        // Read before waiting: a performed move has exactly one request in flight at this point.
        EXPECT_EQ(session->outstanding_requests(), c.performed ? 1U : 0U) << "a refused move sends nothing";
        session->wait_for_replies();
        EXPECT_EQ(session->rows_offset(), c.offset);
        EXPECT_EQ(shown(), c.page);
        EXPECT_EQ(session->rows_generation(), generation + (c.performed ? 1 : 0));
        EXPECT_EQ(session->has_next_rows_page(), c.has_next);
        EXPECT_EQ(session->has_previous_rows_page(), c.has_previous);
        EXPECT_TRUE(session->rows_page_shown());
        EXPECT_FALSE(session->rows_page_loading());
    }
}

// With 200 rows the second page, 101 to 200, is full, so the session cannot tell that it is the
// last and still offers Next. Only the empty page at offset 200 ends the paging.
TEST_F(PagedTable, AFullLastPageIsFollowedByAnEmptyOneAndNoFurther)
{
    open(200);
    ASSERT_TRUE(session->next_rows_page());
    session->wait_for_replies();
    EXPECT_TRUE(session->has_next_rows_page()) << "a full page may have rows after it";
    ASSERT_TRUE(session->next_rows_page());
    session->wait_for_replies();
    EXPECT_EQ(session->rows_offset(), 200U);
    EXPECT_TRUE(session->table_rows()->rows.empty());
    EXPECT_FALSE(session->has_next_rows_page());
    EXPECT_TRUE(session->has_previous_rows_page());
}

// While the second page is loading, rows_offset already holds the requested 100, but
// table_rows_page still names offset 0, the page on show. Both moves are refused until the reply
// arrives.
TEST_F(PagedTable, WhileAPageIsReadNeitherMoveIsOffered)
{
    open(250);
    ASSERT_TRUE(session->next_rows_page());
    EXPECT_TRUE(session->rows_page_loading());
    EXPECT_FALSE(session->rows_page_shown()) << "the first page is still on show";
    EXPECT_EQ(session->table_rows_page()->second, 0U);
    EXPECT_FALSE(session->has_next_rows_page());
    EXPECT_FALSE(session->has_previous_rows_page());
    EXPECT_FALSE(session->next_rows_page());
    EXPECT_FALSE(session->previous_rows_page());
    EXPECT_EQ(session->rows_offset(), 100U);
    session->wait_for_replies();
    EXPECT_FALSE(session->rows_page_loading());
    EXPECT_EQ(shown(), (Page {101, 200, 100}));
}

// The generation is read after select_table but before waiting, so a +1 means exactly one page was
// applied: the artists page. The numbers page at offset 100 was dropped.
TEST_F(PagedTable, PagesThatNoLongerApplyAreDropped)
{
    open(250);
    // A table switch races the request for the second page: the second page is dropped, the new
    // table starts at its first page.
    ASSERT_TRUE(session->next_rows_page());
    session->select_table("main", "artists");
    EXPECT_EQ(session->rows_offset(), 0U);
    const std::uint64_t generation = session->rows_generation();
    session->wait_for_replies();
    EXPECT_EQ(session->rows_generation(), generation + 1) << "only the artists page was applied";
    ASSERT_TRUE(session->rows_page_shown());
    EXPECT_EQ(
        session->table_rows_page(), std::make_optional(std::make_pair(TableKey {"main", "artists"}, 0UL)));
    EXPECT_EQ(session->table_rows()->columns.front(), "artist_id");

    // Late pages for the same table at another offset, or for the previous table, change nothing.
    QueryResult late;
    late.columns = {"n"};
    late.rows = {{Cell::integer(101)}};
    late.returned_rows = true;
    // Every case uses the active connection's id, so only the table or the offset differs from the
    // page on show (artists at offset 0).
    const Uuid active = session->connections()[0].id;
    struct Case {
        const char* name;
        std::string table;
        std::uint64_t offset;
    };
    const Case cases[] = {{"other offset", "artists", 100}, {"previous table", "numbers", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "other offset" names the selected table but offset 100 instead of 0. "previous table"
        // names numbers at 100, the page that was asked for before the switch. Both must leave the
        // generation and the artists columns unchanged.
        session->apply_reply(worker_reply::Rows {late, "main", c.table, active, c.offset});
        EXPECT_EQ(session->rows_generation(), generation + 1);
        EXPECT_EQ(session->table_rows()->columns.front(), "artist_id");
        EXPECT_FALSE(session->rows_page_loading());
    }
}

// The next offset comes from the rows actually shown, not from the page size: 0 + 40 shown rows =
// 40, so the next page holds 41 to 140.
TEST_F(PagedTable, APageCutByTheResultLimitsIsFollowedFromItsLastRow)
{
    open(250);
    // The first page as the limits would cut it: 40 rows of 100, marked truncated.
    QueryResult cut = *session->table_rows();
    cut.rows.resize(40);
    cut.truncated = true;
    // Offset 0 and the numbers table match the page on show, so this fabricated reply is applied
    // in its place.
    session->apply_reply(worker_reply::Rows {cut, "main", "numbers", session->connections()[0].id, 0});
    ASSERT_EQ(session->table_rows()->rows.size(), 40U);
    EXPECT_TRUE(session->has_next_rows_page()) << "a cut page is not the last";
    ASSERT_TRUE(session->next_rows_page());
    EXPECT_EQ(session->rows_offset(), 40U) << "no row is skipped";
    session->wait_for_replies();
    EXPECT_EQ(shown(), (Page {41, 140, 100}));
}

// Dropping the table does not clear the selection or its rows. The next request then fails, and
// the error names the table.
TEST_F(PagedTable, AFailedPageLeavesThePageOnShowAndItsOffset)
{
    open(250);
    session->run_query("DROP TABLE numbers");
    session->wait_for_replies();
    ASSERT_EQ(session->status().kind, SessionStatus::Kind::Success) << session->status().text;
    ASSERT_TRUE(session->rows_page_shown()) << "the selection and its rows stay";

    ASSERT_TRUE(session->next_rows_page());
    session->wait_for_replies();
    EXPECT_EQ(session->status().kind, SessionStatus::Kind::Error);
    EXPECT_NE(session->status().text.find("numbers"), std::string::npos) << session->status().text;
    // After the failure rows_offset goes back from the requested 100 to 0, the offset of the page
    // still on show.
    EXPECT_EQ(session->rows_offset(), 0U) << "back to the page on show";
    EXPECT_EQ(shown(), (Page {1, 100, 100}));
    EXPECT_FALSE(session->rows_page_loading());
    EXPECT_TRUE(session->has_next_rows_page()) << "the move can be tried again";
}

// Reconnecting resets paging: the offset returns from 100 to 0, and neither move is offered until
// a page of the new selection is on show.
TEST_F(PagedTable, ReconnectingStartsTheNewSelectionAtItsFirstPage)
{
    open(250);
    ASSERT_TRUE(session->next_rows_page());
    session->wait_for_replies();
    ASSERT_EQ(session->rows_offset(), 100U);
    session->connect_active();
    session->wait_for_replies();
    ASSERT_TRUE(session->selected_table().has_value());
    EXPECT_EQ(session->rows_offset(), 0U);
    EXPECT_FALSE(session->has_previous_rows_page());
    EXPECT_FALSE(session->has_next_rows_page()) << "no page of the new selection is on show yet";
}

} // namespace
} // namespace db_client
