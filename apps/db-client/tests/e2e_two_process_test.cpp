// Two people on one workspace: the real db-client program twice on one workspace folder, each with its
// own automation socket. What one makes (a connection through the dialog, a saved query, text typed
// into the editor) reaches the other once it settles; text typed into the editor by both at the same
// time ends as the same text in both, with every character each typed, in the order each typed it; a
// connection removed in one goes from both. Each step polls the other program's state report until a
// generous deadline and prints how long the change took to arrive.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <dbc_test/socket_folder.h>
#include <vorn_doc/persist.h>

#include "app_process.h"
#include "base/uuid.h"
#include "document/actions.h"
#include "e2e_helpers.h"
#include "engines/engine.h"
#include "temp_dir.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RunningProgram;

// How long a change made in one program may take to show in the other. Generous on purpose: the test
// shares two cores with sanitizer builds and other tests; how fast it really is belongs to bench/.
constexpr double arrival_seconds = 20.0;

// Whether `part`'s characters appear in `text` in their order (others may come between).
bool is_subsequence(std::string_view part, std::string_view text)
{
    std::size_t at = 0;
    for (const char c : text) {
        if (at < part.size() && part[at] == c) {
            ++at;
        }
    }
    return at == part.size();
}

class TwoProcessEndToEnd : public ::testing::Test {
protected:
    testing::TempDir dir;
    dbc_test::SocketFolder sockets;
    fs::path workspace = dir.path() / "shared-workspace";
    std::unique_ptr<RunningProgram> first;
    std::unique_ptr<RunningProgram> second;

    // A SQLite file holding a table of three labels, and its connection record.
    ConnectionRecord sqlite_file(const std::string& name)
    {
        ConnectionRecord record;
        record.id = Uuid::generate_v4();
        record.name = name;
        record.engine = EngineKind::SQLite;
        record.file_path = dir.file(name + ".sqlite");
        auto made = open_connection(record);
        EXPECT_TRUE(made.has_value()) << made.error();
        if (made) {
            EXPECT_TRUE((*made)->run_statement("CREATE TABLE things (id INTEGER PRIMARY KEY, label TEXT)"));
            EXPECT_TRUE(
                (*made)->run_statement("INSERT INTO things VALUES (1, 'one'), (2, 'two'), (3, 'three')"));
        }
        return record;
    }

    // Writes a connection into the workspace document before either program starts.
    void seed_connection(const ConnectionRecord& record)
    {
        auto opened = vorn_ui::persist::open(workspace);
        ASSERT_TRUE(opened) << opened.error();
        const Result<void> added = apply_db_action(add_connection_action(record), (*opened)->document());
        ASSERT_TRUE(added) << added.error();
        (*opened)->commit();
        const auto flushed = (*opened)->flush();
        ASSERT_TRUE(flushed) << flushed.error();
    }

    void start_both()
    {
        first
            = std::make_unique<RunningProgram>(workspace, sockets.socket("first.sock"), dir.path() / "first");
        second = std::make_unique<RunningProgram>(
            workspace, sockets.socket("second.sock"), dir.path() / "second");
        ASSERT_TRUE(first->connected()) << first->errors();
        ASSERT_TRUE(second->connected()) << second->errors();
    }

    void TearDown() override
    {
        for (RunningProgram* program : {first.get(), second.get()}) {
            if (program != nullptr && program->connected()) {
                program->quit();
            }
        }
    }

    // Waits until `ready` holds for `program`'s state report, at most arrival_seconds; prints how long
    // it took under `what`. Returns the last report.
    template <typename Predicate>
    static json arrives(RunningProgram& program, const char* what, Predicate ready)
    {
        const auto began = std::chrono::steady_clock::now();
        json report = program.wait_for(ready, arrival_seconds);
        std::printf("%s: %.3f s\n", what,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        return report;
    }

    // Waits until both programs' documents and editors hold the same editor text; returns it, or none
    // when they still differ after arrival_seconds.
    std::optional<std::string> converged(const char* what)
    {
        const auto began = std::chrono::steady_clock::now();
        std::optional<std::string> text;
        testing::wait_until(
            [&] {
                const json a = first->state();
                const json b = second->state();
                const auto shown_a = testing::editor_review_text(first->client());
                const auto shown_b = testing::editor_review_text(second->client());
                const bool same = a["editor_sql"].is_string() && a["editor_sql"] == b["editor_sql"]
                    && shown_a == shown_b && shown_a == a["editor_sql"].get<std::string>();
                text = same ? std::optional<std::string>(a["editor_sql"].get<std::string>()) : std::nullopt;
                return json {{"same", same}};
            },
            [](const json& r) { return r["same"] == true; }, std::chrono::milliseconds(20), arrival_seconds);
        std::printf("%s: %.3f s\n", what,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        return text;
    }
};

TEST_F(TwoProcessEndToEnd, WhatOneMakesReachesTheOtherAndARemovalLeavesBoth)
{
    const ConnectionRecord file = sqlite_file("labels");
    ASSERT_NO_FATAL_FAILURE(start_both());

    // A connection added through the first program's dialog.
    ASSERT_NO_FATAL_FAILURE(testing::add_connection_through_dialog(
        first->client(), "sqlite", {{"name", "Shared file"}, {"file-path", file.file_path}}));
    const json first_open
        = first->wait_for([](const json& r) { return r.value("/active/open"_json_pointer, false); });
    ASSERT_EQ(first_open.value("/active/open"_json_pointer, false), true)
        << first_open.dump() << first->errors();
    const std::string id = testing::connection_id_named(first_open, "Shared file");
    ASSERT_FALSE(id.empty()) << first_open.dump();

    const json listed = arrives(*second, "a connection reached the other program",
        [](const json& r) { return !testing::connection_id_named(r, "Shared file").empty(); });
    ASSERT_EQ(testing::connection_id_named(listed, "Shared file"), id) << listed.dump();
    EXPECT_EQ(listed["connections"][0]["engine"], "sqlite");
    EXPECT_EQ(listed["connections"][0]["file_path"], file.file_path);
    EXPECT_EQ(listed["connections"][0]["connected"], false) << "the other program has not connected yet";

    // The second connects to it on its own.
    ASSERT_TRUE(second->act("db.connection:" + id));
    const json second_open
        = second->wait_for([](const json& r) { return r.value("/active/open"_json_pointer, false); });
    ASSERT_EQ(second_open.value("/active/open"_json_pointer, false), true) << second_open.dump();

    // A query saved in the first; the second finds it and runs it.
    const std::string labels = "SELECT label FROM things ORDER BY id";
    ASSERT_TRUE(first->act("db.editor.sql", "set-value", labels));
    const json saved = testing::finish_invocation(first->client(),
        testing::start_invocation(first->client(), "database", "save_query", "Shared labels"));
    ASSERT_EQ(saved.value("state", std::string()), "success") << saved.dump();
    const json known = arrives(*second, "a saved query reached the other program",
        [](const json& r) { return !testing::saved_query_id_named(r, "Shared labels").empty(); });
    const std::string saved_id = testing::saved_query_id_named(known, "Shared labels");
    ASSERT_FALSE(saved_id.empty()) << known.dump();
    EXPECT_EQ(saved_id, testing::saved_query_id_named(first->state(), "Shared labels"));
    EXPECT_EQ(known["saved_queries"][0]["sql"], labels);
    EXPECT_TRUE(second->next_frames());
    const json ran = testing::finish_invocation(
        second->client(), testing::start_invocation(second->client(), "saved-query:" + saved_id, "run"));
    EXPECT_EQ(ran.value("state", std::string()), "success") << ran.dump();
    EXPECT_EQ(second->state()["query_result"]["rows"], json({{"one"}, {"two"}, {"three"}}));

    // Text typed into the first program's editor shows in the second's, in its document and on screen.
    ASSERT_TRUE(first->act("db.editor.sql", "set-value", ""));
    ASSERT_TRUE(first->act("db.editor.sql", "focus"));
    const std::string typed = "SELECT id FROM things WHERE label = 'two'";
    ASSERT_EQ(first->request(json {{"cmd", "text"}, {"text", typed}}).value("ok", false), true);
    EXPECT_EQ(first->state()["editor_sql"], typed) << "the typed text went into the first's editor";
    arrives(*second, "typed text reached the other program's document",
        [&](const json& r) { return r["editor_sql"] == typed; });
    EXPECT_EQ(converged("the other program's editor shows it"), std::optional<std::string>(typed));

    // Removed in the first: gone from both, and the second is no longer connected to it.
    ASSERT_TRUE(first->act("db.connection.remove:" + id));
    const json gone_first = first->wait_for([](const json& r) { return r["connections"].empty(); });
    EXPECT_TRUE(gone_first["connections"].empty()) << gone_first.dump();
    const json gone_second = arrives(*second, "a removal reached the other program",
        [](const json& r) { return r["connections"].empty() && r["query_running"] == false; });
    EXPECT_TRUE(gone_second["connections"].empty()) << gone_second.dump();
    EXPECT_TRUE(gone_second["active"].is_null()) << gone_second.dump();
    EXPECT_FALSE(second->act("db.connection:" + id));
    // The saved query stays: it belongs to the workspace, not to the connection.
    EXPECT_EQ(testing::saved_query_id_named(second->state(), "Shared labels"), saved_id);
}

TEST_F(TwoProcessEndToEnd, EditsTypedInBothAtOnceConvergeToTheSameText)
{
    ConnectionRecord file = sqlite_file("typing");
    ASSERT_NO_FATAL_FAILURE(seed_connection(file));
    ASSERT_NO_FATAL_FAILURE(start_both());
    for (RunningProgram* program : {first.get(), second.get()}) {
        const json listed = program->wait_for([](const json& r) { return r["connections"].size() == 1; });
        ASSERT_EQ(listed["connections"].size(), 1U) << listed.dump();
    }

    // A common start both see.
    const std::string start_text = "SELECT 1";
    ASSERT_TRUE(first->act("db.editor.sql", "set-value", start_text));
    ASSERT_EQ(converged("the starting text reached both"), std::optional<std::string>(start_text));

    // Both type at the end of the line, a character at a time, turn about, without waiting for each
    // other: every character each typed must survive, in its order, and both must end with one text.
    const std::string from_first = " + 20 + 40";
    const std::string from_second = " * 3 * 50";
    for (RunningProgram* program : {first.get(), second.get()}) {
        ASSERT_TRUE(program->act("db.editor.sql", "focus"));
        ASSERT_EQ(program->request(json {{"cmd", "key"}, {"key", "End"}}).value("ok", false), true);
    }
    for (std::size_t i = 0; i < std::max(from_first.size(), from_second.size()); ++i) {
        if (i < from_first.size()) {
            ASSERT_EQ(
                first->request(json {{"cmd", "text"}, {"text", from_first.substr(i, 1)}}).value("ok", false),
                true);
        }
        if (i < from_second.size()) {
            ASSERT_EQ(second->request(json {{"cmd", "text"}, {"text", from_second.substr(i, 1)}})
                          .value("ok", false),
                true);
        }
    }
    const std::optional<std::string> typed = converged("concurrent typing converged");
    ASSERT_TRUE(typed.has_value()) << "first: " << first->state()["editor_sql"]
                                   << " second: " << second->state()["editor_sql"];
    std::printf("both typed at once, both show: %s\n", typed->c_str());
    EXPECT_EQ(typed->size(), start_text.size() + from_first.size() + from_second.size()) << *typed;
    EXPECT_EQ(typed->rfind(start_text, 0), 0U) << *typed;
    EXPECT_TRUE(is_subsequence(from_first, typed->substr(start_text.size()))) << *typed;
    EXPECT_TRUE(is_subsequence(from_second, typed->substr(start_text.size()))) << *typed;

    // Both replace the whole text at the same moment: whatever the merge, both end with the same one.
    ASSERT_TRUE(first->act("db.editor.sql", "set-value", "SELECT 'from the first'"));
    ASSERT_TRUE(second->act("db.editor.sql", "set-value", "SELECT 'from the second'"));
    const std::optional<std::string> replaced = converged("concurrent replacements converged");
    ASSERT_TRUE(replaced.has_value())
        << "first: " << first->state()["editor_sql"] << " second: " << second->state()["editor_sql"];
    std::printf("both replaced at once, both show: %s\n", replaced->c_str());
    EXPECT_NE(replaced->find("SELECT '"), std::string::npos) << *replaced;
}

} // namespace
} // namespace db_client
