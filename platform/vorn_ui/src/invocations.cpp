/*
 * Turns a chosen action into a tracked invocation and keeps the records the surfaces read. An
 * address is resolved through the root widget's search providers and then its resources, checked
 * and encoded by `start`, and executed either by the root widget's operation hooks or, failing
 * those, by decoding through the application's action registry and dispatching into the workspace
 * document. Records still running sit in `m_running` until `poll` or `cancel` sees them end. Ended
 * records move into `m_finished`, which keeps only the newest `finished_capacity`. `find` and
 * `cancel` look in both lists.
 */
#include "invocations.h"

#include <algorithm>
#include <exception>
#include <span>

#include <fmt/format.h>
#include <vorn_actions/context.h>
#include <vorn_actions/executor.h>
#include <vorn_actions/transport.h>

#include "vorn_actions/bound_dispatch.h"

namespace vorn_ui::detail {

namespace {

using vorn_actions::InvocationOutcome;
using vorn_actions::OutcomeStatus;

// Returns the digit's value 0 to 15, or -1 for any other byte, which makes `parse_invocation_id`
// reject the whole text.
int hex_digit(char ch)
{
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

// Wrapping the refusal in `tl::unexpected` lets every check return it directly from functions that
// return `tl::expected`.
tl::unexpected<InvocationRefusal> refuse(std::string code, std::string message)
{
    return tl::unexpected(InvocationRefusal {std::move(code), std::move(message)});
}

} // namespace

std::string_view invocation_state_name(InvocationState state)
{
    switch (state) {
    case InvocationState::Running:
        return "running";
    case InvocationState::Succeeded:
        return "success";
    case InvocationState::Failed:
        return "failure";
    case InvocationState::Cancelled:
        return "cancelled";
    }
    // Reached only for a value outside the four enumerators.
    return "failure";
}

std::optional<vorn_actions::InvocationId> parse_invocation_id(std::string_view hex)
{
    vorn_actions::InvocationId id {};
    // The length must be exactly two digits per id byte, so prefixes, separators or whitespace
    // fail here or at the digit check.
    if (hex.size() != 2 * id.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int high = hex_digit(hex[2 * i]);
        const int low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // Digits pair up high first: "1f" gives 1 * 16 + 15 = 31 for that byte.
        id[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return id;
}

InvocationRunner::InvocationRunner(RootWidget& root, const App& app)
    : m_root(root)
    , m_app(app)
{ }

SearchAnswer InvocationRunner::search(std::string_view query, std::size_t limit) const
{
    SearchAnswer answer;
    // A zero limit answers empty without asking any provider.
    if (limit == 0) {
        return answer;
    }
    // Each provider is asked for at most min(limit, max_search_page) results, while the total
    // stays at `limit`. With limit 10, if the first provider returns 7, the second is still asked
    // for 10 but only 3 of its results are kept.
    const std::size_t asked = std::min(limit, max_search_page);
    for (const auto& provider : m_root.search_providers()) {
        if (!provider) {
            continue;
        }
        // Declared outside the try so the catch can name the provider. If `name()` itself throws,
        // the name is still empty and the error reads "a provider".
        std::string name;
        try {
            name = provider->name();
            for (SearchResult& result : provider->search(query, asked)) {
                if (answer.hits.size() >= limit) {
                    break;
                }
                answer.hits.push_back(SearchHit {provider, name, std::move(result)});
            }
        } catch (const std::exception& error) {
            answer.errors.push_back(
                fmt::format("Search in {} failed: {}", name.empty() ? "a provider" : name, error.what()));
        }
        // Stops asking further providers once the limit is filled.
        if (answer.hits.size() >= limit) {
            break;
        }
    }
    return answer;
}

tl::expected<ResolvedAction, InvocationRefusal> InvocationRunner::resolve(
    const vorn_actions::ActionAddress& address, const SearchProvider* preferred) const
{
    // A provider that throws is treated as not knowing the address, so resolution moves on to the
    // next source.
    auto ask = [&address](const SearchProvider& provider) -> std::optional<vorn_actions::ActionSpec> {
        try {
            return provider.resolve(address);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    if (preferred != nullptr) {
        if (auto spec = ask(*preferred)) {
            return ResolvedAction {address, std::move(*spec)};
        }
    }
    for (const auto& provider : m_root.search_providers()) {
        // Null entries are skipped, and so is the preferred provider, which was already asked.
        if (provider && provider.get() != preferred) {
            if (auto spec = ask(*provider)) {
                return ResolvedAction {address, std::move(*spec)};
            }
        }
    }
    if (auto resource = m_root.find_resource(m_document, address.resource_id)) {
        if (const vorn_actions::ActionSpec* spec = resource->find_action(address.action_id)) {
            // The spec is copied out of the resource into the result.
            return ResolvedAction {address, *spec};
        }
    }
    return refuse("not_found",
        fmt::format("the action \"{}\" of \"{}\" was not found", address.action_id, address.resource_id));
}

tl::expected<ResolvedAction, InvocationRefusal> InvocationRunner::resolve_target(
    std::string_view target, const SearchProvider* preferred) const
{
    // A temporary search result is built only to reuse its parsing of a target into an action
    // address.
    SearchResult result;
    result.target = std::string(target);
    auto address = result.action_address();
    if (!address) {
        return refuse("not_an_action", "the target names no action");
    }
    return resolve(*address, preferred);
}

tl::expected<InvocationRecord, InvocationRefusal> InvocationRunner::start(
    const ResolvedAction& action, const InvocationRequest& request)
{
    const vorn_actions::ActionSpec& spec = action.spec;
    // The checks run in this order, so an unavailable action reports its unavailability even when
    // a value or confirmation is also wrong.
    if (const auto& reason = spec.unavailability()) {
        return refuse(reason->code, reason->message);
    }
    if (request.value && !spec.parameter()) {
        return refuse("unexpected_value", fmt::format("\"{}\" takes no value", spec.label()));
    }
    if (spec.is_destructive() && !request.confirmed) {
        return refuse("confirmation_required",
            fmt::format("\"{}\" is destructive and must be confirmed before it runs", spec.label()));
    }
    vorn_actions::ActionArgs args;
    if (request.value) {
        args = vorn_actions::ActionArgs::with_value(*request.value);
    }
    auto encoded = spec.invoke(args);
    if (!encoded) {
        const auto& error = encoded.error();
        // Encode errors of the Unavailable kind keep their own code; every other kind becomes
        // "encode_failed". The message is kept either way.
        const bool unavailable = error.error_kind() == vorn_actions::ActionErrorKind::Unavailable;
        return refuse(unavailable ? error.code() : "encode_failed", error.message());
    }

    InvocationRecord record;
    record.id = vorn_actions::new_invocation_id();
    record.address = action.address;
    record.label = spec.label();
    record.origin = request.origin;
    // Tracked is the default; a descriptor's mode replaces it unless that mode is None.
    auto mode = vorn_actions::InvocationMode::Tracked;
    if (const auto& descriptor = spec.execution_descriptor()) {
        record.cancellable = descriptor->cancellable;
        if (descriptor->mode != vorn_actions::InvocationMode::None) {
            mode = descriptor->mode;
        }
    }
    // A missing handler comes back through `refusal` rather than the record's state, so `start`
    // returns a refusal and neither list gets a record.
    std::optional<InvocationRefusal> refusal;
    record = execute(std::move(record), mode, *encoded, refusal);
    if (refusal) {
        return tl::unexpected(std::move(*refusal));
    }
    // A running record is polled later; any other is final and goes straight into the finished
    // history. The caller receives a copy in both cases.
    if (record.state == InvocationState::Running) {
        m_running.push_back(record);
    } else {
        finish(record);
    }
    return record;
}

void InvocationRunner::adopt(const vorn_actions::ControlInvocation& invocation)
{
    InvocationRecord record;
    record.id = invocation.id;
    record.address = vorn_actions::ActionAddress {invocation.resource_id, invocation.action_id};
    // No spec is at hand for an adopted invocation, so the action id serves as its label.
    record.label = invocation.action_id;
    record.origin = invocation.context.origin;
    std::optional<InvocationRefusal> refusal;
    // The queued mode and encoded action are used as given, with none of the availability, value
    // or confirmation checks of `start`.
    record = execute(std::move(record), invocation.mode, invocation.action, refusal);
    if (refusal) {
        // Unlike `start`, a missing handler is recorded as a failed invocation, so it still
        // reaches the finished history.
        record.state = InvocationState::Failed;
        record.code = refusal->code;
        record.message = refusal->message;
    }
    if (record.state == InvocationState::Running) {
        m_running.push_back(std::move(record));
    } else {
        finish(std::move(record));
    }
}

InvocationRecord InvocationRunner::execute(InvocationRecord record, vorn_actions::InvocationMode mode,
    const vorn_actions::EncodedAction& action, std::optional<InvocationRefusal>& refusal)
{
    // The root widget's hooks get the first chance, but only for kinds it lists. A NotHandled
    // answer falls through to the registry.
    const auto kinds = m_root.handled_operation_kinds();
    if (std::find(kinds.begin(), kinds.end(), action.kind) != kinds.end()) {
        const InvocationOutcome outcome = m_root.execute_invocation(record.id, mode, action);
        if (outcome.status != OutcomeStatus::NotHandled) {
            apply_outcome(record, outcome);
            return record;
        }
    }
    if (m_app.action_registry().contains(action.kind)) {
        dispatch_to_document(record, action);
        return record;
    }
    // The record is returned untouched here, with its revision not bumped.
    refusal = InvocationRefusal {"no_handler", fmt::format("no handler for {}", action.kind)};
    return record;
}

void InvocationRunner::dispatch_to_document(
    InvocationRecord& record, const vorn_actions::EncodedAction& action)
{
    // The record starts as failed, so every early return below leaves a failure with its code.
    // Only a completed dispatch marks it succeeded. A document dispatch never leaves the record
    // running.
    ++record.revision;
    record.state = InvocationState::Failed;
    if (m_document == nullptr) {
        record.code = "no_document";
        record.message = "no workspace document is open";
        return;
    }
    auto decoded = m_app.action_registry().decode(action);
    if (!decoded) {
        record.code = "decode_failed";
        record.message = decoded.error().message();
        return;
    }
    vorn_actions::ActionContext invocation_context;
    invocation_context.label = record.label;
    invocation_context.invocation = record.id;
    invocation_context.origin = record.origin;
    invocation_context.attributes
        = {{"resource", record.address.resource_id}, {"action", record.address.action_id}};
    // The application's own context (label, source) wins; the invocation adds where it came from.
    auto own = m_root.take_action_context();
    const vorn_actions::ActionContext context
        = own ? own->enriched_by(invocation_context) : invocation_context;

    // Captured before dispatch so the report can pair it with the document's settled heads
    // afterwards. It is reported only when dispatch succeeded.
    auto before = bound_dispatch::typed_action_before(*m_document, action);
    vorn_actions::LocalTransport transport;
    // The span points into the document's actor id, which must stay alive through the dispatch
    // call.
    const auto& actor = m_document->actor_id().bytes;
    auto receipt = vorn_actions::executor::dispatch_by_with_context(*m_document, **decoded, action, transport,
        std::span<const std::uint8_t>(actor.data(), actor.size()), context);
    if (!receipt) {
        record.code = "dispatch_failed";
        record.message = receipt.error().message();
        return;
    }
    if (before) {
        bound_dispatch::report_typed_action(
            std::move(*before), bound_dispatch::settled_heads(*m_document), receipt->context);
    }
    record.state = InvocationState::Succeeded;
}

void InvocationRunner::apply_outcome(InvocationRecord& record, const InvocationOutcome& outcome)
{
    // Every applied outcome bumps the revision and overwrites `changes_view`, even when the state
    // does not change.
    ++record.revision;
    record.changes_view = outcome.changes_view;
    switch (outcome.status) {
    case OutcomeStatus::Running:
    // An outcome not known yet counts as still running.
    case OutcomeStatus::NoOutcomeYet:
        record.state = InvocationState::Running;
        return;
    case OutcomeStatus::Succeeded:
        record.state = InvocationState::Succeeded;
        // A success does not clear `code`.
        record.message = outcome.message;
        return;
    case OutcomeStatus::Failed:
        record.state = InvocationState::Failed;
        record.code = outcome.code;
        record.message = outcome.message;
        return;
    case OutcomeStatus::NotHandled:
        // `execute` never passes a NotHandled outcome here. `poll` does, when the application
        // stops answering for an invocation it was following.
        record.state = InvocationState::Failed;
        record.code = "not_followed";
        record.message = "the application no longer follows this invocation";
        return;
    }
}

void InvocationRunner::poll()
{
    std::vector<InvocationRecord> still_running;
    // `m_running` is emptied before the loop, so invocations that the progress hooks start land in
    // a fresh list. That keeps them from being iterated or disturbing this loop. `clear` puts the
    // moved-from vector in a known empty state.
    std::vector<InvocationRecord> running = std::move(m_running);
    m_running.clear();
    for (InvocationRecord& record : running) {
        // `false` asks only for progress; `cancel` passes `true` to request cancellation. Records
        // that are still running are kept unchanged, without a revision bump.
        const InvocationOutcome outcome = m_root.invocation_progress(record.id, false);
        if (outcome.status == OutcomeStatus::Running || outcome.status == OutcomeStatus::NoOutcomeYet) {
            still_running.push_back(std::move(record));
        } else {
            apply_outcome(record, outcome);
            finish(std::move(record));
        }
    }
    // Invocations started while the progress hooks ran stay after the older ones.
    still_running.insert(still_running.end(), std::make_move_iterator(m_running.begin()),
        std::make_move_iterator(m_running.end()));
    m_running = std::move(still_running);
}

void InvocationRunner::finish(InvocationRecord record)
{
    m_finished.push_back(std::move(record));
    // Once a record beyond `finished_capacity` (64) arrives, the oldest is dropped. After that,
    // `cancel` reports it as unknown rather than ended.
    while (m_finished.size() > finished_capacity) {
        m_finished.pop_front();
    }
}

InvocationRecord* InvocationRunner::find_running(const vorn_actions::InvocationId& id)
{
    auto found = std::find_if(m_running.begin(), m_running.end(),
        [&id](const InvocationRecord& record) { return record.id == id; });
    // The pointer refers into `m_running` and becomes invalid after any change to that vector.
    return found == m_running.end() ? nullptr : &*found;
}

const InvocationRecord* InvocationRunner::find(const vorn_actions::InvocationId& id) const
{
    for (const InvocationRecord& record : m_running) {
        if (record.id == id) {
            return &record;
        }
    }
    // The finished records are searched newest first, so a repeated id yields its latest record.
    for (auto it = m_finished.rbegin(); it != m_finished.rend(); ++it) {
        if (it->id == id) {
            return &*it;
        }
    }
    return nullptr;
}

tl::expected<InvocationRecord, InvocationRefusal> InvocationRunner::cancel(
    const vorn_actions::InvocationId& id)
{
    InvocationRecord* record = find_running(id);
    if (record == nullptr) {
        if (const InvocationRecord* done = find(id)) {
            return refuse("not_running",
                fmt::format("the invocation has already ended ({})", invocation_state_name(done->state)));
        }
        return refuse("unknown_invocation",
            fmt::format("no invocation {} is known", vorn_actions::invocation_id_hex(id)));
    }
    // `true` requests cancellation. The revision is bumped whatever the answer.
    const InvocationOutcome answer = m_root.invocation_progress(id, true);
    ++record->revision;
    switch (answer.status) {
    case OutcomeStatus::Succeeded: {
        // The application stopped following the invocation: it ends here.
        record->cancel_code = std::string();
        record->cancel_message = answer.message;
        record->state = InvocationState::Cancelled;
        record->message = answer.message;
        record->changes_view = answer.changes_view;
        // The record is moved out before the erase because `record` points into `m_running`. The
        // erase removes the entry by id.
        InvocationRecord ended = std::move(*record);
        std::erase_if(m_running, [&id](const InvocationRecord& r) { return r.id == id; });
        finish(ended);
        return ended;
    }
    case OutcomeStatus::Failed:
        // Refused (nothing to cancel any more): the invocation keeps running until its outcome.
        record->cancel_code = answer.code;
        record->cancel_message = answer.message;
        // The record stays in `m_running` with its state unchanged. Only the cancellation answer
        // is recorded.
        return *record;
    case OutcomeStatus::NotHandled:
        record->cancel_code = std::string("not_cancellable");
        record->cancel_message = std::string("this invocation cannot be cancelled");
        return *record;
    case OutcomeStatus::Running:
    case OutcomeStatus::NoOutcomeYet:
        record->cancel_code = std::string();
        record->cancel_message
            = answer.message.empty() ? std::string("Cancellation requested") : answer.message;
        return *record;
    }
    return *record;
}

} // namespace vorn_ui::detail
