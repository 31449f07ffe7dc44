/*
 * Tests how a workspace Document's stored entries are read back: connections, saved queries,
 * lookup of an entry by id, and the editor's SQL text. Helpers build a list under a root key and
 * append map entries whose members are scalars or new empty objects; connections() wraps that into
 * a builder, so each table case builds its own fresh document. Loaded connection records are
 * compared field by field with an Expected record. Where no id is expected, the record's id must
 * be derived_entry_id of the entry at the same list index and be a name-based UUID. Further tests
 * check that derived ids stay stable across reads, a replica and actions, and that reading the
 * editor text creates nothing.
 */
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "document/actions.h"
#include "document/workspace_document.h"

namespace db_client {
namespace {

using vorn_ui::doc::ObjId;
using vorn_ui::doc::ObjKind;
using vorn_ui::doc::Scalar;

// Valid UUID texts in lower-case canonical form, which is the text a parsed id's to_string gives
// back.
constexpr const char* id_a = "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8";
constexpr const char* id_b = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// One member of a stored entry: a scalar, or a new empty object of a kind.
using Member = std::pair<const char*, std::variant<Scalar, ObjKind>>;

ObjId put_list(Document& document, std::string_view root_key)
{
    return document.put_object(ObjId::root(), root_key, ObjKind::List).value();
}

void add_entry(Document& document, const ObjId& list, const std::vector<Member>& members)
{
    // Inserting at the current length appends, so entries keep the order in which they are added.
    const ObjId entry = document.insert_object(list, document.length(list), ObjKind::Map).value();
    for (const auto& [key, value] : members) {
        if (const auto* scalar = std::get_if<Scalar>(&value)) {
            // An assertion here ends only this helper, not the calling test.
            ASSERT_TRUE(document.put(entry, key, *scalar).has_value());
        } else {
            ASSERT_TRUE(document.put_object(entry, key, std::get<ObjKind>(value)).has_value());
        }
    }
}

// A connection list holding one entry per member list.
std::function<void(Document&)> connections(std::vector<std::vector<Member>> entries)
{
    // The entries are moved into the lambda, so a Case can keep the builder and run it later
    // against a new document.
    return [entries = std::move(entries)](Document& document) {
        const ObjId list = put_list(document, "connections");
        for (const auto& members : entries) {
            add_entry(document, list, members);
        }
    };
}

std::vector<Member> with_id(std::vector<Member> members)
{
    // Every entry built this way carries id_a, so one case may hold several entries with the same
    // id.
    members.insert(members.begin(), Member {"id", Scalar(id_a)});
    return members;
}

// What one listed connection must look like; no id means one derived from the entry is expected.
struct Expected {
    // The defaults are what a record holds when its entry lacks the member or has one of the wrong
    // type: id_a, PostgreSQL, empty strings, port 0, not a sample.
    std::optional<std::string> id = id_a;
    std::string name {};
    EngineKind engine = EngineKind::PostgreSQL;
    std::string host {};
    std::uint16_t port = 0;
    std::string database {};
    std::string user {};
    std::string file_path {};
    bool is_sample = false;
};

TEST(LoadConnections, HydratesEveryFieldByItsRule)
{
    struct Case {
        const char* name;
        std::function<void(Document&)> build;
        std::vector<Expected> listed;
    };
    const std::vector<Member> full
        = {{"id", Scalar(id_a)}, {"name", Scalar("Local")}, {"engine", Scalar("mysql")},
            {"host", Scalar("db.local")}, {"port", Scalar(3307)}, {"database", Scalar("shop")},
            {"user", Scalar("ann")}, {"file_path", Scalar("")}, {"removed", Scalar(false)}};
    // A connections value that is missing or is not a list yields no records. Engines match only
    // the exact texts "mysql" and "sqlite"; anything else, including "MySQL", "mysql " and an
    // integer, falls back to PostgreSQL. A port keeps its low 16 bits: 70000 - 65536 = 4464, -1
    // becomes 65535, and 65536 + 5432 becomes 5432; a string or boolean port reads as 0.
    const Case cases[] = {
        {"empty document", [](Document&) {}, {}},
        {"connections is a string",
            [](Document& d) { ASSERT_TRUE(d.put(ObjId::root(), "connections", "[]")); }, {}},
        {"connections is a map",
            [](Document& d) { ASSERT_TRUE(d.put_object(ObjId::root(), "connections", ObjKind::Map)); }, {}},
        {"connections is a text",
            [](Document& d) { ASSERT_TRUE(d.put_object(ObjId::root(), "connections", ObjKind::Text)); }, {}},
        {"every member read", connections({full}),
            {{.name = "Local",
                .engine = EngineKind::MySQL,
                .host = "db.local",
                .port = 3307,
                .database = "shop",
                .user = "ann"}}},
        {"elements that are not maps are skipped",
            [](Document& d) {
                const ObjId list = put_list(d, "connections");
                ASSERT_TRUE(d.insert(list, 0, "not an entry"));
                ASSERT_TRUE(d.insert_object(list, 1, ObjKind::List));
                ASSERT_TRUE(d.insert_object(list, 2, ObjKind::Text));
                add_entry(d, list, with_id({{"name", Scalar("kept")}}));
            },
            {{.name = "kept"}}},
        {"removed only as boolean true",
            connections({with_id({{"name", Scalar("gone")}, {"removed", Scalar(true)}}),
                with_id({{"name", Scalar("string true")}, {"removed", Scalar("true")}}),
                with_id({{"name", Scalar("integer one")}, {"removed", Scalar(1)}}),
                with_id({{"name", Scalar("false")}, {"removed", Scalar(false)}}),
                with_id({{"name", Scalar("map")}, {"removed", ObjKind::Map}})}),
            {{.name = "string true"}, {.name = "integer one"}, {.name = "false"}, {.name = "map"}}},
        {"engine compared exactly",
            connections({with_id({{"engine", Scalar("MySQL")}}), with_id({{"engine", Scalar("Postgres")}}),
                with_id({}), with_id({{"engine", Scalar("sqlite")}}), with_id({{"engine", Scalar("mysql ")}}),
                with_id({{"engine", Scalar(2)}})}),
            {{}, {}, {}, {.engine = EngineKind::SQLite}, {}, {}}},
        {"port reduced to its low 16 bits, non-integers read as 0",
            connections({with_id({{"port", Scalar(70000)}}), with_id({{"port", Scalar(-1)}}),
                with_id({{"port", Scalar("5432")}}),
                with_id({{"port", Scalar(std::uint64_t {65536 + 5432})}}), with_id({{"port", Scalar(true)}}),
                with_id({})}),
            {{.port = 4464}, {.port = 65535}, {.port = 0}, {.port = 5432}, {.port = 0}, {.port = 0}}},
        {"strings count only as string scalars",
            connections({with_id({{"name", Scalar(7)}, {"host", Scalar(true)}, {"user", ObjKind::Text},
                {"database", ObjKind::Map}, {"file_path", Scalar(":memory:")}})}),
            {{.file_path = ":memory:"}}},
        {"invalid or missing ids get ids derived from their entries",
            connections({{{"id", Scalar("abc")}, {"name", Scalar("abc")}}, {{"name", Scalar("none")}},
                {{"id", Scalar(42)}, {"name", Scalar("number")}}}),
            {{.id = std::nullopt, .name = "abc"}, {.id = std::nullopt, .name = "none"},
                {.id = std::nullopt, .name = "number"}}},
        {"ids in other UUID forms are parsed",
            connections({{{"id", Scalar("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8")}},
                {{"id", Scalar("6f1c2a3b4d5e4f60817293a4b5c6d7e8")}}}),
            {{}, {}}},
        {"is_sample only as boolean true",
            connections({with_id({{"is_sample", Scalar(true)}}), with_id({{"is_sample", Scalar("true")}}),
                with_id({})}),
            {{.is_sample = true}, {}, {}}},
        {"duplicate ids are all listed",
            connections({with_id({{"name", Scalar("first")}}), with_id({{"name", Scalar("second")}})}),
            {{.name = "first"}, {.name = "second"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document document;
        c.build(document);
        const auto listed = load_connections(document);
        ASSERT_EQ(listed.size(), c.listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& record = listed[i];
            const auto& want = c.listed[i];
            if (want.id) {
                EXPECT_EQ(record.id.to_string(), *want.id);
            } else {
                // The listed index is used as the list index, which holds here because no case
                // expecting a derived id has skipped elements before its entries.
                const auto connections_list
                    = document.get(ObjId::root(), "connections")->object_of(ObjKind::List);
                const auto entry = document.get(*connections_list, i)->object_of(ObjKind::Map);
                EXPECT_EQ(record.id, derived_entry_id(*entry));
                // The high nibble of byte 6 is the UUID version; 5 marks a name-based UUID.
                EXPECT_EQ(record.id.bytes()[6] >> 4, 5) << "a name-based UUID";
            }
            EXPECT_EQ(record.name, want.name);
            EXPECT_EQ(record.engine, want.engine);
            EXPECT_EQ(record.host, want.host);
            EXPECT_EQ(record.port, want.port);
            EXPECT_EQ(record.database, want.database);
            EXPECT_EQ(record.user, want.user);
            EXPECT_EQ(record.file_path, want.file_path);
            EXPECT_EQ(record.is_sample, want.is_sample);
            // Loaded records never carry a password and are never marked connected.
            EXPECT_EQ(record.password, "");
            EXPECT_FALSE(record.connected);
        }
    }
}

// An active connection is kept by its id from frame to frame, so an entry without a valid id must be
// listed under the same id at every read, by every collaborator, and be renamed and removed by it.
TEST(LoadConnections, EntryWithoutValidIdKeepsItsIdWhileItLives)
{
    Document document;
    connections({{{"id", Scalar("abc")}, {"name", Scalar("bad id")}}, {{"name", Scalar("no id")}},
        {{"id", Scalar(id_a)}, {"name", Scalar("good")}}})(document);
    const auto first = load_connections(document);
    const auto second = load_connections(document);
    ASSERT_EQ(first.size(), 3U);
    ASSERT_EQ(second.size(), 3U);
    EXPECT_EQ(first[0].id, second[0].id);
    EXPECT_EQ(first[1].id, second[1].id);
    EXPECT_NE(first[0].id, first[1].id);
    EXPECT_NE(first[0].id, first[2].id);

    // A collaborator's replica lists the entry under the same id.
    ASSERT_TRUE(document.commit().has_value());
    Document replica;
    // Changes since an empty set of heads are all of the document's changes; no rejections and
    // nothing queued means the replica applied every one.
    const auto merged = replica.apply_changes(document.changes_since({}));
    EXPECT_TRUE(merged.rejected.empty());
    EXPECT_EQ(merged.queued, 0U);
    const auto replica_listed = load_connections(replica);
    ASSERT_EQ(replica_listed.size(), 3U);
    EXPECT_EQ(replica_listed[0].id, first[0].id);
    EXPECT_EQ(replica_listed[1].id, first[1].id);

    // Renaming keeps the id; removing by it removes that entry only.
    const std::string bad_id = first[0].id.to_string();
    ASSERT_TRUE(apply_db_action(DbAction {DbAction::RenameConnection {bad_id, "renamed"}}, document));
    auto listed = load_connections(document);
    ASSERT_EQ(listed.size(), 3U);
    EXPECT_EQ(listed[0].name, "renamed");
    EXPECT_EQ(listed[0].id, first[0].id);

    ASSERT_TRUE(apply_db_action(DbAction {DbAction::RemoveConnection {bad_id}}, document));
    // The entry without any id is removed through its derived id as well.
    ASSERT_TRUE(apply_db_action(DbAction {DbAction::RemoveConnection {first[1].id.to_string()}}, document));
    listed = load_connections(document);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].name, "good");
}

TEST(LoadSavedQueries, ListsOnlyLiveEntriesWithValidIds)
{
    Document document;
    const ObjId list = put_list(document, "saved_queries");
    ASSERT_TRUE(document.insert(list, 0, "not an entry"));
    add_entry(
        document, list, {{"id", Scalar(id_a)}, {"name", Scalar("Top albums")}, {"sql", Scalar("SELECT 1")}});
    add_entry(document, list, {{"id", Scalar("abc")}, {"name", Scalar("bad id")}});
    add_entry(document, list, {{"name", Scalar("no id")}});
    add_entry(document, list, {{"id", Scalar(id_b)}, {"removed", Scalar(true)}});
    add_entry(document, list, {{"id", Scalar(id_b)}, {"sql", ObjKind::Text}, {"removed", Scalar("yes")}});

    // Unlike connections, saved queries with an invalid or missing id are dropped. The last entry
    // stays: "yes" is not boolean true, and its sql is a text object, so it reads as an empty
    // string.
    const auto queries = load_saved_queries(document);
    ASSERT_EQ(queries.size(), 2U);
    EXPECT_EQ(queries[0], (SavedQuery {*Uuid::parse(id_a), "Top albums", "SELECT 1"}));
    EXPECT_EQ(queries[1], (SavedQuery {*Uuid::parse(id_b), "", ""}));

    Document ill_typed;
    // A saved_queries value that is not a list yields no queries.
    ASSERT_TRUE(ill_typed.put(ObjId::root(), "saved_queries", 3));
    EXPECT_TRUE(load_saved_queries(ill_typed).empty());
}

TEST(FindEntry, FirstMapWithTheExactIdTextIncludingRemovedOnes)
{
    Document document;
    const ObjId list = put_list(document, "connections");
    ASSERT_TRUE(document.insert(list, 0, id_a));
    add_entry(document, list, {{"name", Scalar("no id")}});
    add_entry(document, list, {{"id", Scalar(5)}});
    add_entry(document, list, {{"id", Scalar(id_a)}, {"removed", Scalar(true)}});
    add_entry(document, list, {{"id", Scalar(id_a)}});
    add_entry(document, list, {{"id", Scalar(id_b)}});

    struct Case {
        const char* name;
        std::string id;
        EntryLookup lookup;
    };
    // The lookup counts every list element, non-maps included: the leading id_a string is skipped
    // because it is not a map, and the removed entry at index 3 matches before the live one at 4.
    // When nothing matches, the index is the list's length, 6.
    const Case cases[] = {
        {"first of two, though removed", id_a, {true, 3}},
        {"later entry", id_b, {true, 5}},
        {"absent id gives the length", "11111111-1111-4111-8111-111111111111", {false, 6}},
        {"same UUID in upper case is another text", "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8", {false, 6}},
        {"empty id", "", {false, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_entry(document, list, c.id), c.lookup);
    }
}

std::string upper_case(std::string text)
{
    // Only ASCII letters change, which is enough for UUID text.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

TEST(FindEntry, EntriesAreFoundByTheIdTheyAreListedUnder)
{
    Document document;
    const ObjId list = put_list(document, "connections");
    add_entry(document, list, {{"name", Scalar("no id")}});
    add_entry(document, list, {{"id", Scalar("abc")}});
    add_entry(document, list, {{"id", Scalar("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8")}});
    const auto entry_at
        = [&](std::size_t index) { return *document.get(list, index)->object_of(ObjKind::Map); };

    struct Case {
        const char* name;
        std::string id;
        EntryLookup lookup;
    };
    // An entry is found by its derived id, by its stored invalid text, or by the canonical text of
    // a stored id that parses; the upper-cased derived text matches nothing and gives the length,
    // 3.
    const Case cases[] = {
        {"derived id of an entry without one", derived_entry_id(entry_at(0)).to_string(), {true, 0}},
        {"derived id of an entry with an invalid one", derived_entry_id(entry_at(1)).to_string(), {true, 1}},
        {"the invalid text itself", "abc", {true, 1}},
        {"canonical text of an upper-case id", id_a, {true, 2}},
        {"derived id in upper case is another text", upper_case(derived_entry_id(entry_at(0)).to_string()),
            {false, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_entry(document, list, c.id), c.lookup);
    }
}

TEST(EditorText, ReadingCreatesNothingAndTheObjectIsCreatedOnce)
{
    Document document;
    // Reading an absent editor returns an empty string and must neither queue a change nor add a
    // root key.
    EXPECT_EQ(editor_sql(document), "");
    EXPECT_FALSE(document.has_pending_changes());
    EXPECT_TRUE(document.keys(ObjId::root()).empty());

    const ObjId text = editor_text_object(document);
    EXPECT_EQ(document.kind(text), ObjKind::Text);
    // A second call finds the text object made by the first instead of making another.
    EXPECT_EQ(editor_text_object(document), text);
    const auto editor = document.get(ObjId::root(), "editor");
    ASSERT_TRUE(editor.has_value());
    const auto editor_map = editor->object_of(ObjKind::Map);
    ASSERT_TRUE(editor_map.has_value());
    EXPECT_EQ(document.get(*editor_map, "sql")->object_of(ObjKind::Text), text);
    EXPECT_EQ(editor_sql(document), "");
}

TEST(EditorText, IllTypedEditorValuesReadEmptyAndAreReplacedOnWrite)
{
    struct Case {
        const char* name;
        std::function<void(Document&)> build;
    };
    // Each case stores editor or sql with the wrong type; reading gives an empty string, and a
    // write replaces the value with a working text object.
    const Case cases[] = {
        {"editor is a string", [](Document& d) { ASSERT_TRUE(d.put(ObjId::root(), "editor", "SELECT 1")); }},
        {"editor is a list",
            [](Document& d) { ASSERT_TRUE(d.put_object(ObjId::root(), "editor", ObjKind::List)); }},
        {"sql is a string scalar",
            [](Document& d) {
                const ObjId editor = d.put_object(ObjId::root(), "editor", ObjKind::Map).value();
                ASSERT_TRUE(d.put(editor, "sql", "SELECT 1"));
            }},
        {"sql is a map",
            [](Document& d) {
                const ObjId editor = d.put_object(ObjId::root(), "editor", ObjKind::Map).value();
                ASSERT_TRUE(d.put_object(editor, "sql", ObjKind::Map));
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document document;
        c.build(document);
        EXPECT_EQ(editor_sql(document), "");
        ASSERT_TRUE(set_editor_sql(document, "SELECT 2;"));
        EXPECT_EQ(editor_sql(document), "SELECT 2;");
    }
}

TEST(EditorText, SetEditorSqlEditsTheSameTextObject)
{
    Document document;
    ASSERT_TRUE(set_editor_sql(document, "SELECT * FROM albums;"));
    const ObjId text = editor_text_object(document);
    ASSERT_TRUE(set_editor_sql(document, "SELECT title FROM albums;"));
    // Writing new SQL edits the existing text object instead of putting a new one.
    EXPECT_EQ(editor_text_object(document), text);
    EXPECT_EQ(editor_sql(document), "SELECT title FROM albums;");
    // Non-ASCII text must come back unchanged.
    ASSERT_TRUE(set_editor_sql(document, "SELECT 'é' -- ✓"));
    EXPECT_EQ(editor_sql(document), "SELECT 'é' -- ✓");
    ASSERT_TRUE(set_editor_sql(document, ""));
    EXPECT_EQ(editor_sql(document), "");
}

} // namespace
} // namespace db_client
