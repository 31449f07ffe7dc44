// The application's state, operations and demonstration start-up, headless: a real session, worker
// and SQLite sample database, and a real workspace document on a temporary folder.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "document/actions.h"
#include "state/demo_startup.h"
#include "state/operation_execution.h"
#include "view_models/status_text.h"
#include "vorn_doc/persist.h"

namespace db_client {
namespace {

using vorn_actions::InvocationMode;
using vorn_actions::OutcomeStatus;

// Wraps the map in a reader that the lambda owns by move, so each test controls exactly which
// variables exist. An unlisted name yields nullopt, which is distinct from a listed name with an
// empty value.
EnvironmentReader environment_of(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

WorkspaceState demo(
    DemonstrationMode mode = DemonstrationMode::Default, std::map<std::string, std::string> env = {})
{
    // A failed start-up is recorded as a test failure here before the state is moved out.
    auto state = build_demonstration_state(mode, environment_of(std::move(env)));
    EXPECT_TRUE(state.has_value());
    return std::move(*state);
}

std::string active_id(const WorkspaceState& state)
{
    const ConnectionRecord* active = state.session.active_connection();
    // Gives an empty string when no connection is active, for example after every connection has
    // been removed.
    return active != nullptr ? active->id.to_string() : std::string();
}

// The refusal text of an operation, or "" when it succeeded.
std::string refusal_of(const Result<void>& outcome)
{
    // An empty string means success, so a case table can use "" to mean "expect no refusal".
    return outcome ? std::string() : outcome.error();
}

// Polls until every outstanding request has been answered.
void settle(WorkspaceState& state)
{
    state.session.wait_for_replies();
}

// Gives each test its own workspace folder. mkdtemp replaces the trailing XXXXXX in place, which
// is why the pattern is a writable local string. The folder and everything in it are deleted when
// the object goes out of scope.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "dbc-state-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

TEST(Startup, FlagOrderAndSidebarRule)
{
    struct Case {
        std::vector<std::string> flags;
        StartupMode expected;
    };
    // These cases fix the precedence between flags: --empty beats --confirm, --status beats
    // --connect, and --connect beats --confirm.
    const std::vector<Case> cases = {
        {{}, StartupMode::Default},
        {{"--empty", "--confirm"}, StartupMode::Empty},
        {{"--connect", "--status"}, StartupMode::Status},
        {{"--confirm", "--connect"}, StartupMode::Connect},
        {{"--confirm"}, StartupMode::Confirm},
    };
    for (const auto& c : cases) {
        const auto has = [&](const char* flag) {
            return std::find(c.flags.begin(), c.flags.end(), flag) != c.flags.end();
        };
        EXPECT_EQ(startup_mode(has), c.expected);
    }

    auto empty = WorkspaceState::create_empty();
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->sidebar.mode(), SidebarMode::Automatic); // the plain constructor's state
    EXPECT_TRUE(empty->session.connections().empty());
    EXPECT_FALSE(empty->pending_confirmation().has_value());
    // The initial sidebar uses the same 820 boundary as the flap. It sets an explicit mode and
    // snaps progress, so nothing animates at start-up.
    apply_initial_sidebar(*empty, 819);
    EXPECT_EQ(empty->sidebar.mode(), SidebarMode::Closed);
    EXPECT_EQ(empty->sidebar.progress(), 0);
    apply_initial_sidebar(*empty, 820);
    EXPECT_EQ(empty->sidebar.mode(), SidebarMode::Open);
    EXPECT_EQ(empty->sidebar.progress(), 1);
}

TEST(DemonstrationStart, DefaultStartIsPopulated)
{
    WorkspaceState state = demo();
    const auto& connections = state.session.connections();
    // The default demonstration lists three connections, but only the sample one is connected and
    // active. Its start-up query already ran, leaving one history entry and an 8-row result.
    ASSERT_EQ(connections.size(), 3U);
    EXPECT_EQ(connections[0].name, "Sample \u00b7 chinook");
    EXPECT_TRUE(connections[0].is_sample);
    EXPECT_TRUE(connections[0].connected);
    EXPECT_EQ(connections[1].name, "Analytics \u00b7 prod");
    EXPECT_EQ(connections[1].engine, EngineKind::PostgreSQL);
    EXPECT_FALSE(connections[1].connected);
    EXPECT_EQ(connections[2].name, "Shop \u00b7 staging");
    EXPECT_EQ(connections[2].engine, EngineKind::MySQL);
    EXPECT_EQ(state.session.active(), 0U);
    EXPECT_TRUE(state.session.is_connected());
    ASSERT_TRUE(state.session.query_result().has_value());
    EXPECT_EQ(state.session.query_result()->rows.size(), 8U);
    ASSERT_EQ(state.session.history().size(), 1U);
    EXPECT_EQ(state.session.history()[0].sql, SAMPLE_QUERY);
    // Pins the sample query's length so that any edit to its text shows up here.
    EXPECT_EQ(std::string(SAMPLE_QUERY).size(), 158U);
    EXPECT_TRUE(state.demonstration());
    EXPECT_FALSE(state.pending_confirmation().has_value());
}

TEST(DemonstrationStart, EnvironmentAndModes)
{
    {
        // DB_CLIENT_TAB must match "data" exactly to switch to the Data tab. DB_CLIENT_TABLE
        // selects that table and loads its rows.
        WorkspaceState state
            = demo(DemonstrationMode::Default, {{"DB_CLIENT_TABLE", "albums"}, {"DB_CLIENT_TAB", "data"}});
        EXPECT_EQ(state.session.tab(), WorkspaceTab::Data);
        ASSERT_TRUE(state.session.selected_table().has_value());
        EXPECT_EQ(state.session.selected_table()->table, "albums");
        ASSERT_TRUE(state.session.table_rows().has_value());
        EXPECT_EQ(state.session.table_rows()->rows.size(), 8U);
    }
    {
        // The comparison is exact, and a table that does not exist leaves the selection as it was.
        const auto before = demo().session.selected_table();
        WorkspaceState state
            = demo(DemonstrationMode::Default, {{"DB_CLIENT_TAB", "Data"}, {"DB_CLIENT_TABLE", "nope"}});
        EXPECT_EQ(state.session.tab(), WorkspaceTab::Query);
        EXPECT_EQ(state.session.selected_table(), before);
    }
    {
        // In Confirm mode the variable's presence alone is enough, even with an empty value. The
        // pending statement then differs from the one given by a non-empty value in Default mode,
        // shown next.
        WorkspaceState state = demo(DemonstrationMode::Confirm, {{"DB_CLIENT_CONFIRM", ""}});
        EXPECT_EQ(state.pending_confirmation(), "DROP TABLE albums;");
    }
    {
        WorkspaceState state
            = demo(DemonstrationMode::Default, {{"DB_CLIENT_CONFIRM", "x"}, {"DB_CLIENT_ERROR", "1"}});
        EXPECT_EQ(state.pending_confirmation(), "DELETE FROM tracks");
        EXPECT_EQ(state.session.status(),
            SessionStatus::error("Connection refused \u2014 retry when the server is reachable"));
        EXPECT_TRUE(state.session.is_connected());
        EXPECT_TRUE(status_line(state.session).ends_with("error"));
    }
    {
        WorkspaceState state = demo(DemonstrationMode::Status);
        EXPECT_TRUE(state.status_bubble_pinned);
        EXPECT_TRUE(state.status_bubble_poke_requested);
        EXPECT_FALSE(state.dialog.is_open());
    }
    EXPECT_TRUE(demo(DemonstrationMode::Connect).dialog.is_open());
    // Either Connect mode or the mere presence of DB_CLIENT_MODAL opens the connection dialog.
    EXPECT_TRUE(demo(DemonstrationMode::Default, {{"DB_CLIENT_MODAL", ""}}).dialog.is_open());
}

TEST(Operations, RefusalsAndEffects)
{
    WorkspaceState state = demo();
    // The cases share one state and run in order. The "show current" case passes only because none
    // of the refused cases before it changed the captured result generation.
    const std::string sample = active_id(state);
    const std::string other = state.session.connections()[1].id.to_string();
    const std::uint64_t generation = state.session.result_generation();
    using Op = DbClientOperation;
    struct Case {
        const char* name;
        DbClientOperation operation;
        std::string refusal; // empty: succeeds
    };
    // Generation + 1 is newer than any result, so it counts as stale. The "Albums" case shows that
    // table names are compared case-sensitively. "connect unknown" uses a well-formed id that
    // matches no listed connection.
    const std::vector<Case> cases = {
        {"invalid id", Op {Op::Connect {"abc"}}, "invalid database connection id"},
        {"run on inactive connection", Op {Op::RunQuery {other, "SELECT 1"}},
            "the requested connection is no longer active"},
        {"stale show result", Op {Op::ShowResult {sample, generation + 1}},
            "the query result is no longer current"},
        {"history beyond the entries", Op {Op::RunHistory {sample, generation + 5}},
            "the local history entry is no longer available"},
        {"focus missing schema", Op {Op::FocusCatalog {sample, "nope"}},
            "schema is no longer available in the active catalog"},
        {"focus inactive", Op {Op::FocusCatalog {other, std::nullopt}},
            "the catalog connection is no longer active"},
        {"browse missing table", Op {Op::BrowseTable {sample, "main", "nope"}},
            "table is no longer available in the active schema"},
        {"browse case differs", Op {Op::BrowseTable {sample, "main", "Albums"}},
            "table is no longer available in the active schema"},
        {"export stale", Op {Op::ExportCsv {sample, generation + 1}},
            "the query result is no longer current"},
        {"connect unknown", Op {Op::Connect {Uuid::generate_v4().to_string()}},
            "connection is no longer available"},
        {"show current", Op {Op::ShowResult {sample, generation}}, ""},
        {"focus without schema", Op {Op::FocusCatalog {sample, std::nullopt}}, ""},
        {"focus main", Op {Op::FocusCatalog {sample, "main"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = execute_operation(state, c.operation);
        if (c.refusal.empty()) {
            EXPECT_TRUE(outcome.has_value()) << outcome.error();
        } else {
            EXPECT_EQ(refusal_of(outcome), c.refusal);
        }
    }
    // The successful cases also leave the sidebar explicitly Open, not just unrefused.
    EXPECT_EQ(state.sidebar.mode(), SidebarMode::Open);
}

TEST(Operations, ExportAfterUpdateAndHistoryAfterItLeaves)
{
    WorkspaceState state = demo();
    const std::string sample = active_id(state);
    const std::uint64_t first_generation = state.session.history().front().generation;
    // The query runs on the worker. Settling waits for its reply, so the generation read
    // afterwards belongs to the UPDATE result.
    ASSERT_TRUE(execute_operation(state,
        DbClientOperation {
            DbClientOperation::RunQuery {sample, "UPDATE tracks SET unit_price = 1.09 WHERE genre_id = 2"}}));
    settle(state);
    const std::uint64_t generation = state.session.result_generation();
    EXPECT_EQ(refusal_of(execute_operation(
                  state, DbClientOperation {DbClientOperation::ExportCsv {sample, generation}})),
        "only row-returning query results can be exported as CSV");
    // Twenty more results push the first history entry out.
    for (int i = 0; i < 20; ++i) {
        state.session.run_query("SELECT 1");
        settle(state);
    }
    EXPECT_EQ(refusal_of(execute_operation(
                  state, DbClientOperation {DbClientOperation::RunHistory {sample, first_generation}})),
        "the local history entry is no longer available");
}

TEST(Operations, NotYetConnectedAndConnect)
{
    WorkspaceState state = demo();
    const std::string sample = state.session.connections()[0].id.to_string();
    // Connecting to the already-connected sample keeps it active but reopens it. SQL is refused
    // until the Connected reply arrives.
    ASSERT_TRUE(execute_operation(state, DbClientOperation {DbClientOperation::Connect {sample}}));
    EXPECT_EQ(state.session.active(), 0U);
    // Before the Connected reply the connection is not open yet.
    EXPECT_EQ(refusal_of(execute_operation(
                  state, DbClientOperation {DbClientOperation::RunQuery {sample, "SELECT 1"}})),
        "connect to this database before running SQL");
    settle(state);
    EXPECT_TRUE(
        execute_operation(state, DbClientOperation {DbClientOperation::RunQuery {sample, "SELECT 1"}}));
    settle(state);
    EXPECT_TRUE(state.session.query_result().has_value());
}

vorn_actions::EncodedAction encoded(const DbClientOperation& operation)
{
    return encode_db_operation(operation);
}

TEST(Invocations, BusyRuleCompletionAndCancel)
{
    WorkspaceState state = demo();
    const std::string sample = active_id(state);
    const auto first = vorn_actions::new_invocation_id();
    const auto second = vorn_actions::new_invocation_id();

    EXPECT_EQ(
        execute_invocation(state, first, InvocationMode::None, encoded({DbClientOperation::Connect {sample}}))
            .status,
        OutcomeStatus::NotHandled);
    // A payload of "{}" is not a usable operation, so it is reported as not handled rather than
    // failed.
    EXPECT_EQ(execute_invocation(state, first, InvocationMode::Tracked, {"db_client.action", "{}"}).status,
        OutcomeStatus::NotHandled);

    // A long statement: the recursive count runs until it is cancelled.
    const std::string slow
        = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
    auto running = execute_invocation(
        state, first, InvocationMode::Tracked, encoded({DbClientOperation::RunQuery {sample, slow}}));
    ASSERT_EQ(running.status, OutcomeStatus::Running);
    // While one tracked operation is in flight, any second tracked invocation fails at once.
    // Because the refused one is not tracked, its progress query later reports no outcome.
    const auto refused = execute_invocation(state, second, InvocationMode::Tracked,
        encoded({DbClientOperation::FocusCatalog {sample, std::nullopt}}));
    EXPECT_EQ(refused.status, OutcomeStatus::Failed);
    EXPECT_EQ(refused.message, "another database operation is already running");
    EXPECT_EQ(invocation_progress(state, second, false).status, OutcomeStatus::NoOutcomeYet);
    EXPECT_EQ(invocation_progress(state, first, false).status, OutcomeStatus::NoOutcomeYet);

    // The cancel lands once the worker has started the statement.
    vorn_actions::InvocationOutcome cancelled;
    // Polls for up to 500 × 10 ms = 5 s, retrying until the worker has actually started the
    // statement.
    for (int i = 0; i < 500; ++i) {
        cancelled = invocation_progress(state, first, true);
        if (cancelled.status == OutcomeStatus::Succeeded) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(cancelled.status, OutcomeStatus::Succeeded);
    EXPECT_EQ(cancelled.message, "Cancellation requested for this query");
    // A successful cancel also ends the in-flight operation, so the invocation id can be reused
    // afterwards.
    EXPECT_FALSE(state.operation_in_flight.has_value());
    settle(state);

    // After completion a cancel is refused and the operation stays in flight until progress ends it.
    ASSERT_EQ(execute_invocation(state, second, InvocationMode::Tracked,
                  encoded({DbClientOperation::RunQuery {sample, "SELECT 1"}}))
                  .status,
        OutcomeStatus::Running);
    settle(state);
    // Once the query has finished, cancelling returns a specific code rather than touching any
    // later query. A plain progress call afterwards reports success and ends the in-flight entry.
    const auto late_cancel = invocation_progress(state, second, true);
    EXPECT_EQ(late_cancel.code, "db_client.cancel_not_active");
    EXPECT_EQ(late_cancel.message, "The requested query already completed; no newer query was cancelled");
    EXPECT_EQ(invocation_progress(state, second, false).status, OutcomeStatus::Succeeded);
}

TEST(Invocations, FailedQueryCompletesWithTheDatabaseMessage)
{
    WorkspaceState state = demo();
    const std::string sample = active_id(state);
    const auto id = vorn_actions::new_invocation_id();
    ASSERT_EQ(execute_invocation(state, id, InvocationMode::Tracked,
                  encoded({DbClientOperation::RunQuery {sample, "SELECT * FROM missing_table"}}))
                  .status,
        OutcomeStatus::Running);
    vorn_actions::InvocationOutcome outcome;
    // Polls for at most 500 × 5 ms = 2.5 s, stopping as soon as the outcome is final.
    for (int i = 0; i < 500 && !outcome.is_final(); ++i) {
        outcome = invocation_progress(state, id, false);
        if (!outcome.is_final()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_EQ(outcome.status, OutcomeStatus::Failed);
    EXPECT_EQ(outcome.code, "db_client.operation_failed");
    EXPECT_NE(outcome.message.find("missing_table"), std::string::npos) << outcome.message;

    // Mode 2 runs without tracking and completes at once.
    const auto immediate = execute_invocation(state, vorn_actions::new_invocation_id(),
        InvocationMode::Immediate, encoded({DbClientOperation::BrowseTable {sample, "main", "tracks"}}));
    // Immediate mode reports success at once, says the view changed, and leaves nothing in flight.
    EXPECT_EQ(immediate.status, OutcomeStatus::Succeeded);
    EXPECT_TRUE(immediate.changes_view);
    EXPECT_FALSE(state.operation_in_flight.has_value());
}

TEST(DemonstrationRemoval, KeepsTheActiveConnectionById)
{
    WorkspaceState state = demo();
    const Uuid sample = state.session.connections()[0].id;
    // The active connection is tracked by id, so removing an earlier-listed entry does not shift
    // the active one. The sample stays at index 0 and remains connected.
    remove_connection(state, 1);
    ASSERT_EQ(state.session.connections().size(), 2U);
    EXPECT_EQ(state.session.active_connection()->id, sample);
    EXPECT_TRUE(state.session.is_connected());
    // An index past the end leaves the list untouched.
    remove_connection(state, 7); // past the end: nothing
    EXPECT_EQ(state.session.connections().size(), 2U);

    // Removing the active connection: the first remaining one is active, not connected, nothing shown.
    remove_connection(state, 0);
    ASSERT_EQ(state.session.connections().size(), 1U);
    EXPECT_EQ(state.session.active(), 0U);
    EXPECT_FALSE(state.session.is_connected());
    EXPECT_FALSE(state.session.query_result().has_value());
    EXPECT_TRUE(state.session.catalog().empty());

    // Removing the last connection leaves the list empty, with the active index still 0.
    remove_connection(state, 0);
    EXPECT_TRUE(state.session.connections().empty());
    EXPECT_EQ(state.session.active(), 0U);
}

TEST(UpdateCycle, FrameRequestsFollowOutstandingWorkAndTheSidebar)
{
    WorkspaceState state = demo();
    apply_initial_sidebar(state, 819);
    // After the sidebar snaps and no request is outstanding, no frame is needed. A pending query
    // asks for frames until its reply is settled.
    EXPECT_FALSE(state.wants_frame(819));
    state.session.run_query("SELECT 1");
    EXPECT_TRUE(state.wants_frame(819));
    settle(state);
    EXPECT_FALSE(state.wants_frame(819));
    state.sidebar.set_mode(SidebarMode::Automatic);
    // Switching to Automatic at 820 moves the target to 1 while progress is still 0, so the flap
    // wants frames until it finishes animating.
    EXPECT_TRUE(state.wants_frame(820)); // target 1, progress 0
}

TEST(UpdateCycle, SeedingAndDocumentSync)
{
    TempFolder folder;
    // Opening the workspace document in the temporary folder lets the state read and write a real
    // persisted document.
    auto opened = vorn_ui::persist::open(folder.path(), {});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    Document& document = (*opened)->document();

    // Demonstration mode seeds an empty editor text, once.
    WorkspaceState shown = demo();
    // A document must be attached before update, since seeding and syncing both go through it.
    shown.attach_document(&document);
    shown.update(0);
    EXPECT_EQ(editor_sql(document), SAMPLE_QUERY);
    ASSERT_TRUE(set_editor_sql(document, " "));
    WorkspaceState again = demo();
    again.attach_document(&document);
    again.update(0);
    EXPECT_EQ(editor_sql(document), " "); // a non-empty text is left alone

    // Document mode writes nothing, and connects an added connection once the document lists it.
    auto empty = WorkspaceState::create_empty();
    ASSERT_TRUE(empty.has_value());
    empty->attach_document(&document);
    ASSERT_TRUE(set_editor_sql(document, ""));
    empty->update(0);
    EXPECT_EQ(editor_sql(document), "");

    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.name = "Local file";
    record.engine = EngineKind::SQLite;
    record.file_path = (folder.path() / "local.db").string();
    record.password = "unused-but-kept";
    // Saving from the dialog only records the new connection in the document and remembers its id
    // for connecting. The session lists it only after the next update syncs with the document;
    // that update then connects it and clears the id.
    save_dialog_connection(*empty, record);
    EXPECT_EQ(empty->connect_after_add, record.id);
    EXPECT_TRUE(empty->session.connections().empty()); // not before the document sync
    empty->update(0);
    ASSERT_EQ(empty->session.connections().size(), 1U);
    EXPECT_FALSE(empty->connect_after_add.has_value());
    settle(*empty);
    EXPECT_TRUE(empty->session.is_connected());
    EXPECT_EQ(empty->session.connections()[0].name, "Local file");

    // Document-mode removal goes through the document.
    remove_connection(*empty, 0);
    empty->update(0);
    EXPECT_TRUE(empty->session.connections().empty());
}

TEST(Secrecy, PasswordNeverReachesTheWorkspaceFolder)
{
    TempFolder folder;
    // The marker is unique per run, so a match in any file can only come from this test's
    // password.
    const std::string marker = "pw-marker-" + Uuid::generate_v4().to_string();
    {
        auto opened = vorn_ui::persist::open(folder.path(), {});
        ASSERT_TRUE(opened.has_value()) << opened.error();
        auto state = WorkspaceState::create_empty();
        ASSERT_TRUE(state.has_value());
        state->attach_document(&(*opened)->document());
        ConnectionRecord record;
        record.id = Uuid::generate_v4();
        record.name = "Secret";
        record.engine = EngineKind::SQLite;
        record.file_path = ":memory:";
        record.password = marker;
        save_dialog_connection(*state, record);
        state->update(0);
        settle(*state);
        ASSERT_EQ(state->session.connections().size(), 1U);
        EXPECT_TRUE(state->session.has_password(record.id)); // still in memory
        EXPECT_TRUE(state->session.is_connected());
        (*opened)->commit();
        ASSERT_TRUE((*opened)->flush());
    }
    // Scans every regular file. Requiring non-empty content ensures the search ran over real
    // written data rather than empty files.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.find(marker), std::string::npos) << entry.path();
        EXPECT_NE(content.size(), 0U);
    }
}

} // namespace
} // namespace db_client
