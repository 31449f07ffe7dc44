/*
 * Checks the text helpers behind the connection list, status bar, results header and data header.
 * Each takes plain records or a Session and returns the string or styled text to show. The helper
 * below builds records with a fixed name and a fresh id, so only the engine and address fields
 * vary between cases.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "view_models/status_text.h"

namespace db_client {
namespace {

ConnectionRecord connection(
    EngineKind engine, std::string host, std::uint16_t port, std::string database, std::string file_path)
{
    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.name = "Reports";
    record.engine = engine;
    record.host = std::move(host);
    record.port = port;
    record.database = std::move(database);
    record.file_path = std::move(file_path);
    return record;
}

TEST(ConnectionSubtitle, ByEngine)
{
    struct Case {
        const char* name;
        ConnectionRecord record;
        std::string expected;
    };
    // SQLite shows its file path and ignores host, port and database; a :memory: path reads
    // in-memory and an empty path reads no file. Other engines join host:port/database even when
    // every part is empty.
    const std::vector<Case> cases = {
        {"postgres", connection(EngineKind::PostgreSQL, "db.local", 5432, "shop", ""), "db.local:5432/shop"},
        {"mysql with empty fields", connection(EngineKind::MySQL, "", 0, "", ""), ":0/"},
        {"sqlite in memory", connection(EngineKind::SQLite, "x", 1, "main", ":memory:"), "in-memory"},
        {"sqlite file", connection(EngineKind::SQLite, "", 0, "", "/tmp/a.db"), "/tmp/a.db"},
        {"sqlite without file", connection(EngineKind::SQLite, "", 0, "", ""), "no file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(connection_subtitle(c.record), c.expected);
    }
}

TEST(StatusLine, ContextAndState)
{
    auto session = Session::create();
    ASSERT_TRUE(session.has_value()) << session.error();
    EXPECT_EQ(status_line(*session), "No connection  \u00b7  ready");

    // One synced record is enough for its name and engine to appear; nothing was loaded for it,
    // hence 0 tables.
    session->sync_connections({connection(EngineKind::MySQL, "h", 3306, "d", "")});
    struct Case {
        SessionStatus status;
        std::string expected;
    };
    // Busy and error show a fixed word, working… or error, in place of their message; success
    // shows its message as given.
    const std::vector<Case> cases = {
        {SessionStatus::none(), "Reports  \u00b7  MySQL  \u00b7  0 tables  \u00b7  ready"},
        {SessionStatus::busy("Running query\u2026"),
            "Reports  \u00b7  MySQL  \u00b7  0 tables  \u00b7  working\u2026"},
        {SessionStatus::success("3 rows \u00b7 1.0 ms"),
            "Reports  \u00b7  MySQL  \u00b7  0 tables  \u00b7  3 rows \u00b7 1.0 ms"},
        {SessionStatus::error("boom"), "Reports  \u00b7  MySQL  \u00b7  0 tables  \u00b7  error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        session->set_status(c.status);
        EXPECT_EQ(status_line(*session), c.expected);
    }
}

TEST(ResultsHeaderStatus, ByStatusKind)
{
    EXPECT_EQ(results_header_status(SessionStatus::none(), false), (StyledText {"Ready", TextRole::Muted}));
    EXPECT_EQ(results_header_status(SessionStatus::busy("Running"), true),
        (StyledText {"Running", TextRole::Accent}));
    EXPECT_EQ(
        results_header_status(SessionStatus::success("ok"), true), (StyledText {"ok", TextRole::Positive}));
    EXPECT_EQ(results_header_status(SessionStatus::error("bad"), false),
        (StyledText {"\u2715 bad", TextRole::Danger}));
    // With the second argument true, the error text also says that the previous result stays
    // visible.
    EXPECT_EQ(results_header_status(SessionStatus::error("bad"), true),
        (StyledText {"\u2715 Query failed \u2014 previous result remains visible: bad", TextRole::Danger}));
}

TEST(DataHeaderCaption, KnownAndUnknownTotals)
{
    // The caption's end fits offset plus the fourth argument, cut to the total when one is known:
    // 100 + 100 = 200 shows as 150. Without a total the "of" part is dropped, and zero rows read
    // "no rows".
    EXPECT_EQ(
        data_header_caption("main", "tracks", 0, 15, 15), "main.tracks   \u00b7   rows 1\u201315 of 15");
    EXPECT_EQ(
        data_header_caption("main", "big", 100, 100, 150), "main.big   \u00b7   rows 101\u2013150 of 150");
    EXPECT_EQ(data_header_caption("main", "v", 0, 8, std::nullopt), "main.v   \u00b7   rows 1\u20138");
    EXPECT_EQ(data_header_caption("main", "v", 0, 0, std::nullopt), "main.v   \u00b7   no rows");
}

} // namespace
} // namespace db_client
