/*
 * Tests humanize_identifier, which turns identifiers into labels, and ActionContext::enriched_by,
 * which fills a context's missing members from another context.
 */
#include <string>

#include <gtest/gtest.h>

#include "vorn_actions/context.h"

using vorn_actions::ActionContext;
using vorn_actions::ActionSource;
using vorn_actions::context::humanize_identifier;

namespace {

TEST(HumanizeIdentifier, SplitsWordsAndKeepsAcronyms)
{
    struct Case {
        const char* identifier;
        const char* label;
    };
    // Words break at case changes, underscores, dots, hyphens and spaces. Runs of capitals stay
    // whole and upper-case, and digits stay with the run before them. Other words are lower-cased
    // and the first letter is capitalised. Separators that repeat or sit at either end collapse
    // away, so "___" gives "".
    const Case cases[] = {
        {"AddConnection", "Add connection"},
        {"RemoveQuery", "Remove query"},
        {"save_query", "Save query"},
        {"export_csv", "Export csv"},
        {"exportCSV", "Export CSV"},
        {"CSVExport", "CSV export"},
        {"RunSQLQuery", "Run SQL query"},
        {"HTTP2Server", "HTTP2 server"},
        {"notes_app.action", "Notes app action"},
        {"already-spaced  words", "Already spaced words"},
        {"__leading_and_trailing__", "Leading and trailing"},
        {"X", "X"},
        {"x", "X"},
        {"", ""},
        {"___", ""},
        {"caféOrder", "Café order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(humanize_identifier(c.identifier), c.label);
    }
}

TEST(ActionContext, EnrichingKeepsOwnMembersAndFillsTheRest)
{
    // Only the first three bytes are given; the rest of the id is zero.
    const vorn_actions::InvocationId invocation {1, 2, 3};
    ActionContext base;
    base.label = "Rename connection";
    base.source = ActionSource {"dev.example.Database", "Database"};
    base.attributes = {{"resource", "connection:1"}};

    ActionContext host;
    host.label = "Rename";
    host.source = ActionSource {"dev.example.Palette", "Palette"};
    host.invocation = invocation;
    host.origin = "palette";
    host.attributes = {{"resource", "other"}, {"query", "ren"}};

    // The base keeps its own label, source and resource attribute. It takes the invocation and
    // origin it lacks and gains the query attribute, ending with two attributes.
    const auto merged = base.enriched_by(host);
    EXPECT_EQ(merged.label, "Rename connection");
    EXPECT_EQ(merged.source, base.source);
    EXPECT_EQ(merged.invocation, invocation);
    EXPECT_EQ(merged.origin, "palette");
    EXPECT_EQ(merged.attribute("resource"), "connection:1");
    EXPECT_EQ(merged.attribute("query"), "ren");
    EXPECT_EQ(merged.attributes.size(), 2U);

    // An empty context takes everything from the other one.
    EXPECT_EQ(ActionContext {}.enriched_by(host), host);
    // Enriching by an empty context changes nothing.
    EXPECT_EQ(base.enriched_by(ActionContext {}), base);
}

} // namespace
