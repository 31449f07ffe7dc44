/*
 * Keeps save requests that an automation client answers in place of a real dialog, and serves them
 * as the "dialogs" and "answer-dialog" commands. hold_for_automation stores each request's details
 * and sender under a new id in a mutex-guarded, process-wide Registry. pending_picks lists the
 * stored requests, and answer_pick removes one and sends it the answer. answer_by_automation
 * switches the process-wide mode that PickRequest::send reads, so requests sent before the switch
 * still use a dialog.
 */
#include "pending.h"

#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "vorn_ui/automation.h"

namespace vorn_ui::portal {

namespace {

struct Held {
    PickDetails details;
    PickSender sender;
};

/// The process-wide table of requests waiting for automation. Dropped receivers are pruned on every
/// look (their senders then end quietly: nobody listens any more).
class Registry {
public:
    void add(PickDetails details, PickSender sender)
    {
        std::lock_guard lock(m_mutex);
        // Ids start at 1 and only grow, so an id that was answered or pruned is never handed out
        // again.
        m_held.emplace(++m_last_id, Held {std::move(details), std::move(sender)});
    }

    // The list comes out in ascending id order because the map is ordered. Each entry holds a copy
    // of the details.
    std::vector<PendingPick> pending()
    {
        std::lock_guard lock(m_mutex);
        prune();
        std::vector<PendingPick> list;
        list.reserve(m_held.size());
        for (const auto& [id, held] : m_held) {
            list.push_back(PendingPick {id, held.details});
        }
        return list;
    }

    /// Removes and returns the sender of `id`; none when it does not wait (any more).
    std::optional<PickSender> take(std::uint64_t id)
    {
        std::lock_guard lock(m_mutex);
        prune();
        auto found = m_held.find(id);
        if (found == m_held.end()) {
            return std::nullopt;
        }
        // The sender is moved out before the erase so it outlives the entry.
        PickSender sender = std::move(found->second.sender);
        m_held.erase(found);
        return sender;
    }

private:
    // Callers must hold m_mutex.
    void prune()
    {
        std::erase_if(m_held, [](const auto& entry) { return entry.second.sender.abandoned(); });
    }

    std::mutex m_mutex;
    std::uint64_t m_last_id = 0;
    std::map<std::uint64_t, Held> m_held;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// Atomic because it is set on one thread and read by whichever thread sends a request.
std::atomic<AnswerMode> g_mode {AnswerMode::Dialog};

nlohmann::json filter_json(const FileFilter& filter)
{
    return nlohmann::json {{"label", filter.label()}, {"globs", filter.globs()}};
}

} // namespace

void set_answer_mode(AnswerMode mode)
{
    g_mode.store(mode);
}

AnswerMode answer_mode()
{
    return g_mode.load();
}

std::vector<PendingPick> pending_picks()
{
    return registry().pending();
}

vorn::Result<void> answer_pick(std::uint64_t id, PickAnswer answer)
{
    // A relative path is rejected before the take, so the request keeps waiting. For example,
    // "out.txt" fails and "/tmp/out.txt" passes.
    if (const auto* picked = std::get_if<PickedPath>(&answer);
        picked != nullptr && !picked->path.is_absolute()) {
        return vorn::fail(fmt::format("the path \"{}\" is not absolute", picked->path.string()));
    }
    // An id that was pruned because its receiver was dropped fails here, the same as an unknown
    // id.
    auto sender = registry().take(id);
    if (!sender) {
        return vorn::fail(fmt::format("no save dialog {} is waiting", id));
    }
    sender->answer(std::move(answer));
    return {};
}

void answer_by_automation()
{
    set_answer_mode(AnswerMode::Automation);
    automation::register_command(
        "dialogs", [](const nlohmann::json&, automation::Host&) -> automation::Reply {
            return detail::dialogs_reply();
        });
    automation::register_command(
        "answer-dialog", [](const nlohmann::json& request, automation::Host&) -> automation::Reply {
            auto reply = detail::answer_dialog(request);
            if (!reply) {
                return automation::error_reply(reply.error(), request);
            }
            return *reply;
        });
}

namespace detail {

void hold_for_automation(PickDetails details, PickSender sender)
{
    registry().add(std::move(details), std::move(sender));
}

nlohmann::json dialogs_reply()
{
    auto list = nlohmann::json::array();
    for (const auto& pending : pending_picks()) {
        auto filters = nlohmann::json::array();
        for (const auto& filter : pending.details.filters) {
            filters.push_back(filter_json(filter));
        }
        list.push_back(nlohmann::json {{"id", pending.id}, {"kind", "save"}, {"title", pending.details.title},
            {"accept_label", pending.details.accept_label},
            {"suggested_name", pending.details.suggested_name}, {"filters", std::move(filters)}});
    }
    return nlohmann::json {{"dialogs", std::move(list)}};
}

vorn::Result<nlohmann::json> answer_dialog(const nlohmann::json& request)
{
    // Counts the answer keys. For example, {"path": "/a", "cancel": true} gives 2 and is rejected.
    const int given = static_cast<int>(request.contains("path"))
        + static_cast<int>(request.contains("cancel")) + static_cast<int>(request.contains("error"));
    if (given != 1) {
        return vorn::fail("give exactly one of \"path\", \"cancel\" or \"error\"");
    }
    // This default already serves the "cancel" branch, which only validates its key.
    PickAnswer answer = PickCancelled {};
    if (request.contains("path")) {
        if (!request.at("path").is_string() || request.at("path").get_ref<const std::string&>().empty()) {
            return vorn::fail("\"path\" must be a non-empty string");
        }
        answer = PickedPath {std::filesystem::path(request.at("path").get<std::string>())};
    } else if (request.contains("cancel")) {
        // Only JSON true is accepted; false or "yes" fails.
        if (request.at("cancel") != true) {
            return vorn::fail("\"cancel\" must be true");
        }
    } else {
        if (!request.at("error").is_string()) {
            return vorn::fail("\"error\" must be a string");
        }
        answer = PickFailed {request.at("error").get<std::string>()};
    }

    std::uint64_t id = 0;
    if (request.contains("id")) {
        // nlohmann stores non-negative integer literals as unsigned, so 3 passes while -3 and 3.0
        // fail. An id of 0 passes here and then fails in answer_pick, because no request has that
        // id.
        if (!request.at("id").is_number_unsigned()) {
            return vorn::fail("\"id\" must be a positive whole number");
        }
        id = request.at("id").get<std::uint64_t>();
    } else {
        // Listing and taking lock separately. A request dropped in between makes answer_pick
        // report that it is not waiting.
        const auto pending = pending_picks();
        if (pending.empty()) {
            return vorn::fail("no save dialog is waiting");
        }
        if (pending.size() > 1) {
            return vorn::fail(fmt::format("{} save dialogs are waiting: give \"id\"", pending.size()));
        }
        id = pending.front().id;
    }
    auto answered = answer_pick(id, std::move(answer));
    if (!answered) {
        return vorn::pass_error(answered);
    }
    return nlohmann::json {{"id", id}};
}

} // namespace detail

} // namespace vorn_ui::portal
