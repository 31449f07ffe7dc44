// Actions named by their labels: which queries name which labels, how the matches are ordered, and the
// results that list them.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vorn_search/search.h>

namespace {

using vorn_actions::ActionResource;
using vorn_actions::ActionSpec;
using vorn_actions::SpecClass;
using vorn_ui::ActionMatcher;
using vorn_ui::SearchResult;

// Every spec built here is a fixed Operation spec with an empty last argument, so cases differ
// only in id and label.
ActionSpec spec(std::string id, std::string label)
{
    return ActionSpec::fixed(std::move(id), std::move(label), SpecClass::Operation, {});
}

// Builds the resource field by field, moving each argument in. The resource's title is what the
// matcher receives as context and what results show as subtitle.
ActionResource resource(std::string id, std::string title, std::vector<ActionSpec> actions)
{
    ActionResource out;
    out.id = std::move(id);
    out.title = std::move(title);
    out.actions = std::move(actions);
    return out;
}

// Joins each title to its subtitle as "title @ subtitle", with an absent subtitle printed as empty
// text. One string then checks both fields, e.g. "Browse rows @ albums".
std::vector<std::string> titles(const std::vector<SearchResult>& results)
{
    std::vector<std::string> out;
    for (const SearchResult& result : results) {
        out.push_back(result.title + " @ " + result.subtitle.value_or(""));
    }
    return out;
}

TEST(ActionMatching, AQueryNamesAnActionWhenEveryWordStartsAWordOfItsLabelOrResource)
{
    struct Case {
        const char* query;
        const char* label;
        const char* context;
        bool names;
        // 2 when the label starts with the whole query, else 1 (the share of label words is added).
        int tier;
    };
    // "exp" is tier 2 because the label starts with it even mid-word, while "csv" only starts a
    // later word and stays at tier 1. The upper-case accented query matches the lower-case
    // accented label word, but "Open" comes first, so the case is tier 1.
    const Case cases[] = {
        {"export", "Export CSV", "12 rows", true, 2},
        {"EXPORT csv", "Export CSV", "12 rows", true, 2},
        {"csv", "Export CSV", "12 rows", true, 1},
        {"exp", "Export CSV", "12 rows", true, 2},
        {"save query", "Save current query", "Database", true, 1},
        {"roll back", "Roll back transaction", "Transaction", true, 2},
        {"browse alb", "Browse rows", "albums", true, 1},
        {"browse", "Browse rows", "albums", true, 2},
        // The resource's title narrows, never names.
        {"albums", "Browse rows", "albums", false, 0},
        {"browse artists", "Browse rows", "albums", false, 0},
        {"xport", "Export CSV", "", false, 0},
        {"", "Export CSV", "", false, 0},
        {"  ", "Export CSV", "", false, 0},
        {"export", "", "", false, 0},
        {"caf\u00C9", "Open caf\u00E9", "", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.label);
        // A fresh matcher is built from each query, and score returns an optional that is empty
        // when the query does not name the label.
        const auto score = ActionMatcher(c.query).score(c.label, c.context);
        // ASSERT rather than EXPECT, so a wrong presence never reaches the dereference below.
        ASSERT_EQ(score.has_value(), c.names);
        if (score) {
            // Together with the next check, this keeps the score in the half-open range [tier,
            // tier + 1). The tier sets the integer part, and the added share never lifts it into
            // the next tier.
            EXPECT_GE(*score, c.tier);
            EXPECT_LT(*score, c.tier + 1);
        }
    }
}

TEST(ActionMatching, MatchesAreOrderedBestFirstThenAsGivenAndLimited)
{
    // Resource order matters: the two "Browse rows" specs tie, and albums is listed before
    // artists, so it comes first and is the one kept under limit 1.
    const std::vector<ActionResource> resources = {
        resource(
            "database", "Database", {spec("query", "Run SQL"), spec("save_query", "Save current query")}),
        resource("relation/albums", "albums", {spec("browse", "Browse rows")}),
        // A column shares its table's specs and lists none of its own.
        resource("column/albums/title", "title", {}),
        resource("relation/artists", "artists", {spec("browse", "Browse rows")}),
        resource("saved-query:1", "Top albums",
            {spec("run", "Run saved query"), spec("remove", "Remove saved query")}),
    };
    struct Case {
        const char* query;
        std::size_t limit;
        std::vector<std::string> expected;
    };
    // "title" finds nothing because the column's title only narrows and it has no specs to name. A
    // limit of zero gives an empty list even though matches exist.
    const Case cases[] = {
        {"browse", 10, {"Browse rows @ albums", "Browse rows @ artists"}},
        {"browse", 1, {"Browse rows @ albums"}},
        {"browse art", 10, {"Browse rows @ artists"}},
        // "Run SQL" starts with the query; "Run saved query" too, but more of its words are left over.
        {"run", 10, {"Run SQL @ Database", "Run saved query @ Top albums"}},
        {"query", 10,
            {"Save current query @ Database", "Run saved query @ Top albums",
                "Remove saved query @ Top albums"}},
        {"saved", 10, {"Run saved query @ Top albums", "Remove saved query @ Top albums"}},
        {"title", 10, {}},
        {"browse", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(titles(vorn_ui::match_actions(c.query, resources, c.limit)), c.expected);
    }
}

TEST(ActionMatching, TheResultListingAnActionLeadsToItAndShowsItsKeyAndReason)
{
    // The first spec carries a shortcut. The second is marked unavailable with a code and a
    // reason, which only the second result below shows.
    const ActionResource result_resource = resource("query-result/u/3", "3 rows",
        {spec("export_csv", "Export CSV").with_shortcut("Ctrl+Shift+E"),
            spec("show", "Show query result").unavailable("stale", "The result is no longer current")});
    // The score passed in, 2.5, is stored unchanged in the result, and the action spec's label
    // becomes the title.
    const SearchResult exported = vorn_ui::action_result(result_resource, result_resource.actions[0], 2.5);
    EXPECT_EQ(exported.title, "Export CSV");
    EXPECT_EQ(exported.subtitle, "3 rows");
    EXPECT_EQ(exported.shortcut, "Ctrl+Shift+E");
    EXPECT_EQ(exported.group, vorn_ui::actions_group);
    EXPECT_EQ(exported.score, 2.5);
    // action_address reads the resource id and action id back out of the result's target.
    const auto address = exported.action_address();
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->resource_id, "query-result/u/3");
    EXPECT_EQ(address->action_id, "export_csv");

    const SearchResult shown = vorn_ui::action_result(result_resource, result_resource.actions[1], 1.0);
    // An unavailable action's reason is appended to the resource title after " · ".
    EXPECT_EQ(shown.subtitle, "3 rows · The result is no longer current");
    EXPECT_TRUE(shown.shortcut.empty());
}

} // namespace
