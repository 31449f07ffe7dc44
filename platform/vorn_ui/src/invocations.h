#pragma once

// The one path by which the framework's command surfaces (the command palette and automation) turn
// what a user chose into work: search the root widget's providers, resolve an action address to its
// spec, check it (availability, confirmation, parameter), encode it, execute it, and follow a tracked
// invocation to its outcome. Encoded actions of a kind the root widget handles go to its operation
// hooks; encoded actions of a kind registered in the application's action registry are decoded and
// dispatched into the workspace document, recorded in the activity journal bound to it.
//
// Everything here runs on the interface thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>
#include <vorn_actions/action_spec.h>
#include <vorn_actions/address.h>
#include <vorn_actions/invocation.h>
#include <vorn_actions/invocation_id.h>

#include "vorn_ui/app.h"
#include "vorn_search/search.h"

namespace vorn_ui::detail {

/// One search hit with the provider that produced it.
struct SearchHit {
    std::shared_ptr<SearchProvider> provider;
    /// The provider's name, the hit's group.
    std::string provider_name;
    SearchResult result;
};

/// The hits of one query over several providers, and the providers that failed to answer.
struct SearchAnswer {
    std::vector<SearchHit> hits;
    /// One line per provider that failed, naming it and why.
    std::vector<std::string> errors;
};

/// Why nothing was started: a stable code for programs and a message for people.
struct InvocationRefusal {
    std::string code;
    std::string message;
};

/// An action spec together with the address it was resolved from.
struct ResolvedAction {
    vorn_actions::ActionAddress address;
    vorn_actions::ActionSpec spec;
};

/// What the caller adds to a resolved action when it invokes it.
struct InvocationRequest {
    /// The "value" text; none when the caller gave none (the action then reads it as empty).
    std::optional<std::string> value;
    /// True once the user (or the automation client) confirmed a destructive spec.
    bool confirmed = false;
    /// The surface the invocation came from ("palette", "automation"); travels in the action context.
    std::string origin;
};

/// Where an invocation stands.
enum class InvocationState : std::uint8_t { Running, Succeeded, Failed, Cancelled };

/// "running", "success", "failure" or "cancelled".
std::string_view invocation_state_name(InvocationState state);

/// One started invocation, as the surfaces report it.
struct InvocationRecord {
    vorn_actions::InvocationId id {};
    vorn_actions::ActionAddress address;
    /// The action's label.
    std::string label;
    std::string origin;
    InvocationState state = InvocationState::Running;
    /// The failure code of a failed invocation.
    std::string code;
    /// The outcome's message (may be empty on success).
    std::string message;
    /// The application's hint that the work changed what the window shows.
    bool changes_view = false;
    /// Whether the action offers cancellation while it runs.
    bool cancellable = false;
    /// The answer to the last cancellation request: its failure code (empty when accepted) and message.
    std::optional<std::string> cancel_code;
    std::optional<std::string> cancel_message;
    /// Counts the changes of this record, so a surface can tell that it changed.
    std::uint64_t revision = 0;
};

/// Reads the 32-digit hexadecimal form of an invocation id (either case); none for anything else.
std::optional<vorn_actions::InvocationId> parse_invocation_id(std::string_view hex);

/// The shared invocation path of one window.
class InvocationRunner {
public:
    /// How many finished invocations stay readable.
    static constexpr std::size_t finished_capacity = 64;

    InvocationRunner(RootWidget& root, const App& app);

    /// The workspace document dispatches go to; null when the window has none.
    void set_document(doc::Document* document) { m_document = document; }
    doc::Document* document() const { return m_document; }
    RootWidget& root() const { return m_root; }

    /// Queries every search provider of the root widget; at most `limit` hits in all, in provider
    /// order. A provider that throws is skipped and named in the errors.
    SearchAnswer search(std::string_view query, std::size_t limit) const;

    /// The action an address names: asked of `preferred` first, then of every other provider of the
    /// root widget, then of the root widget's own resources.
    tl::expected<ResolvedAction, InvocationRefusal> resolve(
        const vorn_actions::ActionAddress& address, const SearchProvider* preferred = nullptr) const;
    /// As `resolve`, for a search result's target.
    tl::expected<ResolvedAction, InvocationRefusal> resolve_target(
        std::string_view target, const SearchProvider* preferred = nullptr) const;

    /// Checks and starts an invocation: an unavailable spec, an unconfirmed destructive spec, a value
    /// for a spec without parameter, an encode failure and a kind nobody handles are refused with
    /// nothing started. Otherwise the action is executed and its record returned: running for a
    /// tracked invocation the application follows, else final.
    tl::expected<InvocationRecord, InvocationRefusal> start(
        const ResolvedAction& action, const InvocationRequest& request);

    /// Executes an invocation a widget queued, as given.
    void adopt(const vorn_actions::ControlInvocation& invocation);

    /// Asks the application for the progress of every running invocation; call once per frame.
    void poll();
    /// True while at least one invocation runs.
    bool has_running() const { return !m_running.empty(); }

    /// The record of a running or recently finished invocation.
    const InvocationRecord* find(const vorn_actions::InvocationId& id) const;

    /// Asks the application to cancel a running invocation and records its answer. An accepted
    /// cancellation ends the invocation as cancelled; a refused one leaves it running. Refused here
    /// for an unknown or finished invocation.
    tl::expected<InvocationRecord, InvocationRefusal> cancel(const vorn_actions::InvocationId& id);

private:
    InvocationRecord execute(InvocationRecord record, vorn_actions::InvocationMode mode,
        const vorn_actions::EncodedAction& action, std::optional<InvocationRefusal>& refusal);
    void dispatch_to_document(InvocationRecord& record, const vorn_actions::EncodedAction& action);
    void apply_outcome(InvocationRecord& record, const vorn_actions::InvocationOutcome& outcome);
    void finish(InvocationRecord record);
    InvocationRecord* find_running(const vorn_actions::InvocationId& id);

    RootWidget& m_root;
    const App& m_app;
    doc::Document* m_document = nullptr;
    std::vector<InvocationRecord> m_running;
    std::deque<InvocationRecord> m_finished;
};

/// Adds the automation commands "search", "invoke", "invocation", "cancel" and "journal" (once per
/// process; every event loop calls it).
void register_search_commands();

/// What a window offers the automation commands besides `automation::Host`: its invocation path.
class InvocationHost {
public:
    virtual ~InvocationHost() = default;
    virtual InvocationRunner& invocation_runner() = 0;

protected:
    InvocationHost() = default;
    InvocationHost(const InvocationHost&) = default;
    InvocationHost& operator=(const InvocationHost&) = default;
};

} // namespace vorn_ui::detail
