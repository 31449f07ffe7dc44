/*
 * Tests the database client's document actions from end to end. It checks how each action
 * alternative is encoded as compact JSON and decoded back, and how malformed payloads are refused
 * with specific messages. It also checks how applying actions writes connection and saved-query
 * entries into a Document under root lists, marking them removed rather than deleting them.
 * Further tests route actions through an ActionHost, with and without a bound activity journal,
 * and check the journal entry's context and heads. A last test persists a workspace into a
 * temporary folder and scans every file to show a password is never written while the connection's
 * name is.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "document/actions.h"
#include "vorn_actions/bound_dispatch.h"
#include "vorn_doc/persist.h"

namespace db_client {
namespace {

using vorn_ui::doc::ObjId;
using vorn_ui::doc::ObjKind;

// Two fixed ids in hyphenated form. Tests only compare them as strings, and one case below uses an
// upper-cased copy of the first to show that ids match case-sensitively.
constexpr const char* id_a = "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8";
constexpr const char* id_b = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Builds an AddConnection with fixed engine, port 5432, database and user and an empty file_path,
// so tests vary only id, name and host. The host parameter lets the tombstone cases tell a first
// add from a later one.
DbAction add(std::string id, std::string name, std::string host = "db.local")
{
    return DbAction {DbAction::AddConnection {
        std::move(id), std::move(name), "postgres", std::move(host), 5432, "shop", "ann", ""}};
}

// Applies one action and fails on an error result, printing its message. ASSERT_TRUE returns only
// from this void helper, so the calling test keeps running after a failure, though the failure is
// still recorded.
void apply_ok(const DbAction& action, Document& document)
{
    const auto applied = apply_db_action(action, document);
    ASSERT_TRUE(applied.has_value()) << applied.error();
}

// The stored entry maps of a root list, tombstoned ones included.
std::vector<ObjId> stored_entries(const Document& document, std::string_view root_key)
{
    std::vector<ObjId> entries;
    // Returns an empty vector when the root key is absent or holds something other than a list, so
    // tests can expect zero entries after actions that must not create the list.
    const auto list = document.get(ObjId::root(), root_key);
    const auto list_id = list ? list->object_of(ObjKind::List) : std::nullopt;
    if (!list_id) {
        return entries;
    }
    for (std::size_t i = 0; i < document.length(*list_id); ++i) {
        // Each element is expected to be a map entry. Order follows the list, so index i lines up
        // with the i-th expected tuple in the tests.
        entries.push_back(document.get(*list_id, i)->object_of(ObjKind::Map).value());
    }
    return entries;
}

std::string stored_string(const Document& document, const ObjId& entry, std::string_view key)
{
    const auto value = document.get(entry, key);
    // Yields the marker text "<missing>" when the key is absent or not a string, so a mismatch
    // prints a readable value instead of dereferencing an empty optional.
    return value && value->as_string() ? *value->as_string() : "<missing>";
}

std::optional<bool> stored_bool(const Document& document, const ObjId& entry, std::string_view key)
{
    const auto value = document.get(entry, key);
    // nullopt covers both a missing value and a non-boolean one; tests compare against a plain
    // bool, so either case fails the expectation.
    return value ? value->as_bool() : std::nullopt;
}

// ---- encoding ----

TEST(DbActionEncoding, CompactJsonInDeclarationOrder)
{
    // Each case pairs an action with the exact JSON expected: one outer member named after the
    // alternative, holding every field in declaration order with no whitespace.
    struct Case {
        const char* name;
        DbAction action;
        std::string payload;
    };
    // Escaped quotes and a newline in a name, a non-ASCII character and a tab in SQL, and the
    // largest 32-bit port, 4294967295, check that escaping and integer range survive encoding.
    const Case cases[] = {
        {"AddConnection",
            DbAction {
                DbAction::AddConnection {id_a, "Local", "postgres", "db.local", 5432, "shop", "ann", ""}},
            std::string(R"({"AddConnection":{"id":")") + id_a
                + R"(","name":"Local","engine":"postgres","host":"db.local","port":5432,"database":"shop",)"
                + R"("user":"ann","file_path":""}})"},
        {"RemoveConnection", DbAction {DbAction::RemoveConnection {id_a}},
            std::string(R"({"RemoveConnection":{"id":")") + id_a + R"("}})"},
        {"RenameConnection", DbAction {DbAction::RenameConnection {id_a, "Prod \"main\"\n"}},
            std::string(R"({"RenameConnection":{"id":")") + id_a + R"(","name":"Prod \"main\"\n"}})"},
        {"SaveQuery", DbAction {DbAction::SaveQuery {id_b, "Top", "SELECT 'é'\t1"}},
            std::string(R"({"SaveQuery":{"id":")") + id_b + R"(","name":"Top","sql":"SELECT 'é'\t1"}})"},
        {"RemoveQuery", DbAction {DbAction::RemoveQuery {id_b}},
            std::string(R"({"RemoveQuery":{"id":")") + id_b + R"("}})"},
        {"largest port", DbAction {DbAction::AddConnection {"i", "", "", "", 4294967295U, "", "", ""}},
            R"({"AddConnection":{"id":"i","name":"","engine":"","host":"","port":4294967295,"database":"",)"
            R"("user":"","file_path":""}})"},
        {"invalid UTF-8 is replaced",
            DbAction {DbAction::AddConnection {"i", "", "sqlite", "", 0, "", "", "/tmp/\xff.db"}},
            "{\"AddConnection\":{\"id\":\"i\",\"name\":\"\",\"engine\":\"sqlite\",\"host\":\"\",\"port\":0,"
            "\"database\":\"\",\"user\":\"\",\"file_path\":\"/tmp/\xef\xbf\xbd.db\"}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every payload is tagged with the kind "db_client.action", the same kind the registry
        // decoder is keyed on in the registration test.
        const auto encoded = encode_db_action(c.action);
        EXPECT_EQ(encoded.kind, "db_client.action");
        EXPECT_EQ(encoded.payload, c.payload);
        const auto decoded = decode_db_action(encoded.payload);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        // The invalid byte in file_path is replaced during encoding by a three-byte replacement
        // sequence. The decoded action therefore differs from the input, and only decoding success
        // is checked for that case.
        if (std::string_view(c.name) != "invalid UTF-8 is replaced") {
            EXPECT_EQ(*decoded, c.action);
        }
    }
}

TEST(DbActionEncoding, AddConnectionFromARecordLeavesThePasswordOut)
{
    // A full record including a password. The action built from it must carry every other field,
    // turn the engine enum into its lowercase text, and leave file_path empty.
    ConnectionRecord record;
    record.id = *Uuid::parse(id_a);
    record.name = "Analytics";
    record.engine = EngineKind::MySQL;
    record.host = "10.0.0.5";
    record.port = 3306;
    record.database = "warehouse";
    record.user = "etl";
    record.password = "hunter2-secret";
    const auto action = add_connection_action(record);
    EXPECT_EQ(action,
        (DbAction {
            DbAction::AddConnection {id_a, "Analytics", "mysql", "10.0.0.5", 3306, "warehouse", "etl", ""}}));
    // Both the wire payload and the human-readable debug text are searched for a fragment of the
    // password, so neither path can carry it.
    EXPECT_EQ(encode_db_action_payload(action).find("hunter2"), std::string::npos);
    EXPECT_EQ(db_action_debug_text(action).find("hunter2"), std::string::npos);
}

// ---- decoding ----

TEST(DbActionDecoding, AcceptsAnyMemberOrderAndIgnoresUnknownMembers)
{
    // Members arrive in reverse order, alongside an unknown password member and an unknown x
    // member holding nested JSON. The decoder must skip both rather than fail or keep them.
    const auto decoded = decode_db_action(
        std::string(R"({"AddConnection":{"password":"secret","file_path":"","user":"ann","database":"shop",)")
        + R"("port":5432,"host":"db.local","engine":"postgres","name":"Local","id":")" + id_a
        + R"(","x":[1,{}]}})");
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, add(id_a, "Local"));
    // The skipped password must not reappear in the debug text either.
    EXPECT_EQ(db_action_debug_text(*decoded).find("secret"), std::string::npos);

    // Whitespace around braces, keys and colons is accepted.
    const auto spaced = decode_db_action(" {\n \"RemoveQuery\" : { \"id\" : \"x\" } } ");
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(*spaced, (DbAction {DbAction::RemoveQuery {"x"}}));
}

TEST(DbActionDecoding, EveryAlternativeIsFoundByItsNameInALiteralPayload)
{
    // Written by hand, members out of order and every value distinct from its default, so that an
    // alternative decoded as another, or a field left unread, shows.
    struct Case {
        const char* name;
        std::string payload;
        DbAction action;
        std::string debug_text;
    };
    const Case cases[] = {
        {"AddConnection",
            R"({"AddConnection":{"file_path":"/f","user":"u","database":"d","port":7,"host":"h",)"
            R"("engine":"e","name":"n","id":"i1"}})",
            DbAction {DbAction::AddConnection {"i1", "n", "e", "h", 7, "d", "u", "/f"}},
            R"(AddConnection { id: "i1", name: "n", engine: "e", host: "h", port: 7, database: "d", )"
            R"(user: "u", file_path: "/f" })"},
        {"RemoveConnection", R"({"RemoveConnection":{"id":"i2"}})",
            DbAction {DbAction::RemoveConnection {"i2"}}, R"(RemoveConnection { id: "i2" })"},
        {"RenameConnection", R"({"RenameConnection":{"name":"m","id":"i3"}})",
            DbAction {DbAction::RenameConnection {"i3", "m"}}, R"(RenameConnection { id: "i3", name: "m" })"},
        {"SaveQuery", R"({"SaveQuery":{"sql":"SELECT 1","name":"q","id":"i4"}})",
            DbAction {DbAction::SaveQuery {"i4", "q", "SELECT 1"}},
            R"(SaveQuery { id: "i4", name: "q", sql: "SELECT 1" })"},
        {"RemoveQuery", R"({"RemoveQuery":{"id":"i5"}})", DbAction {DbAction::RemoveQuery {"i5"}},
            R"(RemoveQuery { id: "i5" })"},
    };
    // Ties the case list to the variant: adding an alternative to DbAction::Variant fails this
    // assertion until a case for it is written here.
    ASSERT_EQ(std::size(cases), std::variant_size_v<DbAction::Variant>);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // db_action_name returns the alternative's name, the same string used as the outer JSON
        // key.
        EXPECT_EQ(db_action_name(c.action), c.name);
        EXPECT_EQ(db_action_debug_text(c.action), c.debug_text);
        const auto decoded = decode_db_action(c.payload);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        // Comparing indices first reports a wrong alternative directly, before the field-by-field
        // equality below.
        EXPECT_EQ(decoded->value.index(), c.action.value.index());
        EXPECT_EQ(*decoded, c.action);
        // Round-trips through the encoder as well, so encoder and decoder agree on every
        // alternative.
        const auto again = decode_db_action(encode_db_action_payload(c.action));
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(*again, c.action);
    }
}

TEST(DbActionDecoding, RefusesMalformedPayloadsNamingTheProblem)
{
    struct Case {
        const char* name;
        std::string payload;
        std::string error;
    };
    // Missing fields are reported one at a time in declaration order. For example, with id, name,
    // engine and host present, port is named even though database, user and file_path are also
    // absent. Variant names are case-sensitive, repeated members are refused, and port must be a
    // non-negative integer within 32 bits. Malformed JSON, trailing text and invalid UTF-8 inside
    // a string all fall under "invalid JSON".
    const Case cases[] = {
        {"missing name", R"({"AddConnection":{"id":"x"}})", "missing field `name`"},
        {"missing port", R"({"AddConnection":{"id":"x","name":"","engine":"","host":""}})",
            "missing field `port`"},
        {"missing sql", R"({"SaveQuery":{"id":"x","name":"n"}})", "missing field `sql`"},
        {"missing id", R"({"RemoveQuery":{}})", "missing field `id`"},
        {"inner is a string", R"({"SaveQuery":"x"})",
            "invalid type: string \"x\", expected struct variant DbAction::SaveQuery"},
        {"inner is an array", R"({"RemoveConnection":["x"]})",
            "invalid type: sequence, expected struct variant DbAction::RemoveConnection"},
        {"inner is null", R"({"RenameConnection":null})",
            "invalid type: null, expected struct variant DbAction::RenameConnection"},
        {"unknown variant", R"({"DropConnection":{"id":"x"}})",
            "unknown variant \"DropConnection\", expected one of `AddConnection`, `RemoveConnection`, "
            "`RenameConnection`, `SaveQuery`, `RemoveQuery`"},
        {"variant name in other case", R"({"removequery":{"id":"x"}})", "unknown variant \"removequery\""},
        {"two variants", R"({"RemoveQuery":{"id":"x"},"RemoveConnection":{"id":"x"}})", "exactly one member"},
        {"empty object", "{}", "exactly one member"},
        {"bare variant name", R"("RemoveQuery")", "expected enum DbAction"},
        {"id of the wrong type", R"({"RemoveQuery":{"id":7}})",
            "invalid type: integer `7`, expected a string"},
        {"negative port",
            R"({"AddConnection":{"id":"","name":"","engine":"","host":"","port":-1,"database":"",)"
            R"("user":"","file_path":""}})",
            "invalid value: integer `-1`, expected u32 for field `port`"},
        {"port beyond 32 bits",
            R"({"AddConnection":{"id":"","name":"","engine":"","host":"","port":4294967296,"database":"",)"
            R"("user":"","file_path":""}})",
            "invalid value: integer `4294967296`, expected u32"},
        {"fractional port",
            R"({"AddConnection":{"id":"","name":"","engine":"","host":"","port":54.5,"database":"",)"
            R"("user":"","file_path":""}})",
            "invalid type: floating point `54.5`, expected u32"},
        {"port as text",
            R"({"AddConnection":{"id":"","name":"","engine":"","host":"","port":"5432","database":"",)"
            R"("user":"","file_path":""}})",
            "invalid type: string \"5432\", expected u32"},
        {"repeated member", R"({"RemoveQuery":{"id":"a","id":"b"}})", "duplicate field `id`"},
        {"not JSON", R"({"RemoveQuery":{"id":"x"})", "invalid JSON"},
        {"empty payload", "", "invalid JSON"},
        {"trailing text", R"({"RemoveQuery":{"id":"x"}} x)", "invalid JSON"},
        {"invalid UTF-8", "{\"RemoveQuery\":{\"id\":\"\xff\"}}", "invalid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_db_action(c.payload);
        ASSERT_FALSE(decoded.has_value());
        // Only a substring of the message is required, so the decoder may add context around it;
        // the full message is printed on failure.
        EXPECT_NE(decoded.error().find(c.error), std::string::npos) << decoded.error();
    }
}

TEST(DbActionRegistration, TheRegisteredDecoderYieldsActionsOrDecodeErrors)
{
    vorn_actions::ActionRegistry registry;
    // A kind can be registered only once per registry; the second call returns an error result.
    ASSERT_TRUE(register_db_action_kind(registry).has_value());
    EXPECT_FALSE(register_db_action_kind(registry).has_value());

    const DbAction remove {DbAction::RemoveQuery {id_a}};
    const auto decoded = registry.decode(encode_db_action(remove));
    ASSERT_TRUE(decoded.has_value());
    // The registry returns a generic action object. The cast shows the decoder wraps the DbAction
    // in a DbActionObject, which exposes it and its debug text.
    const auto* object = dynamic_cast<const DbActionObject*>(decoded->get());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->action(), remove);
    EXPECT_EQ(object->debug_text(), std::string("RemoveQuery { id: \"") + id_a + "\" }");
    // Db actions change the document but do not commit on their own; when the commit happens
    // depends on the dispatch path, as the dispatch tests show.
    EXPECT_FALSE(object->commits_immediately());
    EXPECT_TRUE(object->mutates_document());

    // A payload that parses as JSON but lacks fields is refused with a Decode-kind error. The
    // error carries the action kind and the decoder's message unchanged as detail.
    const auto refused = registry.decode({"db_client.action", R"({"AddConnection":{"id":"x"}})"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().error_kind(), vorn_actions::ActionErrorKind::Decode);
    EXPECT_EQ(refused.error().action_kind(), "db_client.action");
    EXPECT_EQ(refused.error().detail(), "missing field `name`");
}

// ---- applying ----

TEST(DbActionApply, AddCreatesTheListAndAnEntryWithEveryMember)
{
    Document document;
    // The root key starts out holding a string. Applying the add must replace it with a list
    // rather than fail.
    ASSERT_TRUE(document.put(ObjId::root(), "connections", "not a list"));
    // Port 70000 exceeds 16 bits but fits a u32, so it is stored as given.
    apply_ok(DbAction {DbAction::AddConnection {id_a, "Local", "sqlite", "", 70000, "", "", ":memory:"}},
        document);
    const auto entries = stored_entries(document, "connections");
    ASSERT_EQ(entries.size(), 1U);
    const ObjId entry = entries[0];
    // keys() lists members in sorted order. The entry gains a removed flag and has no password
    // member.
    EXPECT_EQ(document.keys(entry),
        (std::vector<std::string> {
            "database", "engine", "file_path", "host", "id", "name", "port", "removed", "user"}));
    EXPECT_EQ(stored_string(document, entry, "id"), id_a);
    EXPECT_EQ(stored_string(document, entry, "engine"), "sqlite");
    EXPECT_EQ(stored_string(document, entry, "file_path"), ":memory:");
    EXPECT_EQ(document.get(entry, "port")->as_int(), 70000);
    // A new entry starts live, with removed set to false.
    EXPECT_EQ(stored_bool(document, entry, "removed"), false);
}

TEST(DbActionApply, TombstonesRevivalsAndNoOps)
{
    struct Case {
        const char* name;
        std::vector<DbAction> actions;
        // Expected stored connection entries: name, host, removed.
        std::vector<std::tuple<std::string, std::string, bool>> connections;
        // Expected stored saved queries: name, sql, removed.
        std::vector<std::tuple<std::string, std::string, bool>> queries;
    };
    // Adding an existing id only clears its removed flag and keeps the old name and host, while
    // saving an existing query id replaces name and sql. Rename changes a removed entry's name
    // without reviving it. Queries are identified by id, not by name, so equal names give separate
    // entries.
    const Case cases[] = {
        {"re-adding a removed id restores the old entry",
            {add(id_a, "Old", "old.host"), DbAction {DbAction::RemoveConnection {id_a}},
                add(id_a, "New", "new.host")},
            {{"Old", "old.host", false}}, {}},
        {"adding a live id again changes nothing", {add(id_a, "First"), add(id_a, "Second", "other")},
            {{"First", "db.local", false}}, {}},
        {"rename of a removed connection stays removed",
            {add(id_a, "Old"), DbAction {DbAction::RemoveConnection {id_a}},
                DbAction {DbAction::RenameConnection {id_a, "Renamed"}}},
            {{"Renamed", "db.local", true}}, {}},
        {"removing twice",
            {add(id_a, "A"), DbAction {DbAction::RemoveConnection {id_a}},
                DbAction {DbAction::RemoveConnection {id_a}}},
            {{"A", "db.local", true}}, {}},
        {"remove and rename of unknown ids change nothing",
            {add(id_a, "A"), DbAction {DbAction::RemoveConnection {id_b}},
                DbAction {DbAction::RenameConnection {id_b, "B"}},
                DbAction {DbAction::RemoveConnection {"6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"}}},
            {{"A", "db.local", false}}, {}},
        {"remove and rename without a list create none",
            {DbAction {DbAction::RemoveConnection {id_a}}, DbAction {DbAction::RenameConnection {id_a, "B"}},
                DbAction {DbAction::RemoveQuery {id_a}}},
            {}, {}},
        {"saving an existing id revives and replaces it",
            {DbAction {DbAction::SaveQuery {id_a, "Old", "SELECT 1"}},
                DbAction {DbAction::RemoveQuery {id_a}},
                DbAction {DbAction::SaveQuery {id_a, "New", "SELECT 2"}}},
            {}, {{"New", "SELECT 2", false}}},
        {"the same name saved under two ids gives two entries",
            {DbAction {DbAction::SaveQuery {id_a, "Same", "SELECT 1"}},
                DbAction {DbAction::SaveQuery {id_b, "Same", "SELECT 1"}}},
            {}, {{"Same", "SELECT 1", false}, {"Same", "SELECT 1", false}}},
        {"removing a query",
            {DbAction {DbAction::SaveQuery {id_a, "Q", "SELECT 1"}}, DbAction {DbAction::RemoveQuery {id_a}}},
            {}, {{"Q", "SELECT 1", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document document;
        // apply_ok requires success even for removes and renames of unknown ids, so those are
        // no-ops rather than errors.
        for (const auto& action : c.actions) {
            apply_ok(action, document);
        }
        // Removed entries stay in the list, so these counts include tombstones.
        const auto connections = stored_entries(document, "connections");
        ASSERT_EQ(connections.size(), c.connections.size());
        for (std::size_t i = 0; i < connections.size(); ++i) {
            const auto& [name, host, removed] = c.connections[i];
            EXPECT_EQ(stored_string(document, connections[i], "name"), name);
            EXPECT_EQ(stored_string(document, connections[i], "host"), host);
            EXPECT_EQ(stored_bool(document, connections[i], "removed"), removed);
        }
        const auto queries = stored_entries(document, "saved_queries");
        ASSERT_EQ(queries.size(), c.queries.size());
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const auto& [name, sql, removed] = c.queries[i];
            EXPECT_EQ(stored_string(document, queries[i], "name"), name);
            EXPECT_EQ(stored_string(document, queries[i], "sql"), sql);
            EXPECT_EQ(stored_bool(document, queries[i], "removed"), removed);
        }
    }
}

TEST(DbActionApply, ListsFollowTheTombstones)
{
    Document document;
    apply_ok(add(id_a, "A"), document);
    apply_ok(add(id_b, "B"), document);
    apply_ok(DbAction {DbAction::RemoveConnection {id_a}}, document);
    // load_connections leaves out entries whose removed flag is set.
    const auto listed = load_connections(document);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].id.to_string(), id_b);
    // Re-adding the removed id revives the stored entry. The name passed here is dropped and the
    // entry keeps its first list position, so it comes back first, still named A.
    apply_ok(add(id_a, "ignored"), document);
    const auto back = load_connections(document);
    ASSERT_EQ(back.size(), 2U);
    EXPECT_EQ(back[0].name, "A");
}

// ---- dispatching ----

TEST(DbActionDispatch, LabelsFromThePayload)
{
    struct Case {
        const char* payload;
        const char* label;
    };
    // The label comes from the payload's single outer member name, or from a bare snake-case
    // string, without a full decode: the first payload lacks required fields yet still gets its
    // label. Several members, an array or unparsable text fall back to Update.
    const Case cases[] = {
        {R"({"AddConnection":{"id":"x"}})", "Add connection"},
        {R"({"RemoveQuery":{}})", "Remove query"},
        {R"("save_query")", "Save query"},
        {R"({"A":1,"B":2})", "Update"},
        {"[1]", "Update"},
        {"not json", "Update"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(dispatch_label(c.payload), c.label);
    }
}

TEST(DbActionDispatch, AppliesJournalsAndCarriesTheInvocationContext)
{
    Document document;
    vorn_actions::ActionHost host;
    auto journal = std::make_shared<vorn_ui::bound_dispatch::ActivityJournal>();
    // The binding is held in a local so the journal stays attached to the document for the whole
    // test.
    const auto binding = vorn_ui::bound_dispatch::bind_journal(document, journal);

    vorn_actions::ActionContext invocation;
    invocation.origin = "palette";
    invocation.invocation = vorn_actions::new_invocation_id();
    // The host's context is attached to the next dispatched action, so the origin and invocation
    // id reach the journal entry.
    host.set_context(invocation);

    // The host counts one dispatched and no failed actions, and the saved query is readable right
    // after the call.
    dispatch_db_action(host, document, DbAction {DbAction::SaveQuery {id_a, "Top", "SELECT 1"}});
    EXPECT_EQ(host.dispatched(), 1U);
    EXPECT_EQ(host.failed(), 0U);
    ASSERT_EQ(load_saved_queries(document).size(), 1U);
    // The host's context stays for further changes of the same invocation.
    EXPECT_TRUE(host.context().has_value());

    const auto entries = journal->entries();
    ASSERT_EQ(entries.size(), 1U);
    const auto& entry = entries[0];
    EXPECT_EQ(entry.kind, "db_client.action");
    EXPECT_EQ(
        entry.payload, encode_db_action_payload(DbAction {DbAction::SaveQuery {id_a, "Top", "SELECT 1"}}));
    EXPECT_EQ(entry.label, "Save query");
    ASSERT_TRUE(entry.context.source.has_value());
    EXPECT_EQ(entry.context.source->name, "Database");
    EXPECT_TRUE(entry.context.source->id.ends_with(".Database"));
    EXPECT_EQ(entry.context.origin, "palette");
    EXPECT_EQ(entry.context.invocation, invocation.invocation);
    // A fresh document has no heads before the change. Afterwards the entry's heads equal the
    // document's and are non-empty, so with a journal bound the change is committed at dispatch.
    EXPECT_TRUE(entry.heads_before.empty());
    EXPECT_EQ(entry.heads_after, document.heads());
    EXPECT_FALSE(entry.heads_after.empty());
}

TEST(DbActionDispatch, WithoutAJournalTheChangeWaitsForTheFrameCommit)
{
    Document document;
    vorn_actions::ActionHost host;
    dispatch_db_action(host, document, add(id_a, "A"));
    EXPECT_EQ(host.dispatched(), 1U);
    EXPECT_EQ(load_connections(document).size(), 1U);
    EXPECT_TRUE(document.has_pending_changes());
    // With no journal bound, the change is visible through load_connections but stays pending, and
    // the document has no heads until something commits it.
    EXPECT_TRUE(document.heads().empty());
}

// ---- secrecy ----

std::string read_file(const std::filesystem::path& path)
{
    // The buffer is sized from file_size and filled by one binary read, so the search sees the
    // exact stored bytes.
    std::string bytes(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

class WorkspaceFolder {
public:
    WorkspaceFolder()
    {
        // mkdtemp replaces the trailing XXXXXX in place with unique characters and creates the
        // directory. On failure m_path stays empty, which the test asserts against.
        std::string pattern = (std::filesystem::temp_directory_path() / "dbc-secrecy-XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            m_path = pattern;
        }
    }
    WorkspaceFolder(const WorkspaceFolder&) = delete;
    WorkspaceFolder& operator=(const WorkspaceFolder&) = delete;
    ~WorkspaceFolder()
    {
        // The error_code overload reports removal failures there instead of throwing from the
        // destructor, and they are ignored.
        std::error_code ignored;
        if (!m_path.empty()) {
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

TEST(DbActionSecrecy, APasswordNeverReachesTheWorkspaceFolder)
{
    // Distinct marker strings let a byte search find each value in any stored file without chance
    // matches.
    const std::string password = "pw-marker-7d3f9a1c-unique";
    const std::string name = "name-marker-52be0e41";
    WorkspaceFolder folder;
    ASSERT_FALSE(folder.path().empty());
    {
        // The enclosing scope ends the workspace, journal and binding before the folder is scanned
        // and reopened.
        auto opened = vorn_ui::persist::open(folder.path());
        ASSERT_TRUE(opened.has_value()) << opened.error();
        auto& workspace = **opened;
        auto journal = std::make_shared<vorn_ui::bound_dispatch::ActivityJournal>();
        const auto binding = vorn_ui::bound_dispatch::bind_journal(workspace.document(), journal);

        ConnectionRecord record;
        record.id = Uuid::generate_v4();
        record.name = name;
        record.host = "db.example";
        record.user = "ann";
        record.password = password;
        vorn_actions::ActionHost host;
        dispatch_db_action(host, workspace.document(), add_connection_action(record));
        ASSERT_EQ(host.dispatched(), 1U);
        // commit turns the pending change into a stored one and flush writes it to the folder;
        // both must happen before the scan.
        workspace.commit();
        ASSERT_TRUE(workspace.flush().has_value());

        ASSERT_EQ(journal->entries().size(), 1U);
        // The serialized journal entry is checked too, since it records the encoded payload.
        EXPECT_EQ(
            nlohmann::to_string(vorn_ui::bound_dispatch::entry_json(journal->entries()[0])).find(password),
            std::string::npos);
    }
    bool name_seen = false;
    std::size_t files = 0;
    // Every regular file under the folder, at any depth, is searched for the password.
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder.path())) {
        if (!item.is_regular_file()) {
            continue;
        }
        ++files;
        const std::string bytes = read_file(item.path());
        EXPECT_EQ(bytes.find(password), std::string::npos) << item.path();
        name_seen = name_seen || bytes.find(name) != std::string::npos;
    }
    // At least one file must exist, or the absence of the password would show nothing.
    EXPECT_GT(files, 0U);
    // The scan reads the stored form: the connection's name is found where the password is not.
    EXPECT_TRUE(name_seen);

    auto reopened = vorn_ui::persist::open(folder.path());
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    // Reopening reads the stored state back: the connection survives with its name but an empty
    // password.
    const auto connections = load_connections((*reopened)->document());
    ASSERT_EQ(connections.size(), 1U);
    EXPECT_EQ(connections[0].name, name);
    EXPECT_EQ(connections[0].password, "");
}

} // namespace
} // namespace db_client
