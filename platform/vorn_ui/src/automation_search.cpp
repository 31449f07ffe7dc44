// The automation commands over the window's search and invocation path: "search", "invoke",
// "invocation", "cancel", and "journal" for the activity journal bound to the workspace document.
// They run the same path as the command palette (invocations.h); "search" answers with the palette's
// own list (`palette_search`), the actions named by their labels included.

#include <mutex>

#include <fmt/format.h>

#include "invocations.h"
#include "vorn_actions/bound_dispatch.h"
#include "vorn_ui/automation.h"
#include "vorn_ui/command_palette.h"

namespace vorn_ui::detail {

namespace {

using nlohmann::json;

// This limit is used when the request gives no "limit". A given limit must lie between 1 and
// max_search_page.
constexpr std::size_t default_search_limit = 50;

// Search and invocations exist only on hosts that also implement InvocationHost. For any other
// host this yields null, and each invocation command below answers with an error reply instead of
// running.
InvocationRunner* runner_of(automation::Host& host)
{
    auto* invocations = dynamic_cast<InvocationHost*>(&host);
    return invocations != nullptr ? &invocations->invocation_runner() : nullptr;
}

// An absent subtitle becomes JSON null, so every search hit carries a "subtitle" key.
json optional_text(const std::optional<std::string>& text)
{
    return text ? json(*text) : json(nullptr);
}

// Builds the reply shared by "invoke", "invocation" and "cancel" from one record, writing its id
// as hex and its state by name.
json record_json(const InvocationRecord& record)
{
    json out {
        {"invocation", vorn_actions::invocation_id_hex(record.id)},
        {"resource_id", record.address.resource_id},
        {"action_id", record.address.action_id},
        {"label", record.label},
        {"state", std::string(invocation_state_name(record.state))},
        {"code", record.code},
        {"message", record.message},
        {"changes_view", record.changes_view},
        {"cancellable", record.cancellable},
    };
    // The "cancel" object appears only when the record holds a cancel message. A missing cancel
    // code is sent as an empty string.
    if (record.cancel_message) {
        out["cancel"] = json {{"code", record.cancel_code.value_or("")}, {"message", *record.cancel_message}};
    }
    return out;
}

// Throws std::invalid_argument when the field is missing or is not a JSON string, so a number or
// null never passes as text. No command in this code catches it.
std::string required_text(const json& request, const char* name)
{
    const auto found = request.find(name);
    if (found == request.end() || !found->is_string()) {
        throw std::invalid_argument(fmt::format("\"{}\" must be a string", name));
    }
    return found->get<std::string>();
}

// The id is read from the "invocation" string. Text that parse_invocation_id rejects is refused by
// throwing, like a missing field.
vorn_actions::InvocationId required_invocation(const json& request)
{
    const std::string hex = required_text(request, "invocation");
    auto id = parse_invocation_id(hex);
    if (!id) {
        throw std::invalid_argument("\"invocation\" must be 32 hexadecimal digits");
    }
    return *id;
}

automation::Reply cmd_search(const json& request, automation::Host& host)
{
    InvocationRunner* runner = runner_of(host);
    if (runner == nullptr) {
        return automation::error_reply("this window offers no search", request);
    }
    const std::string query = required_text(request, "query");
    std::size_t limit = default_search_limit;
    // Example: "limit": 0, "limit": 2.5, or a value above max_search_page each get the error
    // reply, while "limit": 10 passes 10 to palette_search.
    if (request.contains("limit")) {
        const json& given = request.at("limit");
        if (!given.is_number_integer() || given.get<std::int64_t>() < 1
            || given.get<std::int64_t>() > static_cast<std::int64_t>(max_search_page)) {
            return automation::error_reply(
                fmt::format("\"limit\" must be a whole number from 1 to {}", max_search_page), request);
        }
        limit = given.get<std::size_t>();
    }
    const SearchAnswer answer = palette_search(*runner, query, limit);
    json results = json::array();
    for (const SearchHit& hit : answer.hits) {
        const auto address = hit.result.action_address();
        results.push_back(json {
            {"provider", hit.provider_name.empty() ? json(nullptr) : json(hit.provider_name)},
            {"group", hit.result.group.empty() ? hit.provider_name : hit.result.group},
            {"shortcut", hit.result.shortcut},
            {"title", hit.result.title},
            {"subtitle", optional_text(hit.result.subtitle)},
            {"target", hit.result.target},
            {"resource_id", address ? json(address->resource_id) : json(nullptr)},
            {"action_id", address ? json(address->action_id) : json(nullptr)},
        });
    }
    // Errors gathered by the search go out beside the results instead of failing the whole
    // command.
    return json {{"results", std::move(results)}, {"errors", answer.errors}};
}

automation::Reply cmd_invoke(const json& request, automation::Host& host)
{
    InvocationRunner* runner = runner_of(host);
    if (runner == nullptr) {
        return automation::error_reply("this window offers no invocations", request);
    }
    // Exactly one way to name the action is accepted. A request with both "target" and
    // "action_id", or with neither, is refused. A request with only "resource_id" counts as by
    // address and then throws when "action_id" is read.
    const bool by_target = request.contains("target");
    const bool by_address = request.contains("resource_id") || request.contains("action_id");
    if (by_target == by_address) {
        return automation::error_reply(
            "give either \"target\" or both \"resource_id\" and \"action_id\"", request);
    }
    // A provider named in the request is asked first.
    std::shared_ptr<SearchProvider> preferred;
    // A named provider that matches nothing is refused rather than ignored, and null entries in
    // the provider list are skipped. With no "provider" key, preferred stays empty and resolution
    // gets a null pointer.
    if (request.contains("provider")) {
        const std::string name = required_text(request, "provider");
        for (const auto& provider : runner->root().search_providers()) {
            if (provider && provider->name() == name) {
                preferred = provider;
                break;
            }
        }
        if (!preferred) {
            return automation::error_reply(fmt::format("no search provider is named \"{}\"", name), request);
        }
    }
    tl::expected<ResolvedAction, InvocationRefusal> resolved = by_target
        ? runner->resolve_target(required_text(request, "target"), preferred.get())
        : runner->resolve(vorn_actions::ActionAddress {required_text(request, "resource_id"),
                              required_text(request, "action_id")},
            preferred.get());
    // A resolution refusal is reported by its message alone, without its code.
    if (!resolved) {
        return automation::error_reply(resolved.error().message, request);
    }
    InvocationRequest invocation;
    // Marks the request as coming from automation. "value" is set only when given and must be a
    // string.
    invocation.origin = "automation";
    if (request.contains("value")) {
        invocation.value = required_text(request, "value");
    }
    // Without "confirm", the request keeps InvocationRequest's default for confirmed.
    if (request.contains("confirm")) {
        const json& confirm = request.at("confirm");
        if (!confirm.is_boolean()) {
            return automation::error_reply("\"confirm\" must be true or false", request);
        }
        invocation.confirmed = confirm.get<bool>();
    }
    auto started = runner->start(*resolved, invocation);
    if (!started) {
        // Only the confirmation refusal gets a hint on how to retry. Every other refusal keeps its
        // message and also carries its code in the reply's "code" field.
        if (started.error().code == "confirmation_required") {
            return automation::error_reply(
                fmt::format(
                    "{}: repeat the request with \"confirm\": true to run it", started.error().message),
                request);
        }
        json reply = automation::error_reply(started.error().message, request);
        reply["code"] = started.error().code;
        return reply;
    }
    return record_json(*started);
}

automation::Reply cmd_invocation(const json& request, automation::Host& host)
{
    InvocationRunner* runner = runner_of(host);
    if (runner == nullptr) {
        return automation::error_reply("this window offers no invocations", request);
    }
    // A malformed id throws before the lookup. An id that parses but matches no record gets an
    // error reply that echoes the id in hex.
    const auto id = required_invocation(request);
    const InvocationRecord* record = runner->find(id);
    if (record == nullptr) {
        return automation::error_reply(
            fmt::format("no invocation {} is known", vorn_actions::invocation_id_hex(id)), request);
    }
    return record_json(*record);
}

automation::Reply cmd_cancel(const json& request, automation::Host& host)
{
    InvocationRunner* runner = runner_of(host);
    if (runner == nullptr) {
        return automation::error_reply("this window offers no invocations", request);
    }
    // On failure, the reply carries the refusal's message and code, as in cmd_invoke. On success,
    // it is the record returned by cancel.
    auto answer = runner->cancel(required_invocation(request));
    if (!answer) {
        json reply = automation::error_reply(answer.error().message, request);
        reply["code"] = answer.error().code;
        return reply;
    }
    return record_json(*answer);
}

automation::Reply cmd_journal(const json& request, automation::Host& host)
{
    // Unlike the other commands, "journal" needs only the host's workspace document, not an
    // invocation runner.
    doc::Document* document = host.document();
    if (document == nullptr) {
        return automation::error_reply("the application has no workspace document", request);
    }
    auto journal = bound_dispatch::journal_for(*document);
    if (!journal) {
        return automation::error_reply("no activity journal is bound to the workspace document", request);
    }
    // "after" defaults to 0. Negative numbers, fractions and non-numbers are refused. Example:
    // "after": 12 lists entries_after(12).
    std::uint64_t after = 0;
    if (request.contains("after")) {
        const json& given = request.at("after");
        if (!given.is_number_unsigned() && !(given.is_number_integer() && given.get<std::int64_t>() >= 0)) {
            return automation::error_reply("\"after\" must be a whole number of 0 or more", request);
        }
        after = given.get<std::uint64_t>();
    }
    json entries = json::array();
    for (const auto& entry : journal->entries_after(after)) {
        entries.push_back(json(bound_dispatch::entry_json(entry)));
    }
    // The reply carries the journal's last_sequence beside the entries, whether or not any entry
    // was listed.
    return json {{"entries", std::move(entries)}, {"last_sequence", journal->last_sequence()}};
}

} // namespace

void register_search_commands()
{
    // The five commands are registered once per process. Later calls, even several at once from
    // different threads, add nothing.
    static std::once_flag once;
    std::call_once(once, [] {
        automation::register_command("search", cmd_search);
        automation::register_command("invoke", cmd_invoke);
        automation::register_command("invocation", cmd_invocation);
        automation::register_command("cancel", cmd_cancel);
        automation::register_command("journal", cmd_journal);
    });
}

} // namespace vorn_ui::detail
