// The SQLite engine against real SQLite: the sample database, files in a temporary folder and
// ":memory:" databases.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engines/engine.h"
#include "engines/sqlite/sample_database.h"
#include "session/worker.h"
#include "temp_dir.h"

namespace db_client {
namespace {

using namespace std::string_view_literals;
using testing::TempDir;

// Opening goes through open_connection. On failure it records a non-fatal failure carrying the
// engine's message and returns null, so every caller follows with ASSERT_NE against nullptr before
// dereferencing.
std::unique_ptr<LiveConnection> open_or_fail(const ConnectionRecord& record)
{
    Result<std::unique_ptr<LiveConnection>> opened = open_connection(record);
    if (!opened) {
        ADD_FAILURE() << "open failed: " << opened.error();
        return nullptr;
    }
    return std::move(*opened);
}

// Each call makes a fresh v4 id, so two sample records never share one. The is_sample flag selects
// the sample database even when engine and path say otherwise (see SampleFlagOverridesTheEngine),
// and because the path is ":memory:" each open gets its own separate copy.
ConnectionRecord sample_record()
{
    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.name = "Sample · chinook";
    record.engine = EngineKind::SQLite;
    record.database = "main";
    record.file_path = ":memory:";
    record.is_sample = true;
    return record;
}

// The record has no sample flag and no database name, and the path goes to SQLite as given: an
// empty path is refused, ":memory:" gives a blank database, and "file:" text is read as a URI.
ConnectionRecord file_record(std::string path)
{
    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.name = "file";
    record.engine = EngineKind::SQLite;
    record.file_path = std::move(path);
    return record;
}

// Runs a statement that must succeed.
QueryResult run_ok(LiveConnection& connection, std::string_view sql)
{
    Result<QueryResult> result = connection.run_statement(sql);
    // On failure this records a non-fatal failure and returns an empty QueryResult, so the test
    // keeps running and its later checks fail against empty columns and rows instead of aborting
    // at the first bad statement.
    if (!result) {
        ADD_FAILURE() << sql << " failed: " << result.error();
        return {};
    }
    return std::move(*result);
}

std::vector<std::string> table_names(const SchemaInfo& schema)
{
    // Names keep catalog order, so comparing the whole vector with EXPECT_EQ checks ordering as
    // well as membership.
    std::vector<std::string> names;
    for (const TableInfo& table : schema.tables) {
        names.push_back(table.name);
    }
    return names;
}

std::vector<std::string> column_names(const TableInfo& table)
{
    // Column names come back in catalog order, which the tests expect to match declaration order.
    std::vector<std::string> names;
    for (const ColumnInfo& column : table.columns) {
        names.push_back(column.name);
    }
    return names;
}

// Each test gets a fresh in-memory copy of the sample, so deletes, drops and updates in one test
// never reach another. A fatal assertion in SetUp makes gtest skip the test body, which keeps db()
// from dereferencing null.
class SampleDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_connection = open_or_fail(sample_record());
        ASSERT_NE(m_connection, nullptr);
    }
    // No null check here; this relies on SetUp's assertion. ReconnectRebuildsTheSampleData
    // replaces m_connection, and later db() calls use the new connection.
    LiveConnection& db() { return *m_connection; }

    std::unique_ptr<LiveConnection> m_connection;
};

TEST_F(SampleDatabase, CatalogListsTheViewFirstThenTablesByName)
{
    // The sample catalog has one schema, "main". The view track_catalog comes first and the tables
    // follow in name order.
    Result<SchemaCatalog> catalog = db().load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();
    ASSERT_EQ(catalog->size(), 1U);
    const SchemaInfo& schema = catalog->front();
    EXPECT_EQ(schema.name, "main");
    EXPECT_EQ(table_names(schema),
        (std::vector<std::string> {
            "track_catalog", "albums", "artists", "customers", "genres", "invoices", "tracks"}));

    // The counts line up with the expected name order: the view has no count (nullopt), then
    // albums 8, artists 7, customers 6, genres 6, invoices 7 and tracks 15. The loop stops at the
    // shorter list, so a wrong table count is reported by the name check above rather than by an
    // out-of-range index.
    const std::vector<std::optional<std::int64_t>> row_counts {std::nullopt, 8, 7, 6, 6, 7, 15};
    for (std::size_t i = 0; i < schema.tables.size() && i < row_counts.size(); ++i) {
        SCOPED_TRACE(schema.tables[i].name);
        EXPECT_EQ(schema.tables[i].row_count, row_counts[i]);
        EXPECT_EQ(schema.tables[i].is_view, i == 0);
    }

    const TableInfo* view = find_table(*catalog, "main", "track_catalog");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(column_names(*view),
        (std::vector<std::string> {"track_id", "track", "artist", "album", "genre", "unit_price"}));

    const TableInfo* genres = find_table(*catalog, "main", "genres");
    ASSERT_NE(genres, nullptr);
    EXPECT_TRUE(genres->foreign_keys.empty());
    EXPECT_TRUE(genres->indexes.empty()) << "the automatic index behind UNIQUE is skipped";

    const TableInfo* customers = find_table(*catalog, "main", "customers");
    ASSERT_NE(customers, nullptr);
    // Only the explicitly created index shows up, with its single column and unique set to false.
    EXPECT_EQ(customers->indexes, (std::vector<IndexInfo> {{"idx_customers_country", {"country"}, false}}));
}

TEST_F(SampleDatabase, TracksCarryColumnsKeysAndIndexesAsDeclared)
{
    Result<SchemaCatalog> catalog = db().load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();
    const TableInfo* tracks = find_table(*catalog, "main", "tracks");
    ASSERT_NE(tracks, nullptr);

    // The expected columns follow declaration order. Declared defaults are kept as their SQL text,
    // such as "0.99" and "0", not as typed values.
    const std::vector<ColumnInfo> expected_columns {
        make_column("track_id", "INTEGER", std::nullopt, false, true),
        make_column("name", "TEXT", std::nullopt, true, false),
        make_column("album_id", "INTEGER", std::nullopt, false, false),
        make_column("genre_id", "INTEGER", std::nullopt, false, false),
        make_column("duration_ms", "INTEGER", std::nullopt, true, false),
        make_column("unit_price", "NUMERIC(10,2)", "0.99", true, false),
        make_column("explicit", "BOOLEAN", "0", true, false),
        make_column("composer", "TEXT", std::nullopt, false, false),
    };
    EXPECT_EQ(tracks->columns, expected_columns);
    // type_class comes from the declared type: NUMERIC(10,2) maps to Numeric and BOOLEAN maps to
    // Boolean.
    EXPECT_EQ(tracks->columns[5].type_class, TypeClass::Numeric);
    EXPECT_EQ(tracks->columns[6].type_class, TypeClass::Boolean);

    // SQLite lists keys and indexes newest first; the catalog keeps its order.
    EXPECT_EQ(tracks->foreign_keys,
        (std::vector<ForeignKeyInfo> {
            {"genre_id", "genres", "genre_id"}, {"album_id", "albums", "album_id"}}));
    // Both lists run opposite to the order in which the album and genre references were created.
    EXPECT_EQ(tracks->indexes,
        (std::vector<IndexInfo> {
            {"idx_tracks_genre", {"genre_id"}, false}, {"idx_tracks_album", {"album_id"}, false}}));
}

// Cells are typed by SQLite's storage class of each returned value, not by the declared column
// type. unit_price, declared NUMERIC(10,2), comes back as real 0.99; explicit, declared BOOLEAN,
// as integer 1; and release_date as text. Column headers are the expression text as written, such
// as "COUNT(*)" or a literal's own spelling. The all-literals case covers INT64_MIN, blobs
// compared as Cell::bytes with 3 and 0 bytes, and a blob cast to text whose invalid byte is
// replaced. The last case shows the same replacement applied to a column alias.
TEST_F(SampleDatabase, ValuesConvertByStorageClass)
{
    struct Case {
        const char* sql;
        std::vector<std::string> columns;
        Row row;
    };
    const Case cases[] = {
        {"SELECT COUNT(*) FROM tracks", {"COUNT(*)"}, {Cell::integer(15)}},
        {"SELECT rating FROM albums WHERE album_id = 6", {"rating"}, {Cell::null()}},
        {"SELECT rating FROM albums WHERE album_id = 4", {"rating"}, {Cell::real(4.9)}},
        {"SELECT unit_price, explicit FROM tracks WHERE track_id = 5", {"unit_price", "explicit"},
            {Cell::real(0.99), Cell::integer(1)}},
        {"SELECT name, country FROM artists WHERE artist_id = 5", {"name", "country"},
            {Cell::text("Null Carrier"), Cell::null()}},
        {"SELECT release_date FROM albums WHERE album_id = 1", {"release_date"}, {Cell::text("2014-05-02")}},
        {"SELECT COUNT(*) FROM tracks WHERE composer IS NULL", {"COUNT(*)"}, {Cell::integer(4)}},
        {"SELECT COUNT(*) FROM customers c WHERE NOT EXISTS (SELECT 1 FROM invoices i WHERE i.customer_id = "
         "c.customer_id)",
            {"COUNT(*)"}, {Cell::integer(1)}},
        {"SELECT COUNT(*) FROM (SELECT album_id FROM tracks WHERE composer IS NOT NULL GROUP BY album_id "
         "HAVING COUNT(DISTINCT composer) > 1)",
            {"COUNT(*)"}, {Cell::integer(0)}},
        {"SELECT track, artist, album, genre, unit_price FROM track_catalog WHERE track_id = 13",
            {"track", "artist", "album", "genre", "unit_price"},
            {Cell::text("Velvet Hours"), Cell::text("Nevsky Velvet Trio"), Cell::text("Velvet Hours"),
                Cell::text("Jazz"), Cell::real(1.29)}},
        {"SELECT NULL, -9223372036854775808, 2.5, 'caf\xC3\xA9', x'010203', x'', CAST(x'41FF42' AS TEXT)",
            {"NULL", "-9223372036854775808", "2.5", "'caf\xC3\xA9'", "x'010203'", "x''",
                "CAST(x'41FF42' AS TEXT)"},
            {Cell::null(), Cell::integer(INT64_MIN), Cell::real(2.5), Cell::text("caf\xC3\xA9"),
                Cell::bytes(3), Cell::bytes(0),
                Cell::text("A\xEF\xBF\xBD"
                           "B")}},
        {"SELECT 1 AS \"bad\xFFname\"", {"bad\xEF\xBF\xBDname"}, {Cell::integer(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const QueryResult result = run_ok(db(), c.sql);
        // A SELECT reports rows but no affected-row count at all. It is also never truncated here,
        // since every case returns a single row.
        EXPECT_TRUE(result.returned_rows);
        EXPECT_FALSE(result.rows_affected);
        EXPECT_FALSE(result.truncated);
        EXPECT_EQ(result.columns, c.columns);
        ASSERT_EQ(result.rows.size(), 1U);
        EXPECT_EQ(result.rows[0], c.row);
    }
}

TEST_F(SampleDatabase, SampleQueryListsAlbumsByRating)
{
    // The query text's length is pinned at 158 bytes, so any edit to it fails here first.
    EXPECT_EQ(std::string_view(SAMPLE_QUERY).size(), 158U);
    const QueryResult result = run_ok(db(), SAMPLE_QUERY);
    EXPECT_EQ(result.columns, (std::vector<std::string> {"album", "artist", "rating", "release_date"}));
    // All 8 albums are listed, best rated first: row 0 has rating 4.9, and the album with a null
    // rating comes last at index 7.
    ASSERT_EQ(result.rows.size(), 8U);
    EXPECT_EQ(result.rows[0][0], Cell::text("Strings at Dusk"));
    EXPECT_EQ(result.rows[0][2], Cell::real(4.9));
    EXPECT_EQ(result.rows[7][0], Cell::text("Cold Static"));
    EXPECT_EQ(result.rows[7][2], Cell::null());
    // Elapsed time must be measured and be positive, not left at zero.
    EXPECT_GT(result.elapsed_ms, 0.0);
}

TEST_F(SampleDatabase, UpdateReportsChangedRows)
{
    // Genre 2 holds three tracks, so the UPDATE changes 3 rows, returns no columns and returns no
    // row set.
    const QueryResult update = run_ok(db(), "UPDATE tracks SET unit_price = 1.09 WHERE genre_id = 2");
    EXPECT_FALSE(update.returned_rows);
    EXPECT_EQ(update.rows_affected, 3U);
    EXPECT_TRUE(update.columns.empty());
    EXPECT_EQ(run_ok(db(), "SELECT COUNT(*) FROM tracks WHERE unit_price = 1.09").rows,
        (std::vector<Row> {{Cell::integer(3)}}));

    // Statements that change no rows report 0, not the count left over from the UPDATE.
    EXPECT_EQ(run_ok(db(), "CREATE TABLE playlists (playlist_id INTEGER PRIMARY KEY)").rows_affected, 0U);
    // A DELETE that matches nothing reports 0.
    EXPECT_EQ(run_ok(db(), "DELETE FROM tracks WHERE track_id = 999").rows_affected, 0U);
    EXPECT_EQ(run_ok(db(), "DROP TABLE playlists").rows_affected, 0U);
    // A multi-row INSERT counts every inserted row: two VALUES tuples give 2.
    EXPECT_EQ(run_ok(db(), "INSERT INTO genres (name) VALUES ('Folk'), ('Soul')").rows_affected, 2U);
}

// run_statement accepts exactly one statement. After it, only white space, comments and empty ";"
// statements may follow; anything else is refused before the first statement runs. A remainder
// that does not parse reports its own syntax error rather than the multiple-statements message.
TEST_F(SampleDatabase, StatementTextIsOneStatement)
{
    struct Case {
        const char* name;
        std::string_view sql;
        std::optional<std::string> error; // expected error, or success
        // Error cases leave returned_rows at its default, false, which is never read for them.
        bool returned_rows = false;
    };
    const Case cases[] = {
        {"two statements", "SELECT 1; SELECT 2", "Multiple statements provided"},
        {"statement after a comment", "SELECT 1; -- note\nDELETE FROM tracks",
            "Multiple statements provided"},
        {"statement behind a NUL byte", "SELECT 1;\0DELETE FROM tracks"sv, "Multiple statements provided"},
        {"trailing semicolon, white space and comment", "SELECT 1;  \n -- done\n", std::nullopt, true},
        {"trailing block comment and empty statements", "SELECT 1; /* done */ ;;", std::nullopt, true},
        {"leading empty statement", "; SELECT 1", std::nullopt, true},
        {"comment only", "-- nothing to run", std::nullopt, false},
        {"syntax error", "SELEC 1", "near \"SELEC\": syntax error"},
        {"unknown table", "SELECT * FROM missing_table", "no such table: missing_table"},
        {"unparsable remainder", "SELECT 1; SELEC", "near \"SELEC\": syntax error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs on the same sample connection, so a rejected DELETE that had slipped
        // through would change the count checked after the loop.
        Result<QueryResult> result = db().run_statement(c.sql);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->returned_rows, c.returned_rows);
        }
    }
    // Nothing behind the rejected statements ran.
    EXPECT_EQ(run_ok(db(), "SELECT COUNT(*) FROM tracks").rows, (std::vector<Row> {{Cell::integer(15)}}));
}

TEST_F(SampleDatabase, EmptyStatementGivesTheAllEmptyResult)
{
    // Empty and blank text is not an error. It gives a default-constructed QueryResult: no
    // columns, no rows, no counts and no elapsed time.
    for (const char* sql : {"", "   ", "\n\t \r\n"}) {
        SCOPED_TRACE(::testing::PrintToString(sql));
        Result<QueryResult> result = db().run_statement(sql);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, QueryResult {});
    }
}

TEST_F(SampleDatabase, LongTextIsCutAtTheCellLimit)
{
    // printf with '%.*c' repeats 'x' a million times, so 'tail' falls past the limit. The cell
    // keeps exactly MAX_CELL_TEXT_BYTES bytes of 'x' and then the marker, and the tail is dropped.
    const QueryResult result = run_ok(db(), "SELECT printf('%.*c', 1000000, 'x') || 'tail'");
    ASSERT_EQ(result.rows.size(), 1U);
    EXPECT_EQ(
        result.rows[0][0].as_text(), std::string(MAX_CELL_TEXT_BYTES, 'x') + "\xE2\x80\xA6 [truncated]");
}

TEST_F(SampleDatabase, ReconnectRebuildsTheSampleData)
{
    // The delete and the drop change only this connection's in-memory copy.
    run_ok(db(), "DELETE FROM invoices");
    run_ok(db(), "DROP VIEW track_catalog");
    EXPECT_EQ(run_ok(db(), "SELECT COUNT(*) FROM invoices").rows, (std::vector<Row> {{Cell::integer(0)}}));

    // Opening the sample again builds it from scratch: invoices are back to 7 and the dropped view
    // exists again.
    m_connection = open_or_fail(sample_record());
    ASSERT_NE(m_connection, nullptr);
    EXPECT_EQ(run_ok(db(), "SELECT COUNT(*) FROM invoices").rows, (std::vector<Row> {{Cell::integer(7)}}));
    Result<SchemaCatalog> catalog = db().load_catalog();
    ASSERT_TRUE(catalog);
    EXPECT_NE(find_table(*catalog, "main", "track_catalog"), nullptr);
}

TEST_F(SampleDatabase, TwoSampleConnectionsAreIndependent)
{
    // Each open of the sample is a separate ":memory:" database, so emptying tracks through db()
    // leaves the other copy at 15.
    std::unique_ptr<LiveConnection> other = open_or_fail(sample_record());
    ASSERT_NE(other, nullptr);
    run_ok(db(), "DELETE FROM tracks");
    EXPECT_EQ(run_ok(*other, "SELECT COUNT(*) FROM tracks").rows, (std::vector<Row> {{Cell::integer(15)}}));
}

TEST(SqliteOpen, SampleFlagOverridesTheEngine)
{
    // The engine is set to PostgreSQL and the path is cleared, yet the sample flag still opens
    // SQLite. The empty-path refusal below therefore applies only to records without the flag.
    ConnectionRecord record = sample_record();
    record.engine = EngineKind::PostgreSQL;
    record.file_path.clear();
    std::unique_ptr<LiveConnection> connection = open_or_fail(record);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->engine(), EngineKind::SQLite);
    EXPECT_EQ(
        run_ok(*connection, "SELECT COUNT(*) FROM genres").rows, (std::vector<Row> {{Cell::integer(6)}}));
}

TEST(SqliteOpen, EmptyFilePathIsRefused)
{
    // The check on the path happens before SQLite is called, so the message is the engine's own
    // wording.
    Result<std::unique_ptr<LiveConnection>> opened = open_connection(file_record(""));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "SQLite connection has no file path");
}

TEST(SqliteOpen, MemoryDatabaseStartsEmptyWithOneSchema)
{
    std::unique_ptr<LiveConnection> connection = open_or_fail(file_record(":memory:"));
    ASSERT_NE(connection, nullptr);
    Result<SchemaCatalog> catalog = connection->load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();
    // A fresh memory database lists exactly one schema, "main", with no tables and no other
    // schema.
    EXPECT_EQ(*catalog, (SchemaCatalog {SchemaInfo {"main", {}}}));
}

TEST(SqliteOpen, MissingFileIsCreatedAndKeepsItsData)
{
    TempDir dir;
    const std::string path = dir.file("shop.db");
    {
        std::unique_ptr<LiveConnection> connection = open_or_fail(file_record(path));
        ASSERT_NE(connection, nullptr);
        run_ok(*connection, "CREATE TABLE items (id INTEGER PRIMARY KEY, label TEXT)");
        run_ok(*connection, "INSERT INTO items (label) VALUES ('one')");
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    std::unique_ptr<LiveConnection> reopened = open_or_fail(file_record(path));
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(run_ok(*reopened, "SELECT label FROM items").rows, (std::vector<Row> {{Cell::text("one")}}));
}

TEST(SqliteOpen, FileNamesAreReadAsUris)
{
    TempDir dir;
    const std::string path = dir.file("ro.db");
    {
        std::unique_ptr<LiveConnection> connection = open_or_fail(file_record(path));
        ASSERT_NE(connection, nullptr);
        run_ok(*connection, "CREATE TABLE t (x)");
    }
    // The path text is handed to SQLite as a URI, so "?mode=ro" opens the file read-only and the
    // INSERT fails with SQLite's own message.
    std::unique_ptr<LiveConnection> read_only = open_or_fail(file_record("file:" + path + "?mode=ro"));
    ASSERT_NE(read_only, nullptr);
    Result<QueryResult> write = read_only->run_statement("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "attempt to write a readonly database");
}

TEST(SqliteOpen, UnopenableFileFailsWithTheLibraryMessage)
{
    TempDir dir;
    // Missing parent folders are not created; the open fails with SQLite's message.
    Result<std::unique_ptr<LiveConnection>> opened
        = open_connection(file_record(dir.file("no/such/folder/x.db")));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "unable to open database file");
}

// SQLite opens any file lazily; connecting must read it, so a file that is not a database is reported
// instead of showing as a connected, empty database.
TEST(SqliteOpen, FileThatIsNotADatabaseFailsToOpen)
{
    // The fixed seed gives the same 4096 noise bytes on every run, so a failure can be reproduced.
    std::mt19937 random(18);
    std::string noise(4096, '\0');
    for (char& byte : noise) {
        byte = static_cast<char>(random() & 0xFFU);
    }
    std::string text;
    // The sentence is repeated until the text reaches at least 2048 bytes.
    while (text.size() < 2048) {
        text += "This is a plain text file, not a database.\n";
    }
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"random bytes", noise, "file is not a database"},
        {"text", text, "file is not a database"},
        {"empty file is an empty database", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("data.db");
        {
            std::ofstream file(path, std::ios::binary);
            file.write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
        }
        Result<std::unique_ptr<LiveConnection>> opened = open_connection(file_record(path));
        if (c.error) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), *c.error);
        } else {
            ASSERT_TRUE(opened) << opened.error();
            Result<SchemaCatalog> catalog = (*opened)->load_catalog();
            ASSERT_TRUE(catalog) << catalog.error();
        }
        // The file is left as it was.
        std::ifstream file(path, std::ios::binary);
        // Opening must not write to the file. The rejected files keep their bytes, and the empty
        // file stays zero bytes long.
        const std::string after((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(after, c.content);
    }
}

// Each test opens test.db inside its own temporary folder. Members are destroyed in reverse
// declaration order, so m_connection is destroyed before m_dir.
class FileDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_connection = open_or_fail(file_record(m_dir.file("test.db")));
        ASSERT_NE(m_connection, nullptr);
    }
    LiveConnection& db() { return *m_connection; }

    TempDir m_dir;
    std::unique_ptr<LiveConnection> m_connection;
};

TEST_F(FileDatabase, RowLimitKeepsAThousandRows)
{
    run_ok(db(), "CREATE TABLE numbers (n INTEGER)");
    // The recursive CTE inserts 1 through 1000, exactly the row limit.
    run_ok(db(),
        "INSERT INTO numbers WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
        "SELECT x FROM c");
    QueryResult exactly = run_ok(db(), "SELECT * FROM numbers ORDER BY n");
    EXPECT_EQ(exactly.rows.size(), 1000U);
    // A result of exactly 1000 rows is complete and is not marked truncated.
    EXPECT_FALSE(exactly.truncated);

    run_ok(db(), "INSERT INTO numbers VALUES (1001)");
    QueryResult over = run_ok(db(), "SELECT * FROM numbers ORDER BY n");
    // With 1001 rows, the first 1000 in ORDER BY order are kept, ending at n = 1000, and the
    // result is flagged as truncated.
    ASSERT_EQ(over.rows.size(), 1000U);
    EXPECT_TRUE(over.truncated);
    EXPECT_EQ(over.rows.back(), (Row {Cell::integer(1000)}));
    // The summary marks a truncated count with '+', as in "1000 rows+ ".
    EXPECT_EQ(result_summary(over).substr(0, 11), "1000 rows+ ");
}

TEST_F(FileDatabase, CatalogReadsKeysIndexesAndViews)
{
    // Inside the quoted name, doubled quotes stand for single ones, so the table's name is: order
    // "items". The UNIQUE on sku creates an automatic index, which the catalog leaves out.
    run_ok(db(),
        "CREATE TABLE \"order \"\"items\"\"\" (order_id INTEGER, line INTEGER, sku TEXT UNIQUE, qty INT "
        "DEFAULT 1, note, PRIMARY KEY (order_id, line), FOREIGN KEY (order_id, sku) REFERENCES "
        "orders(id, sku))");
    run_ok(db(), "CREATE UNIQUE INDEX idx_sku_qty ON \"order \"\"items\"\"\" (sku, qty)");
    run_ok(db(), "CREATE VIEW big_orders AS SELECT order_id FROM \"order \"\"items\"\"\" WHERE qty > 10");
    run_ok(db(), "INSERT INTO \"order \"\"items\"\"\" VALUES (1, 1, 'a', 2, NULL), (1, 2, 'b', 3, 'x')");

    Result<SchemaCatalog> catalog = db().load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();
    ASSERT_EQ(catalog->size(), 1U);
    // Table names come back unquoted, with the quotes inside the name kept.
    EXPECT_EQ(table_names(catalog->front()), (std::vector<std::string> {"big_orders", "order \"items\""}));

    const TableInfo& view = catalog->front().tables[0];
    EXPECT_TRUE(view.is_view);
    // Views are listed without a row count.
    EXPECT_FALSE(view.row_count);
    EXPECT_EQ(column_names(view), (std::vector<std::string> {"order_id"}));

    const TableInfo& items = catalog->front().tables[1];
    EXPECT_EQ(items.row_count, 2);
    ASSERT_EQ(items.columns.size(), 5U);
    // With a composite primary key, both order_id and line are flagged as primary key.
    EXPECT_TRUE(items.columns[0].primary_key);
    EXPECT_TRUE(items.columns[1].primary_key);
    EXPECT_FALSE(items.columns[2].primary_key);
    EXPECT_EQ(items.columns[3].default_value, "1");
    // A column declared without a type has an empty data_type and the Blob type class.
    EXPECT_EQ(items.columns[4].data_type, "");
    EXPECT_EQ(items.columns[4].type_class, TypeClass::Blob);
    EXPECT_EQ(items.foreign_keys,
        (std::vector<ForeignKeyInfo> {{"order_id", "orders", "id"}, {"sku", "orders", "sku"}}));
    // The explicit unique index keeps both columns in index order and has unique set to true.
    EXPECT_EQ(items.indexes, (std::vector<IndexInfo> {{"idx_sku_qty", {"sku", "qty"}, true}}));
}

// A name that is not valid UTF-8 is shown repaired, but the catalog statements, the row count and the
// browse statement use its bytes, so its structure and rows are read as for any other table.
TEST(SqliteNames, NamesThatAreNotUtf8AreShownRepairedAndReadByTheirBytes)
{
    TempDir dir;
    const std::string path = dir.file("names.db");
    // stored ends in a byte that is not valid UTF-8 by itself; shown is how the catalog displays
    // the same name after replacing that byte.
    const std::string stored = "caf\xE9";
    const std::string shown = "caf\xEF\xBF\xBD";
    {
        std::unique_ptr<LiveConnection> connection = open_or_fail(file_record(path));
        ASSERT_NE(connection, nullptr);
        // The index name written in the SQL also holds a byte that is not valid UTF-8, and the
        // catalog shows it replaced in the same way.
        const std::string table = quote_identifier(EngineKind::SQLite, stored);
        run_ok(*connection, "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, label TEXT)");
        run_ok(*connection, "CREATE INDEX \"by\xFF\" ON " + table + " (label)");
        run_ok(*connection, "INSERT INTO " + table + " (label) VALUES ('a'), ('b')");
        run_ok(*connection, "CREATE TABLE plain (x)");

        Result<SchemaCatalog> catalog = connection->load_catalog();
        ASSERT_TRUE(catalog) << catalog.error();
        const TableInfo* odd = find_table(*catalog, "main", shown);
        ASSERT_NE(odd, nullptr);
        EXPECT_EQ(column_names(*odd), (std::vector<std::string> {"id", "label"}));
        EXPECT_EQ(odd->indexes, (std::vector<IndexInfo> {{"by\xEF\xBF\xBD", {"label"}, false}}));
        EXPECT_EQ(odd->row_count, 2);
        // stored_table_name maps a shown name back to the bytes stored in the database; a valid
        // name maps to itself.
        EXPECT_EQ(connection->stored_table_name(shown), stored);
        EXPECT_EQ(connection->stored_table_name("plain"), "plain");
    }

    // Browsing the shown name through the worker reads the table's rows.
    Result<WorkerHandle> spawned = WorkerHandle::spawn();
    ASSERT_TRUE(spawned) << spawned.error();
    ConnectionRecord record = file_record(path);
    // The id is copied first because the record is moved into the Open request, and Browse needs
    // the id to name the connection.
    const Uuid id = record.id;
    spawned->send(worker_request::Open {std::move(record)});
    spawned->send(worker_request::Browse {"main", shown, id, 100, 0});
    // Both requests are answered in the order sent: Connected for the Open, then Rows for the
    // Browse.
    std::vector<WorkerReply> replies = spawned->wait_all();
    ASSERT_EQ(replies.size(), 2U);
    ASSERT_TRUE(std::holds_alternative<worker_reply::Connected>(replies[0]));
    const auto* rows = std::get_if<worker_reply::Rows>(&replies[1]);
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(rows->outcome) << rows->outcome.error();
    EXPECT_EQ(rows->outcome->rows.size(), 2U);
    // The reply carries the shown name, yet it holds the table's 2 rows, so the worker queried
    // with the stored bytes.
    EXPECT_EQ(rows->table, shown);
}

TEST_F(FileDatabase, CatalogReadsTablesAndIndexesWhoseNamesNeedQuoting)
{
    struct Case {
        const char* name;
        const char* table;
        const char* index;
    };
    // The names hold quotes, a space, a statement separator, brackets and dots. Each one must go
    // through quote_identifier to be created, and the catalog's own statements must quote it too.
    const Case cases[] = {
        {"single quote and space", "it's a table", "it's an index"},
        {"double quotes and space", "say \"hi\" there", "idx \"quoted\""},
        {"statement separator", "t); DROP TABLE kept; --", "i); DROP TABLE kept; --"},
        {"brackets and dots", "[weird].name", "idx.[weird]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own folder and database, so names from one case never meet another.
        TempDir dir;
        std::unique_ptr<LiveConnection> connection = open_or_fail(file_record(dir.file("x.db")));
        ASSERT_NE(connection, nullptr);
        const std::string table = quote_identifier(EngineKind::SQLite, c.table);
        run_ok(*connection, "CREATE TABLE kept (id INTEGER PRIMARY KEY)");
        run_ok(*connection,
            "CREATE TABLE " + table
                + " (id INTEGER PRIMARY KEY, kept_id INTEGER REFERENCES kept(id), label TEXT)");
        run_ok(*connection,
            "CREATE INDEX " + quote_identifier(EngineKind::SQLite, c.index) + " ON " + table
                + " (label, kept_id)");
        run_ok(*connection, "INSERT INTO " + table + " (label) VALUES ('a'), ('b'), ('c')");

        Result<SchemaCatalog> catalog = connection->load_catalog();
        ASSERT_TRUE(catalog) << catalog.error();
        // "kept" still being listed shows that the separator case's name never ran as a DROP.
        ASSERT_NE(find_table(*catalog, "main", "kept"), nullptr);
        const TableInfo* odd = find_table(*catalog, "main", c.table);
        ASSERT_NE(odd, nullptr);
        EXPECT_EQ(column_names(*odd), (std::vector<std::string> {"id", "kept_id", "label"}));
        EXPECT_TRUE(odd->columns[0].primary_key);
        EXPECT_EQ(odd->foreign_keys, (std::vector<ForeignKeyInfo> {{"kept_id", "kept", "id"}}));
        // The index name is returned exactly as given, unquoted.
        EXPECT_EQ(odd->indexes, (std::vector<IndexInfo> {{c.index, {"label", "kept_id"}, false}}));
        EXPECT_EQ(odd->row_count, 3);
    }
}

TEST_F(FileDatabase, UnreadableCatalogEntriesFailTheWholeLoad)
{
    struct Case {
        const char* name;
        const char* ddl;
    };
    // Each schema leaves the catalog an entry with a NULL field: a foreign key that names no
    // target column, and an index whose member is an expression rather than a column.
    const Case cases[] = {
        {"foreign key without target column", "CREATE TABLE child (parent_id INTEGER REFERENCES parent)"},
        {"index over an expression",
            "CREATE TABLE words (w TEXT); CREATE INDEX idx_lower ON words (lower(w))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::unique_ptr<LiveConnection> connection = open_or_fail(file_record(dir.file("x.db")));
        ASSERT_NE(connection, nullptr);
        std::string_view ddl = c.ddl;
        // run_statement takes one statement at a time, so the DDL is split on "; ". For the index
        // case, the first pass runs CREATE TABLE; the second finds no separator, so substr(0,
        // npos) runs the whole remainder and the view is then emptied, which ends the loop.
        while (!ddl.empty()) {
            const std::size_t end = ddl.find("; ");
            run_ok(*connection, ddl.substr(0, end));
            ddl = end == std::string_view::npos ? std::string_view() : ddl.substr(end + 2);
        }
        Result<SchemaCatalog> catalog = connection->load_catalog();
        ASSERT_FALSE(catalog);
        // The whole load fails instead of returning a partial catalog, and the error text mentions
        // NULL.
        EXPECT_NE(catalog.error().find("NULL"), std::string::npos) << catalog.error();
    }
}

TEST_F(FileDatabase, FailingRowCountOnlyLeavesTheCountAbsent)
{
    // A full-text table whose external content table is missing describes itself but cannot be counted.
    run_ok(db(), "CREATE VIRTUAL TABLE notes USING fts5(body, content='gone')");
    run_ok(db(), "CREATE TABLE kept (x)");
    // The count query fails on its own, which confirms the setup before the catalog is loaded.
    ASSERT_FALSE(db().run_statement("SELECT COUNT(*) FROM notes"));

    Result<SchemaCatalog> catalog = db().load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();
    const TableInfo* notes = find_table(*catalog, "main", "notes");
    ASSERT_NE(notes, nullptr);
    // A failing count leaves only that table's row_count empty. Its column is still listed, and
    // the other table is still counted as 0.
    EXPECT_FALSE(notes->row_count);
    EXPECT_EQ(column_names(*notes), (std::vector<std::string> {"body"}));
    const TableInfo* kept = find_table(*catalog, "main", "kept");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->row_count, 0);
}

TEST(SqliteInterrupt, FiringBeforeTheStatementStepsStillStopsIt)
{
    // A cancellation may land after the worker published the handle but before the statement's first
    // step, the moment SQLite forgets interrupts that arrived while nothing ran.
    std::unique_ptr<LiveConnection> connection = open_or_fail(sample_record());
    ASSERT_NE(connection, nullptr);
    // The handle is taken and fired before run_statement is called. The recursive CTE counts to
    // three million, far longer than the single step an interrupt needs to stop it.
    std::shared_ptr<CancelHandle> handle = connection->cancel_handle();
    handle->fire();
    Result<QueryResult> result
        = connection->run_statement("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x "
                                    "< 3000000) SELECT COUNT(*) FROM c");
    ASSERT_FALSE(result);
    // The run fails with "interrupted" rather than returning a count.
    EXPECT_EQ(result.error(), "interrupted");
}

TEST(SqliteInterrupt, LateFiringDoesNotStopLaterWork)
{
    std::unique_ptr<LiveConnection> connection = open_or_fail(sample_record());
    ASSERT_NE(connection, nullptr);
    std::shared_ptr<CancelHandle> handle = connection->cancel_handle();
    // The handle was taken before the UPDATE, and that statement has already finished when it
    // fires.
    run_ok(*connection, "UPDATE tracks SET explicit = 0 WHERE track_id = 1");
    handle->fire(); // after its statement ended, before the catalog reload
    // Neither the catalog reload nor the next query is stopped by the late fire.
    EXPECT_TRUE(connection->load_catalog());
    EXPECT_EQ(
        run_ok(*connection, "SELECT COUNT(*) FROM tracks").rows, (std::vector<Row> {{Cell::integer(15)}}));

    // The next statement's handle is a fresh one; the old one stays spent.
    std::shared_ptr<CancelHandle> next = connection->cancel_handle();
    handle->fire();
    EXPECT_EQ(
        run_ok(*connection, "SELECT COUNT(*) FROM genres").rows, (std::vector<Row> {{Cell::integer(6)}}));
}

// The handle outlives its connection. The test has no assertions and passes when fire and
// wait_until_delivered both return after the connection is gone.
TEST(SqliteInterrupt, FiringAfterTheConnectionClosedIsHarmless)
{
    std::unique_ptr<LiveConnection> connection = open_or_fail(sample_record());
    ASSERT_NE(connection, nullptr);
    std::shared_ptr<CancelHandle> handle = connection->cancel_handle();
    connection.reset();
    handle->fire();
    handle->wait_until_delivered();
}

} // namespace
} // namespace db_client
