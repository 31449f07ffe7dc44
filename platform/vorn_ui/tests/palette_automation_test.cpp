// The automation commands over the window's search and invocation path ("search", "invoke",
// "invocation", "cancel") and the activity journal ("journal").

#include <gtest/gtest.h>

#include "palette_fixture.h"

namespace vorn_ui::test {
namespace {

using nlohmann::json;
using vorn_actions::InvocationOutcome;

// A default id for scripted outcomes. `execute_invocation` and `invocation_progress` overwrite
// each answer's invocation with the real id, so the value given here never reaches a reply.
constexpr vorn_actions::InvocationId any_id {};

// Builds one provider, "Database", whose five entries cover a plain operation, a destructive one,
// one whose value parameter defaults to "Sample", one marked unavailable with code "not_connected"
// and a reason, and a document note action.
class PaletteAutomation : public PaletteWindow {
protected:
    // Kept as a member so a test can `refill` the provider's entries after setup.
    std::shared_ptr<TestProvider> database;

    void SetUp() override
    {
        PaletteWindow::SetUp();
        database = std::make_shared<TestProvider>("Database",
            std::vector<TestEntry> {
                {"orders", "public · Table", "relation/orders", operation_spec("browse", "Browse rows")},
                {"Commit", std::nullopt, "transaction",
                    operation_spec("commit", "Commit transaction").destructive()},
                {"Rename sample", std::nullopt, "connection:1",
                    operation_spec("rename", "Rename").with_value_parameter("Connection name", "Sample")},
                {"Run SQL", std::nullopt, "database",
                    operation_spec("query", "Run SQL")
                        .unavailable("not_connected", "Open a saved connection first")},
                {"Note", std::nullopt, "notes",
                    note_spec("note", "Write note").with_value_parameter("Note", "")},
            });
        // Replaces the root's providers, so search and address resolution see only these entries.
        root.providers = {database};
    }

    // Forces "cmd" to "invoke", overwriting any "cmd" the message already carries.
    json invoke(json message)
    {
        message["cmd"] = "invoke";
        return request(message);
    }
};

TEST_F(PaletteAutomation, SearchAnswersEveryProvidersResultsWithTheirActionAddress)
{
    const json reply = request({{"cmd", "search"}, {"query", "orders"}, {"seq", 4}});
    ASSERT_TRUE(reply.at("ok").get<bool>()) << reply.dump();
    // The request's "seq" is echoed back unchanged.
    EXPECT_EQ(reply.at("seq"), 4);
    // Of the titles (orders, Commit, Rename sample, Run SQL, Note), only "orders" contains
    // "orders".
    ASSERT_EQ(reply.at("results").size(), 1u);
    const json& hit = reply.at("results")[0];
    EXPECT_EQ(hit.at("provider"), "Database");
    EXPECT_EQ(hit.at("title"), "orders");
    EXPECT_EQ(hit.at("subtitle"), "public · Table");
    EXPECT_EQ(hit.at("resource_id"), "relation/orders");
    EXPECT_EQ(hit.at("action_id"), "browse");
    // The target is built the same way `TestProvider::search` builds it, from the resource id and
    // the spec id.
    EXPECT_EQ(hit.at("target"), SearchResult::action_target("relation/orders", "browse"));

    // "o" matches three titles (orders, commit, note); the limit of 2 caps the reply at two.
    const json limited = request({{"cmd", "search"}, {"query", "o"}, {"limit", 2}});
    EXPECT_EQ(limited.at("results").size(), 2u);
    EXPECT_TRUE(request({{"cmd", "search"}, {"query", "zzz"}}).at("results").empty());

    // Each of these is refused: no query, a non-text query, a limit of 0 or 257, and a non-numeric
    // limit.
    const json bad[] = {
        {{"cmd", "search"}},
        {{"cmd", "search"}, {"query", 3}},
        {{"cmd", "search"}, {"query", "o"}, {"limit", 0}},
        {{"cmd", "search"}, {"query", "o"}, {"limit", 257}},
        {{"cmd", "search"}, {"query", "o"}, {"limit", "many"}},
    };
    for (const json& message : bad) {
        SCOPED_TRACE(message.dump());
        const json answer = request(message);
        EXPECT_FALSE(answer.at("ok").get<bool>());
        EXPECT_FALSE(answer.at("error").get<std::string>().empty());
    }
}

TEST_F(PaletteAutomation, InvokeFollowsATrackedInvocationToItsOutcome)
{
    // No frame is due until an invocation is running.
    EXPECT_FALSE(loop->frame_due());
    const json started
        = invoke({{"resource_id", "connection:1"}, {"action_id", "rename"}, {"value", "Prod"}});
    ASSERT_TRUE(started.at("ok").get<bool>()) << started.dump();
    // The window draws frames, asking for progress, while the invocation runs.
    EXPECT_TRUE(loop->frame_due());
    EXPECT_EQ(started.at("state"), "running");
    ASSERT_EQ(root.executed.size(), 1u);
    EXPECT_EQ(root.executed[0].action, operation("rename", "Prod"));
    const std::string id = started.at("invocation");
    // The reply's invocation is the hex form of the id the root received.
    EXPECT_EQ(id, vorn_actions::invocation_id_hex(root.executed[0].id));

    EXPECT_EQ(request({{"cmd", "invocation"}, {"invocation", id}}).at("state"), "running");
    // Scripts the next progress poll (cancel flag false) to report a failure.
    root.progress_answers
        = {InvocationOutcome::failed(any_id, "demo_app.operation_failed", "no such table")};
    // Drawing a frame polls progress, which consumes the scripted failure.
    frame();
    const json done = request({{"cmd", "invocation"}, {"invocation", id}});
    EXPECT_EQ(done.at("state"), "failure");
    EXPECT_EQ(done.at("code"), "demo_app.operation_failed");
    EXPECT_EQ(done.at("message"), "no such table");

    // The same by the search result's target.
    const json by_target = invoke({{"target", SearchResult::action_target("relation/orders", "browse")}});
    ASSERT_TRUE(by_target.at("ok").get<bool>()) << by_target.dump();
    EXPECT_EQ(root.executed.back().action, operation("browse"));
}

TEST_F(PaletteAutomation, InvokeRefusesWhatCannotRunAndStartsNothing)
{
    struct Case {
        const char* name;
        json message;
        std::string error;
    };
    // Each case names the fragment its error text must contain.
    const Case cases[] = {
        {"destructive without confirm", {{"resource_id", "transaction"}, {"action_id", "commit"}},
            "\"confirm\": true"},
        {"destructive with confirm false",
            {{"resource_id", "transaction"}, {"action_id", "commit"}, {"confirm", false}},
            "\"confirm\": true"},
        {"unavailable", {{"resource_id", "database"}, {"action_id", "query"}},
            "Open a saved connection first"},
        {"unknown action", {{"resource_id", "relation/orders"}, {"action_id", "drop"}}, "was not found"},
        {"target that names no action", {{"target", "https://example.org"}}, "names no action"},
        {"both forms", {{"target", "x"}, {"resource_id", "r"}, {"action_id", "a"}}, "either"},
        {"neither form", json::object(), "either"},
        {"value for a spec without parameter",
            {{"resource_id", "relation/orders"}, {"action_id", "browse"}, {"value", "x"}}, "takes no value"},
        {"ill-typed value", {{"resource_id", "connection:1"}, {"action_id", "rename"}, {"value", 5}},
            "\"value\""},
        {"unknown provider", {{"target", "x"}, {"provider", "Files"}}, "no search provider"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json reply = invoke(c.message);
        EXPECT_FALSE(reply.at("ok").get<bool>());
        EXPECT_NE(reply.at("error").get<std::string>().find(c.error), std::string::npos) << reply.dump();
    }
    // None of the refused requests reached `execute_invocation`.
    EXPECT_TRUE(root.executed.empty());
    // An unavailable action's refusal carries the code its spec declared.
    EXPECT_EQ(invoke({{"resource_id", "database"}, {"action_id", "query"}}).at("code"), "not_connected");

    // With "confirm" set to true the destructive commit runs.
    const json confirmed
        = invoke({{"resource_id", "transaction"}, {"action_id", "commit"}, {"confirm", true}});
    EXPECT_TRUE(confirmed.at("ok").get<bool>()) << confirmed.dump();
    ASSERT_EQ(root.executed.size(), 1u);
    EXPECT_EQ(root.executed[0].action, operation("commit"));
}

TEST_F(PaletteAutomation, TopLevelResourcesAreInvocableByAddress)
{
    vorn_actions::ActionResource workspace;
    workspace.id = "workspace";
    workspace.kind = "test.workspace";
    workspace.title = "Workspace";
    workspace.actions.push_back(operation_spec("refresh", "Refresh"));
    // These resources come from the root's `resources`, not from any search provider, yet they
    // resolve by address all the same.
    root.own_resources = {workspace};
    const json reply = invoke({{"resource_id", "workspace"}, {"action_id", "refresh"}});
    ASSERT_TRUE(reply.at("ok").get<bool>()) << reply.dump();
    EXPECT_EQ(root.executed.at(0).action, operation("refresh"));
}

TEST_F(PaletteAutomation, CancelAsksTheApplicationAndReportsItsAnswer)
{
    // Cancellation answers are consumed in order: first a refusal, then an acceptance.
    root.cancel_answers = {
        InvocationOutcome::failed(
            any_id, "demo_app.cancel_not_active", "The requested query already completed"),
        InvocationOutcome::succeeded(any_id, "Cancellation requested for this query"),
    };
    const std::string id
        = invoke({{"resource_id", "relation/orders"}, {"action_id", "browse"}}).at("invocation");

    // A refused cancel still replies ok. The invocation stays running, and the application's
    // answer appears under "cancel".
    const json refused = request({{"cmd", "cancel"}, {"invocation", id}});
    ASSERT_TRUE(refused.at("ok").get<bool>()) << refused.dump();
    EXPECT_EQ(refused.at("state"), "running");
    EXPECT_EQ(refused.at("cancel").at("code"), "demo_app.cancel_not_active");

    const json accepted = request({{"cmd", "cancel"}, {"invocation", id}});
    EXPECT_EQ(accepted.at("state"), "cancelled");
    EXPECT_EQ(accepted.at("message"), "Cancellation requested for this query");
    // Both cancel requests reached the root with the cancel flag. No frame ran in between, so no
    // plain progress polls were made.
    ASSERT_EQ(root.progress.size(), 2u);
    EXPECT_TRUE(root.progress[0].cancel && root.progress[1].cancel);

    // Once the invocation is cancelled, a further cancel fails with "not_running", while its state
    // stays queryable.
    const json again = request({{"cmd", "cancel"}, {"invocation", id}});
    EXPECT_FALSE(again.at("ok").get<bool>());
    EXPECT_EQ(again.at("code"), "not_running");
    EXPECT_EQ(request({{"cmd", "invocation"}, {"invocation", id}}).at("state"), "cancelled");

    // Thirty-two 'a' characters name no started invocation. "xyz" and the 'g' string are not hex
    // ids of that form, and one request has no id at all.
    const std::string unknown(32, 'a');
    const json bad[] = {
        {{"cmd", "cancel"}, {"invocation", unknown}},
        {{"cmd", "cancel"}, {"invocation", "xyz"}},
        {{"cmd", "cancel"}},
        {{"cmd", "invocation"}, {"invocation", unknown}},
        {{"cmd", "invocation"}, {"invocation", std::string(32, 'g')}},
    };
    for (const json& message : bad) {
        SCOPED_TRACE(message.dump());
        EXPECT_FALSE(request(message).at("ok").get<bool>());
    }
}

TEST_F(PaletteAutomation, JournalListsTheDocumentActionsInvoked)
{
    // The journal command needs an open document.
    EXPECT_FALSE(request({{"cmd", "journal"}}).at("ok").get<bool>()); // no document yet
    open_document("palette-journal");
    const json empty = request({{"cmd", "journal"}});
    ASSERT_TRUE(empty.at("ok").get<bool>()) << empty.dump();
    EXPECT_TRUE(empty.at("entries").empty());

    // The note spec encodes a `note_kind` action, which the app's registry decodes and applies to
    // the document. It therefore never reaches the root's `execute_invocation`, and it finishes at
    // once with "success".
    const json done = invoke({{"resource_id", "notes"}, {"action_id", "note"}, {"value", "from automation"}});
    ASSERT_TRUE(done.at("ok").get<bool>()) << done.dump();
    EXPECT_EQ(done.at("state"), "success");
    EXPECT_TRUE(root.executed.empty());

    const json listed = request({{"cmd", "journal"}});
    ASSERT_EQ(listed.at("entries").size(), 1u);
    const json& entry = listed.at("entries")[0];
    EXPECT_EQ(entry.at("kind"), note_kind);
    // The payload is the spec's JSON text `{"note": value}`.
    EXPECT_EQ(entry.at("payload"), R"({"note":"from automation"})");
    EXPECT_EQ(entry.at("origin"), "automation");
    EXPECT_EQ(entry.at("invocation"), done.at("invocation"));
    EXPECT_EQ(listed.at("last_sequence"), 1);
    // "after" filters to entries with a higher sequence; after 1 nothing is newer, and a negative
    // value is refused.
    EXPECT_TRUE(request({{"cmd", "journal"}, {"after", 1}}).at("entries").empty());
    EXPECT_FALSE(request({{"cmd", "journal"}, {"after", -1}}).at("ok").get<bool>());

    // A payload the decoder refuses fails the invocation and leaves the journal alone.
    const auto bad_note = vorn_actions::ActionSpec::fixed(
        "bad", "Bad note", vorn_actions::SpecClass::Operation, vorn_actions::EncodedAction {note_kind, "[]"});
    // `refill` replaces every entry, so only the bad note is resolvable from here on.
    database->refill({TestEntry {"Bad", std::nullopt, "bad", bad_note}});
    const json failed = invoke({{"resource_id", "bad"}, {"action_id", "bad"}});
    EXPECT_EQ(failed.at("state"), "failure");
    EXPECT_EQ(failed.at("code"), "decode_failed");
    // The journal still holds only the first note.
    EXPECT_EQ(request({{"cmd", "journal"}}).at("entries").size(), 1u);
}

} // namespace
} // namespace vorn_ui::test
