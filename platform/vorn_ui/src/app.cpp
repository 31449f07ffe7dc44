/*
 * Supplies the default behaviour of the app shell and of RootWidget, plus a flag lookup on
 * LaunchArgs. The root widget allows the palette but otherwise offers nothing: no palette request,
 * frame request, wake time, action context, search providers, resources, operation kinds or
 * automation state, and every invocation is reported as not handled. Paging and lookup by id are
 * both built on the single resources hook, so a widget that overrides only resources gets both for
 * free.
 */
#include "vorn_ui/app.h"

#include <algorithm>

namespace vorn_ui {

App::App() = default;

void App::set_window_title(std::string title)
{
    m_title = std::move(title);
}

bool LaunchArgs::has(std::string_view flag) const
{
    // Exact, case-sensitive comparison against every stored flag; a flag given twice answers the
    // same as once.
    return std::find(m_flags.begin(), m_flags.end(), flag) != m_flags.end();
}

void RootWidget::update(UpdateContext&) { }

bool RootWidget::palette_allowed() const
{
    return true;
}

std::optional<vorn_actions::ActionAddress> RootWidget::take_palette_request()
{
    return std::nullopt;
}

bool RootWidget::frame_requested()
{
    return false;
}

std::optional<double> RootWidget::wake_time(double) const
{
    return std::nullopt;
}

std::optional<vorn_actions::ActionContext> RootWidget::take_action_context()
{
    return std::nullopt;
}

std::vector<std::shared_ptr<SearchProvider>> RootWidget::search_providers()
{
    return {};
}

std::vector<vorn_actions::ActionResource> RootWidget::resources(doc::Document*)
{
    return {};
}

std::vector<vorn_actions::ActionResource> RootWidget::list_resources(
    doc::Document* document, std::uint64_t start, std::uint64_t page_size)
{
    // The whole list is rebuilt on each call and a window of it is moved out. A start past the end
    // or a page size of zero gives an empty page; for example 5 resources, start 3, page size 10
    // yields items 3 and 4.
    auto all = resources(document);
    std::vector<vorn_actions::ActionResource> page;
    for (std::uint64_t i = start; i < all.size() && page.size() < page_size; ++i) {
        page.push_back(std::move(all[static_cast<std::size_t>(i)]));
    }
    return page;
}

std::optional<vorn_actions::ActionResource> RootWidget::find_resource(
    doc::Document* document, std::string_view id)
{
    // Linear search over a fresh list; when ids repeat, the first match wins.
    for (auto& resource : resources(document)) {
        if (resource.id == id) {
            return std::move(resource);
        }
    }
    return std::nullopt;
}

std::vector<std::string> RootWidget::handled_operation_kinds() const
{
    return {};
}

vorn_actions::InvocationOutcome RootWidget::execute_invocation(
    const vorn_actions::InvocationId&, vorn_actions::InvocationMode, const vorn_actions::EncodedAction&)
{
    return vorn_actions::InvocationOutcome::not_handled();
}

vorn_actions::InvocationOutcome RootWidget::invocation_progress(const vorn_actions::InvocationId& id, bool)
{
    // Reports the given id as still pending, unlike execute_invocation, which reports not handled.
    return vorn_actions::InvocationOutcome::no_outcome_yet(id);
}

std::optional<nlohmann::json> RootWidget::automation_state() const
{
    return std::nullopt;
}

} // namespace vorn_ui
