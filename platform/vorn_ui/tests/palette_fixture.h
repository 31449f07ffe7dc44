#pragma once

// A window for the command palette's tests: an event loop over a backend that never blocks, a root
// widget with scripted operation hooks, search providers over a fixed list of entries, and a document
// action kind that writes a note into the workspace document.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vorn_actions/action.h>

#include "event_loop.h"
#include "ui_test_env.h"
#include "vorn_actions/bound_dispatch.h"
#include "vorn_doc/persist.h"

namespace vorn_ui::test {

/// A backend that never blocks and shows nothing.
class QuietBackend final : public detail::LoopBackend {
public:
    std::vector<detail::BackendEvent> wait(std::optional<double>) override { return {}; }
    std::vector<detail::BackendEvent> poll() override { return {}; }
    void present(Canvas&) override { }
};

/// One searchable entry of a test provider and the action its result leads to.
struct TestEntry {
    std::string title;
    std::optional<std::string> subtitle;
    std::string resource_id;
    vorn_actions::ActionSpec spec;
};

/// A provider that finds entries whose title contains the query (ASCII case ignored).
class TestProvider final : public SearchProvider {
public:
    TestProvider(std::string name, std::vector<TestEntry> entries);

    std::string name() const override { return m_name; }
    std::optional<SearchStats> stats() const override;
    bool cursor_is_current(const SearchCursor& cursor) const override;
    std::vector<SearchResult> search(std::string_view query) const override;
    std::vector<SearchResult> search(std::string_view query, std::size_t limit) const override;
    SearchPage page(std::string_view query, const std::optional<SearchCursor>& cursor, std::size_t limit,
        std::size_t page_size) const override;
    std::optional<vorn_actions::ActionSpec> resolve(
        const vorn_actions::ActionAddress& address) const override;

    /// Replaces the entries and raises the generation, as a refilled catalog does.
    void refill(std::vector<TestEntry> entries);

private:
    std::string m_name;
    std::vector<TestEntry> m_entries;
    std::uint64_t m_generation = 1;
};

/// A root widget whose operation hooks answer from scripts and record what they were asked.
class TestRoot final : public RootWidget {
public:
    struct Executed {
        vorn_actions::InvocationId id {};
        vorn_actions::InvocationMode mode = vorn_actions::InvocationMode::None;
        vorn_actions::EncodedAction action;
    };
    struct Progress {
        vorn_actions::InvocationId id {};
        bool cancel = false;
    };

    std::vector<std::shared_ptr<SearchProvider>> providers;
    std::vector<std::string> kinds {"test.operation"};
    /// The answer to the next execution (its invocation id is filled in); running by default.
    std::optional<vorn_actions::InvocationOutcome> execute_answer;
    /// Answers to progress requests without the cancel flag, in order; then "no outcome yet".
    std::deque<vorn_actions::InvocationOutcome> progress_answers;
    /// Answers to cancellation requests, in order; then "no outcome yet".
    std::deque<vorn_actions::InvocationOutcome> cancel_answers;
    /// The context `take_action_context` hands out once.
    std::optional<vorn_actions::ActionContext> own_context;
    /// The top-level resources.
    std::vector<vorn_actions::ActionResource> own_resources;
    /// A control invocation queued for the loop.
    std::optional<vorn_actions::ControlInvocation> queued;

    std::vector<Executed> executed;
    std::vector<Progress> progress;
    std::vector<Event> events;
    /// What `palette_allowed` answers: false plays an application showing a modal of its own.
    bool allow_palette = true;
    /// The action `take_palette_request` hands out once (a key of the application that asks for a value).
    std::optional<vorn_actions::ActionAddress> palette_request;

    std::vector<std::shared_ptr<SearchProvider>> search_providers() override { return providers; }
    std::vector<std::string> handled_operation_kinds() const override { return kinds; }
    vorn_actions::InvocationOutcome execute_invocation(const vorn_actions::InvocationId& id,
        vorn_actions::InvocationMode mode, const vorn_actions::EncodedAction& action) override;
    vorn_actions::InvocationOutcome invocation_progress(
        const vorn_actions::InvocationId& id, bool cancel) override;
    std::optional<vorn_actions::ActionContext> take_action_context() override
    {
        return std::exchange(own_context, std::nullopt);
    }
    std::vector<vorn_actions::ActionResource> resources(doc::Document*) override { return own_resources; }
    std::optional<vorn_actions::ControlInvocation> take_control_invocation() override
    {
        return std::exchange(queued, std::nullopt);
    }
    bool palette_allowed() const override { return allow_palette; }
    std::optional<vorn_actions::ActionAddress> take_palette_request() override
    {
        return std::exchange(palette_request, std::nullopt);
    }
    EventResult handle_event(const Event& event, EventContext&) override
    {
        events.push_back(event);
        return EventResult::Handled;
    }
};

/// The kind of the test's document action: payload {"note": text} puts "note" into the root map.
inline constexpr const char* note_kind = "test.note";

/// The encoded operation the test specs yield: {"op": id, "value": text}.
vorn_actions::EncodedAction operation(std::string_view id, std::string_view value = {});

/// A spec yielding `operation(id, value)` for the "value" text.
vorn_actions::ActionSpec operation_spec(std::string id, std::string label);

/// A spec yielding a note for the "value" text.
vorn_actions::ActionSpec note_spec(std::string id, std::string label);

/// The palette's window: app (with the note kind registered), root, loop and a workspace document.
struct PaletteWindow : ::testing::Test {
    App app;
    TestRoot root;
    QuietBackend backend;
    TextRenderer text;
    InProcessClipboard clipboard;
    std::unique_ptr<detail::EventLoop> loop;
    std::unique_ptr<persist::PersistentDocument> document;
    std::shared_ptr<bound_dispatch::ActivityJournal> journal;
    std::optional<bound_dispatch::JournalBinding> binding;

    void SetUp() override;
    void TearDown() override;

    /// Opens a workspace document in a fresh folder, with a journal bound to it.
    void open_document(const std::string& name);

    CommandPalette& palette() { return loop->palette(); }
    void frame() { loop->render_frame(); }
    void key(Key key, Modifiers modifiers = {});
    void type(const std::string& text);
    bool act(const std::string& id, a11y::ActionKind kind = a11y::ActionKind::Default,
        std::optional<std::string> text = std::nullopt);
    /// Runs an automation request and returns its reply.
    nlohmann::json request(const nlohmann::json& message);
};

} // namespace vorn_ui::test
