/*
 * Checks the fixed facts kept for each engine kind: its identifier, label and default port. It
 * also checks that an identifier parses back into a kind only on an exact match, and that each
 * dialect quotes identifiers its own way in the browse query.
 */
#include <gtest/gtest.h>

#include "engines/engine.h"
#include "model/engine_kind.h"

namespace db_client {
namespace {

TEST(EngineKind, IdentifiersLabelsAndPorts)
{
    EXPECT_EQ(engine_identifier(EngineKind::SQLite), "sqlite");
    EXPECT_EQ(engine_identifier(EngineKind::PostgreSQL), "postgres");
    EXPECT_EQ(engine_identifier(EngineKind::MySQL), "mysql");
    EXPECT_EQ(engine_label(EngineKind::SQLite), "SQLite");
    EXPECT_EQ(engine_label(EngineKind::PostgreSQL), "PostgreSQL");
    EXPECT_EQ(engine_label(EngineKind::MySQL), "MySQL");
    // SQLite has no default port, which is given as nullopt rather than zero.
    EXPECT_EQ(engine_default_port(EngineKind::SQLite), std::nullopt);
    EXPECT_EQ(engine_default_port(EngineKind::PostgreSQL), 5432);
    EXPECT_EQ(engine_default_port(EngineKind::MySQL), 3306);
}

TEST(EngineKind, ParsingIsExactAndFallsBackToPostgres)
{
    struct Case {
        const char* text;
        EngineKind expected;
    };
    // Only the exact lower-case identifiers parse; other casing, a trailing space or empty text
    // all fall back to PostgreSQL rather than failing.
    const Case cases[] = {
        {"sqlite", EngineKind::SQLite},
        {"mysql", EngineKind::MySQL},
        {"postgres", EngineKind::PostgreSQL},
        {"", EngineKind::PostgreSQL},
        {"MySQL", EngineKind::PostgreSQL},
        {"Postgres", EngineKind::PostgreSQL},
        {"SQLite", EngineKind::PostgreSQL},
        {"sqlite ", EngineKind::PostgreSQL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_engine_kind(c.text), c.expected);
    }
}

TEST(BrowseStatement, QuotesIdentifiersPerDialect)
{
    EXPECT_EQ(browse_statement(EngineKind::SQLite, "main", "tracks", 100, 0),
        R"(SELECT * FROM "main"."tracks" LIMIT 100 OFFSET 0)");
    // Each embedded double quote is doubled, so a name made of a, two quotes and b is written as
    // a, four quotes, b.
    EXPECT_EQ(browse_statement(EngineKind::PostgreSQL, "my\"schema", "a\"\"b", 5, 10),
        R"(SELECT * FROM "my""schema"."a""""b" LIMIT 5 OFFSET 10)");
    // MySQL quotes with backticks and doubles only backticks, leaving double quotes as they are.
    EXPECT_EQ(browse_statement(EngineKind::MySQL, "db", "we`ird\"", 1, 2),
        "SELECT * FROM `db`.`we``ird\"` LIMIT 1 OFFSET 2");
}

} // namespace
} // namespace db_client
