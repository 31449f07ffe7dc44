/*
 * A modal command palette works through stages. It searches actions and provider results, groups
 * them into rows, and resolves the chosen result to an action. That action may ask for a value, or
 * for confirmation when destructive, before the InvocationRunner starts it. The palette then
 * follows the invocation until it can show an outcome message. The stage decides which text input
 * has the keyboard, which buttons exist, how keys are handled and what the accessibility tree
 * shows. `update` is meant to run each frame: it takes requests to open an action, searches again
 * when the query or a provider's generation changes, and polls a running invocation.
 */
#include "vorn_ui/command_palette.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "invocations.h"
#include "vorn_search/search.h"

namespace vorn_ui {

namespace {

// Sent as the origin of every invocation the palette starts.
constexpr const char* origin_name = "palette";
// Rows the selection moves on Page Up and Page Down.
constexpr std::size_t page_rows = 6;

// Only spaces and tabs count, and empty text is blank, so a blank query is never searched.
bool is_blank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char ch) { return ch == ' ' || ch == '\t'; });
}

} // namespace

namespace detail {

// Merges two sources. Matching actions from the application's own resources and from each provider
// are sorted by score and cut to `action_room`; `runner.search` then fills the rest of `limit`. A
// source that throws adds an error string instead of ending the search. With limit 10, room is 5:
// if 7 actions match, the best 5 stay and the search is asked for 5.
SearchAnswer palette_search(InvocationRunner& runner, std::string_view query, std::size_t limit)
{
    SearchAnswer answer;
    if (limit == 0 || is_blank(query)) {
        return answer;
    }
    // Actions first, named by their labels; they never take more than half the list, so that the
    // things found stay in view.
    const std::size_t action_room = std::max<std::size_t>(1, limit / 2);
    std::vector<SearchHit> actions;
    try {
        const std::vector<vorn_actions::ActionResource> own = runner.root().resources(runner.document());
        for (SearchResult& result : match_actions(query, own, action_room)) {
            // The application's own actions carry no provider and an empty provider name.
            actions.push_back(SearchHit {nullptr, std::string(), std::move(result)});
        }
    } catch (const std::exception& error) {
        answer.errors.push_back(fmt::format("Listing the application's actions failed: {}", error.what()));
    }
    // Null providers are skipped; each provider may return up to `action_room` actions, so the
    // list can be longer than that until the cut below.
    for (const auto& provider : runner.root().search_providers()) {
        if (!provider) {
            continue;
        }
        // Declared outside the try so the error can name the provider whenever `name()` itself
        // succeeded.
        std::string name;
        try {
            name = provider->name();
            for (SearchResult& result : provider->actions(query, action_room)) {
                actions.push_back(SearchHit {provider, name, std::move(result)});
            }
        } catch (const std::exception& error) {
            answer.errors.push_back(fmt::format(
                "Listing the actions of {} failed: {}", name.empty() ? "a provider" : name, error.what()));
        }
    }
    // Best first; equal scores keep the order above (the application's own resources first).
    std::stable_sort(actions.begin(), actions.end(),
        [](const SearchHit& a, const SearchHit& b) { return a.result.score > b.result.score; });
    if (actions.size() > action_room) {
        actions.resize(action_room);
    }
    // `action_room` never exceeds `limit` once limit is at least 1, so this subtraction cannot
    // wrap.
    SearchAnswer found = runner.search(query, limit - actions.size());
    answer.hits = std::move(actions);
    for (SearchHit& hit : found.hits) {
        answer.hits.push_back(std::move(hit));
    }
    for (std::string& error : found.errors) {
        answer.errors.push_back(std::move(error));
    }
    return answer;
}

} // namespace detail

// Both inputs carry fixed ids, which `perform_semantic_action` matches against.
CommandPalette::CommandPalette(detail::InvocationRunner& runner)
    : m_runner(runner)
    , m_query(TextInput::local().with_id(query_id).with_label("Search actions").with_font_size(15.0))
    , m_value(TextInput::local().with_id(value_id).with_font_size(13.5))
{ }

CommandPalette::~CommandPalette() = default;

// Reopening while an invocation this palette started is still running goes back to the Running
// view, with query and results left as they were; the reset revision makes the record be compared
// afresh. Otherwise everything is reset, and searching the empty query leaves no results.
void CommandPalette::open()
{
    if (m_invocation) {
        if (const auto* record = m_runner.find(*m_invocation);
            record != nullptr && record->state == detail::InvocationState::Running) {
            m_stage = Stage::Running;
            m_followed_revision = 0;
            return;
        }
    }
    m_stage = Stage::Results;
    m_query.set_text("");
    m_query.set_focused(true);
    m_value.set_focused(false);
    m_chosen.reset();
    m_spec.reset();
    m_address.reset();
    m_actions.clear();
    m_message.clear();
    m_message_code.clear();
    search();
}

// Query, results and invocation are kept, so `open` can come back to an invocation that is still
// running.
void CommandPalette::close()
{
    m_stage = Stage::Closed;
    m_query.set_focused(false);
    m_value.set_focused(false);
    m_hovered.reset();
    m_hovered_button.clear();
}

// Searches at once instead of waiting for `update` to notice the new revision.
void CommandPalette::set_query(std::string_view query)
{
    m_query.set_text(query);
    search();
}

// Folds the providers, in order, into key = key·1000003 + (generation + 1), using 0 for a provider
// without stats or whose stats throw. Generations 4 and 0 give (5)·1000003 + 1 = 5000016. Without
// a non-null provider the key is empty. Unsigned arithmetic wraps instead of overflowing.
std::optional<std::uint64_t> CommandPalette::catalog_generations() const
{
    // One number that changes whenever any provider's contents change.
    std::optional<std::uint64_t> key;
    for (const auto& provider : m_runner.root().search_providers()) {
        if (!provider) {
            continue;
        }
        std::optional<SearchStats> stats;
        try {
            stats = provider->stats();
        } catch (const std::exception&) {
            stats.reset();
        }
        const std::uint64_t generation = stats ? stats->generation + 1 : 0;
        key = key.value_or(0) * 1000003u + generation;
    }
    return key;
}

// The revision and key are recorded before searching, so `update` searches again only when one of
// them moves. Selection, hover and scroll start over.
void CommandPalette::search()
{
    m_searched_revision = m_query.revision();
    m_searched_generations = catalog_generations();
    m_items.clear();
    m_rows.clear();
    m_search_errors.clear();
    m_selected.reset();
    m_hovered.reset();
    m_scroll = 0.0;
    const std::string& query = m_query.text();
    if (is_blank(query)) {
        return;
    }
    // `results_per_provider` is passed as the limit for the whole merged answer.
    detail::SearchAnswer answer = detail::palette_search(m_runner, query, results_per_provider);
    m_search_errors = std::move(answer.errors);
    // A result's group is the one it names, else its provider's name; groups in the order they first
    // appear ("Actions" first), hits in the order given.
    std::vector<std::string> hit_groups;
    // `hit_groups[i]` is the group of `answer.hits[i]`.
    hit_groups.reserve(answer.hits.size());
    std::vector<std::string> groups;
    for (const auto& hit : answer.hits) {
        hit_groups.push_back(hit.result.group.empty() ? hit.provider_name : hit.result.group);
        if (std::find(groups.begin(), groups.end(), hit_groups.back()) == groups.end()) {
            groups.push_back(hit_groups.back());
        }
    }
    // Each group is a header row followed by its items, with tops in list coordinates. Groups A
    // with two hits and B with one give a header at 0, items at 26 and 70, a header at 114 and an
    // item at 140, for a height of 184.
    constexpr double header_height = 26.0;
    constexpr double item_height = 44.0;
    double top = 0.0;
    for (const std::string& group : groups) {
        m_rows.push_back(RowSpot {true, group, 0, top, header_height});
        top += header_height;
        // Each group scans all the hits, which keeps the hits in their given order inside every
        // group.
        for (std::size_t i = 0; i < answer.hits.size(); ++i) {
            if (hit_groups[i] != group) {
                continue;
            }
            // The item count before the push is the index of the item added just below, linking
            // row to item.
            m_rows.push_back(RowSpot {false, {}, m_items.size(), top, item_height});
            top += item_height;
            // Each hit belongs to exactly one group, so each result is moved out only once.
            m_items.push_back(Item {answer.hits[i].provider, group, std::move(answer.hits[i].result), 0});
        }
    }
    // How many actions each found thing offers; an action listed for its label is one action.
    for (Item& item : m_items) {
        // Other results take the action count of the resource they point at, and 0 when there is
        // no address or the resource is not found; a count above 1 offers Expand in the
        // accessibility tree.
        if (item.result.group == actions_group) {
            item.action_count = 1;
            continue;
        }
        if (const auto address = item.result.action_address()) {
            if (const auto resource
                = m_runner.root().find_resource(m_runner.document(), address->resource_id)) {
                item.action_count = resource->actions.size();
            }
        }
    }
    // The first item is selected so Enter acts right away.
    if (!m_items.empty()) {
        m_selected = 0;
    }
}

// An index out of range clears the selection instead of clamping it.
void CommandPalette::select(std::optional<std::size_t> index)
{
    if (index && *index >= m_items.size()) {
        index.reset();
    }
    m_selected = index;
    keep_selection_visible();
}

// Returns true for any valid index, even when resolving fails and an error message is shown
// instead; `m_chosen` supplies the heading.
bool CommandPalette::choose(std::size_t index)
{
    if (index >= m_items.size()) {
        return false;
    }
    m_selected = index;
    const Item& item = m_items[index];
    m_chosen = Chosen {item.provider, item.result};
    m_spec.reset();
    m_address.reset();
    auto resolved = m_runner.resolve_target(item.result.target, item.provider.get());
    if (!resolved) {
        show_message(resolved.error().message, true, resolved.error().code);
        return true;
    }
    enter_action(std::move(resolved->address), std::move(resolved->spec));
    return true;
}

// An unavailable action shows its reason as an error. An action with a parameter goes to the Value
// stage with its suggested text, and the keyboard goes to the input while button 1 (Run) is
// focused. Any other action runs at once, which may still stop at Confirm.
void CommandPalette::enter_action(vorn_actions::ActionAddress address, vorn_actions::ActionSpec spec)
{
    m_address = std::move(address);
    m_spec = std::move(spec);
    if (const auto& reason = m_spec->unavailability()) {
        show_message(reason->message, true, reason->code);
        return;
    }
    m_query.set_focused(false);
    if (const auto& parameter = m_spec->parameter()) {
        m_stage = Stage::Value;
        m_value.set_text(parameter->suggested_text);
        m_value.set_focused(true);
        m_focused_button = 1;
        return;
    }
    run();
}

// Works only for a result with an action address whose resource is found and has actions;
// otherwise it returns false and changes nothing. It preselects the action the result points at,
// keeping the last match, or else the first action.
bool CommandPalette::show_actions(std::size_t index)
{
    if (index >= m_items.size()) {
        return false;
    }
    const Item& item = m_items[index];
    const auto address = item.result.action_address();
    if (!address) {
        return false;
    }
    auto resource = m_runner.root().find_resource(m_runner.document(), address->resource_id);
    if (!resource || resource->actions.empty()) {
        return false;
    }
    m_selected = index;
    m_chosen = Chosen {item.provider, item.result};
    m_spec.reset();
    m_address.reset();
    m_actions_resource = resource->id;
    // `choose_action` addresses these specs by `m_actions_resource` together with each spec's id.
    m_actions = std::move(resource->actions);
    m_action_selected = 0;
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        if (m_actions[i].id() == address->action_id) {
            m_action_selected = i;
        }
    }
    m_hovered_action.reset();
    m_stage = Stage::Actions;
    m_query.set_focused(false);
    m_focused_button = 1;
    return true;
}

// An index out of range is ignored, so Down on the last action stays there.
void CommandPalette::select_action(std::size_t index)
{
    if (index < m_actions.size()) {
        m_action_selected = index;
    }
}

// Only acts in the Actions stage; `enter_action` takes the spec by value, so the entry in
// `m_actions` stays as it is.
bool CommandPalette::choose_action(std::size_t index)
{
    if (m_stage != Stage::Actions || index >= m_actions.size()) {
        return false;
    }
    m_action_selected = index;
    const vorn_actions::ActionSpec& spec = m_actions[index];
    enter_action(vorn_actions::ActionAddress {m_actions_resource, spec.id()}, spec);
    return true;
}

// Opens the palette straight on one action; requests taken in `update` come here.
void CommandPalette::open_action(const vorn_actions::ActionAddress& address)
{
    open();
    if (m_stage != Stage::Results) {
        // An invocation the palette started still runs: it is shown instead.
        return;
    }
    // The heading names the resource the action belongs to.
    SearchResult context;
    // When the resource is not found, the heading stays empty.
    if (auto resource = m_runner.root().find_resource(m_runner.document(), address.resource_id)) {
        context.title = resource->title;
    }
    m_chosen = Chosen {nullptr, std::move(context)};
    auto resolved = m_runner.resolve(address);
    if (!resolved) {
        show_message(resolved.error().message, true, resolved.error().code);
        return;
    }
    enter_action(std::move(resolved->address), std::move(resolved->spec));
}

// A destructive action stops at Confirm the first time; `run` called again from Confirm (the Run
// button or Enter) starts it. Button 0, Cancel, gets the keyboard there.
void CommandPalette::run()
{
    if (!m_spec || !m_address) {
        return;
    }
    if (m_spec->is_destructive() && m_stage != Stage::Confirm) {
        m_stage = Stage::Confirm;
        m_value.set_focused(false);
        // The safe answer has the keyboard first.
        m_focused_button = 0;
        return;
    }
    start_invocation();
}

// Needs `m_spec` and `m_address`, which `run` checks. A value is sent only for a spec with a
// parameter.
void CommandPalette::start_invocation()
{
    detail::InvocationRequest request;
    if (m_spec->parameter()) {
        request.value = m_value.text();
    }
    request.confirmed = true; // destructive specs reach here only through the confirmation
    request.origin = origin_name;
    m_value.set_focused(false);
    auto started = m_runner.start(detail::ResolvedAction {*m_address, *m_spec}, request);
    if (!started) {
        show_message(started.error().message, true, started.error().code);
        return;
    }
    m_invocation = started->id;
    m_followed_revision = 0;
    m_cancel_answer.clear();
    m_running_since = -1.0;
    m_stage = Stage::Running;
    m_focused_button = 1;
    // Follows at once, so an invocation that already ended shows its outcome without waiting for
    // the next `update`.
    follow_invocation();
}

// Reads the runner's record and acts only when its revision differs from the last one seen.
// Running leaves the stage alone; Succeeded either closes the palette or shows a message, and
// Cancelled and Failed show messages with fallback texts built from the label.
void CommandPalette::follow_invocation()
{
    if (m_stage != Stage::Running || !m_invocation) {
        return;
    }
    const detail::InvocationRecord* record = m_runner.find(*m_invocation);
    // A record that can no longer be found ends in an error message.
    if (record == nullptr) {
        show_message("The invocation is no longer known", true);
        return;
    }
    if (record->revision == m_followed_revision) {
        return;
    }
    m_followed_revision = record->revision;
    // A cancel message stays shown until the record brings a new one.
    if (record->cancel_message) {
        m_cancel_answer = *record->cancel_message;
    }
    switch (record->state) {
    case detail::InvocationState::Running:
        return;
    case detail::InvocationState::Succeeded:
        if (record->changes_view) {
            // The work changed what the window shows: get out of the way.
            close();
            return;
        }
        show_message(
            record->message.empty() ? fmt::format("{} completed", record->label) : record->message, false);
        return;
    case detail::InvocationState::Cancelled:
        show_message(record->message.empty() ? std::string("Cancelled") : record->message, false);
        return;
    case detail::InvocationState::Failed:
        show_message(record->message.empty() ? fmt::format("{} failed", record->label) : record->message,
            true, record->code);
        return;
    }
}

// A refusal from the runner, or the answer it gives, becomes the text shown; the follow afterwards
// picks up any change of state right away.
void CommandPalette::cancel_running()
{
    if (m_stage != Stage::Running || !m_invocation) {
        return;
    }
    auto answer = m_runner.cancel(*m_invocation);
    if (!answer) {
        m_cancel_answer = answer.error().message;
    } else if (answer->cancel_message) {
        m_cancel_answer = *answer->cancel_message;
    }
    follow_invocation();
}

// Every outcome ends here; button 1 of the Message stage (Close) gets the keyboard.
void CommandPalette::show_message(std::string text, bool is_error, std::string code)
{
    m_stage = Stage::Message;
    m_message = std::move(text);
    m_message_code = std::move(code);
    m_message_is_error = is_error;
    m_query.set_focused(false);
    m_value.set_focused(false);
    m_focused_button = 1;
}

// Query and results stay as they were, so the list is shown again unchanged; `m_chosen` is left
// and replaced by the next choice.
void CommandPalette::back_to_results()
{
    m_stage = Stage::Results;
    m_actions.clear();
    m_hovered_action.reset();
    m_value.set_focused(false);
    m_query.set_focused(true);
    m_spec.reset();
    m_address.reset();
    m_message.clear();
    m_message_code.clear();
    m_hovered_button.clear();
}

// The return value tells whether anything shown changed and a redraw is needed. A request is taken
// on every call, even while closed; when `palette_allowed` is false it is not acted on.
bool CommandPalette::update()
{
    // A key of the application that asks for an action's value here (Control+S: the name to save the
    // query under).
    if (auto request = m_runner.root().take_palette_request()) {
        if (m_runner.root().palette_allowed()) {
            open_action(*request);
            return true;
        }
    }
    switch (m_stage) {
    case Stage::Closed:
        return false;
    case Stage::Results:
        // After searching again, the previous selection index is kept when still in range, so a
        // provider refresh does not throw the selection back to the top; the index is kept, not
        // the item.
        if (m_query.revision() != m_searched_revision || catalog_generations() != m_searched_generations) {
            const auto selected = m_selected;
            search();
            if (selected && *selected < m_items.size()) {
                m_selected = selected;
            }
            return true;
        }
        return false;
    // A redraw is needed when the stage changed or a new revision was read.
    case Stage::Running: {
        const Stage before = m_stage;
        const std::uint64_t seen = m_followed_revision;
        follow_invocation();
        return m_stage != before || m_followed_revision != seen;
    }
    default:
        return false;
    }
}

// Index 0 is the left button; `m_focused_button` and `m_button_rects` index into this same list,
// so its order matters.
std::vector<CommandPalette::ButtonSpot> CommandPalette::buttons() const
{
    switch (m_stage) {
    case Stage::Actions:
        return {ButtonSpot {back_id, "Back", false}, ButtonSpot {run_id, "Run", true}};
    case Stage::Value:
    case Stage::Confirm:
        return {ButtonSpot {back_id, "Cancel", false}, ButtonSpot {run_id, "Run", true}};
    case Stage::Running:
        return {ButtonSpot {hide_id, "Hide", false}, ButtonSpot {cancel_id, "Cancel", false}};
    case Stage::Message:
        return {ButtonSpot {back_id, "Back", false}, ButtonSpot {close_id, "Close", true}};
    default:
        return {};
    }
}

// Each id acts only in the stages that show it, so a stale id from a click or an accessibility
// request does nothing.
void CommandPalette::press_button(const std::string& id)
{
    if (id == run_id && m_stage == Stage::Actions) {
        choose_action(m_action_selected);
    } else if (id == run_id && (m_stage == Stage::Value || m_stage == Stage::Confirm)) {
        run();
    } else if (id == back_id
        && (m_stage == Stage::Actions || m_stage == Stage::Value || m_stage == Stage::Confirm
            || m_stage == Stage::Message)) {
        back_to_results();
    } else if (id == cancel_id && m_stage == Stage::Running) {
        cancel_running();
    } else if ((id == hide_id && m_stage == Stage::Running)
        || (id == close_id && m_stage == Stage::Message)) {
        close();
    }
}

// Only Results and Value have an input holding the keyboard; in other stages typed text is
// dropped.
TextInput* CommandPalette::focused_input()
{
    if (m_stage == Stage::Results) {
        return &m_query;
    }
    if (m_stage == Stage::Value) {
        return &m_value;
    }
    return nullptr;
}

const TextInput* CommandPalette::focused_input() const
{
    // The cast only shares the lookup; the same members are returned.
    return const_cast<CommandPalette*>(this)->focused_input();
}

// The command modifier with K, and neither Shift nor Alt, toggles the palette before the open
// check, so it also opens a closed palette. While open, every event is handled and asks for a
// redraw, keeping the palette modal.
EventResult CommandPalette::handle_event(const Event& event, EventContext& ctx)
{
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        if (key->is_character("k") && key->modifiers.command() && !key->modifiers.shift
            && !key->modifiers.alt) {
            if (is_open()) {
                close();
            } else {
                open();
            }
            ctx.redraw_requested = true;
            return EventResult::Handled;
        }
    }
    if (!is_open()) {
        return EventResult::Ignored;
    }
    ctx.redraw_requested = true;
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        return handle_key(*key, ctx);
    }
    // Events with a position, and pointer leaves, go to pointer handling.
    if (event_position(event) || std::holds_alternative<PointerLeaveEvent>(event)) {
        return handle_pointer(event, ctx);
    }
    // Typed text and compositions go to the input that has the keyboard.
    if (TextInput* input = focused_input()) {
        input->handle_event(event, ctx);
        // Typing into the query searches again immediately.
        if (input == &m_query && m_query.revision() != m_searched_revision) {
            search();
        }
    }
    return EventResult::Handled;
}

EventResult CommandPalette::handle_key(const KeyEvent& key, EventContext& ctx)
{
    switch (m_stage) {
    case Stage::Results:
        return handle_results_key(key, ctx);
    case Stage::Actions:
        return handle_actions_key(key);
    case Stage::Value:
        return handle_value_key(key, ctx);
    case Stage::Confirm:
    case Stage::Message:
        return handle_buttons_key(key);
    case Stage::Running:
        return handle_running_key(key);
    case Stage::Closed:
        break;
    }
    return EventResult::Ignored;
}

// Up at 0 stays at 0, and with nothing selected Up and Down pick the first item. PageDown from 3
// with 20 items goes to 9, and with 5 items to 4; PageUp from 7 goes to 1, and from 6 or less to
// 0. Other keys edit the query.
EventResult CommandPalette::handle_results_key(const KeyEvent& key, EventContext& ctx)
{
    switch (key.key) {
    case Key::Escape:
        close();
        return EventResult::Handled;
    case Key::Up:
        if (!m_items.empty()) {
            select(m_selected && *m_selected > 0 ? *m_selected - 1 : 0);
        }
        return EventResult::Handled;
    case Key::Down:
        if (!m_items.empty()) {
            select(m_selected ? std::min(*m_selected + 1, m_items.size() - 1) : 0);
        }
        return EventResult::Handled;
    case Key::PageUp:
        if (!m_items.empty()) {
            select(m_selected && *m_selected > page_rows ? *m_selected - page_rows : 0);
        }
        return EventResult::Handled;
    case Key::PageDown:
        if (!m_items.empty()) {
            select(std::min(m_selected.value_or(0) + page_rows, m_items.size() - 1));
        }
        return EventResult::Handled;
    case Key::Enter:
        if (m_selected) {
            choose(*m_selected);
        }
        return EventResult::Handled;
    case Key::Tab:
        // Tab lists every action of the selected result.
        if (m_selected && !key.modifiers.shift) {
            show_actions(*m_selected);
        }
        return EventResult::Handled;
    default:
        m_query.handle_event(Event {key}, ctx);
        if (m_query.revision() != m_searched_revision) {
            search();
        }
        return EventResult::Handled;
    }
}

// Every key is consumed, including unlisted ones. Up at 0 stays, and Down past the end is ignored
// by `select_action`.
EventResult CommandPalette::handle_actions_key(const KeyEvent& key)
{
    switch (key.key) {
    case Key::Escape:
    case Key::Tab:
    case Key::Left:
        back_to_results();
        return EventResult::Handled;
    case Key::Up:
        select_action(m_action_selected > 0 ? m_action_selected - 1 : 0);
        return EventResult::Handled;
    case Key::Down:
        select_action(m_action_selected + 1);
        return EventResult::Handled;
    case Key::Home:
        select_action(0);
        return EventResult::Handled;
    case Key::End:
        select_action(m_actions.empty() ? 0 : m_actions.size() - 1);
        return EventResult::Handled;
    case Key::Enter:
        choose_action(m_action_selected);
        return EventResult::Handled;
    default:
        return EventResult::Handled;
    }
}

// Escape closes the whole palette here; Tab, Up and Down are consumed so that they never reach the
// value input.
EventResult CommandPalette::handle_value_key(const KeyEvent& key, EventContext& ctx)
{
    switch (key.key) {
    case Key::Escape:
        close();
        return EventResult::Handled;
    case Key::Enter:
        run();
        return EventResult::Handled;
    case Key::Tab:
    case Key::Up:
    case Key::Down:
        return EventResult::Handled;
    default:
        m_value.handle_event(Event {key}, ctx);
        return EventResult::Handled;
    }
}

// Tab moves forward and Shift+Tab adds count − 1, which is one step back: with two buttons and
// focus 0, Shift+Tab gives (0 + 1) % 2 = 1. Enter or Space presses the focused button.
EventResult CommandPalette::handle_buttons_key(const KeyEvent& key)
{
    const auto button_count = buttons().size();
    switch (key.key) {
    case Key::Escape:
        close();
        return EventResult::Handled;
    case Key::Left:
        m_focused_button = 0;
        return EventResult::Handled;
    case Key::Right:
        m_focused_button = button_count > 0 ? button_count - 1 : 0;
        return EventResult::Handled;
    case Key::Tab:
        if (button_count > 0) {
            m_focused_button
                = (m_focused_button + (key.modifiers.shift ? button_count - 1 : 1)) % button_count;
        }
        return EventResult::Handled;
    case Key::Enter:
        if (m_focused_button < button_count) {
            press_button(buttons()[m_focused_button].id);
        }
        return EventResult::Handled;
    case Key::Character:
        if (key.character == " " && m_focused_button < button_count) {
            press_button(buttons()[m_focused_button].id);
        }
        return EventResult::Handled;
    default:
        return EventResult::Handled;
    }
}

// Escape asks the running invocation to cancel rather than closing; the Hide button closes the
// palette.
EventResult CommandPalette::handle_running_key(const KeyEvent& key)
{
    if (key.key == Key::Escape) {
        cancel_running();
    }
    return EventResult::Handled;
}

// A press outside the dialog closes it, even while an invocation runs. Inside, button rectangles
// are tested first; in Results, a press on a row's actions mark lists its actions and a press
// elsewhere on the row chooses it.
EventResult CommandPalette::handle_pointer(const Event& event, EventContext& ctx)
{
    const auto position = event_position(event);
    if (const auto* press = std::get_if<PointerPressEvent>(&event)) {
        if (!m_dialog.contains(press->position)) {
            // A press outside dismisses the palette and goes no further.
            close();
            return EventResult::Handled;
        }
        if (press->button != PointerButton::Primary) {
            return EventResult::Handled;
        }
        for (std::size_t i = 0; i < m_button_rects.size() && i < buttons().size(); ++i) {
            if (m_button_rects[i].contains(press->position)) {
                press_button(buttons()[i].id);
                return EventResult::Handled;
            }
        }
        if (m_stage == Stage::Actions) {
            if (const auto index = action_row_at(press->position)) {
                choose_action(*index);
            }
            return EventResult::Handled;
        }
        if (m_stage == Stage::Results) {
            if (const auto index = item_at(press->position)) {
                if (actions_mark_rect(*index).contains(press->position)) {
                    show_actions(*index);
                } else {
                    choose(*index);
                }
                return EventResult::Handled;
            }
            if (m_query_box.contains(press->position)) {
                m_query.set_focused(true);
                m_query.handle_event(event, ctx);
            }
        } else if (m_stage == Stage::Value && m_value_box.contains(press->position)) {
            m_value.set_focused(true);
            m_value.handle_event(event, ctx);
        }
        return EventResult::Handled;
    }
    if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
        if (m_stage == Stage::Results && m_list.contains(wheel->position)) {
            // A line-based wheel step moves 44, one item row; the scroll is clamped between 0 and
            // content height minus visible height, so 300 of content in a 200 list allows 100.
            const double step = wheel->unit == WheelUnit::Lines ? wheel->dy * 44.0 : wheel->dy;
            const double most = std::max(0.0, list_content_height() - m_list.height());
            m_scroll = std::clamp(m_scroll - step, 0.0, most);
        }
        return EventResult::Handled;
    }
    if (std::holds_alternative<PointerLeaveEvent>(event)) {
        m_hovered.reset();
        m_hovered_button.clear();
        return EventResult::Handled;
    }
    // Moves and releases: hover, and drags inside the inputs.
    if (position) {
        // Hover is worked out again on every move; the hovered button matches `m_button_rects`
        // against the current stage's buttons.
        m_hovered = m_stage == Stage::Results ? item_at(*position) : std::nullopt;
        m_hovered_action = m_stage == Stage::Actions ? action_row_at(*position) : std::nullopt;
        m_hovered_button.clear();
        const auto spots = buttons();
        for (std::size_t i = 0; i < m_button_rects.size() && i < spots.size(); ++i) {
            if (m_button_rects[i].contains(*position)) {
                m_hovered_button = spots[i].id;
            }
        }
        if (TextInput* input = focused_input()) {
            input->handle_event(event, ctx);
        }
    }
    return EventResult::Handled;
}

// The focused input's own shape, such as a text cursor, takes precedence over the pointer shape.
std::optional<CursorShape> CommandPalette::cursor_shape(Point position) const
{
    if (!is_open()) {
        return std::nullopt;
    }
    if (const TextInput* input = focused_input()) {
        if (auto shape = input->cursor_shape(position)) {
            return shape;
        }
    }
    if (item_at(position) || action_row_at(position) || !m_hovered_button.empty()) {
        return CursorShape::Pointer;
    }
    return CursorShape::Default;
}

std::optional<Rect> CommandPalette::ime_cursor_rect() const
{
    const TextInput* input = focused_input();
    return input != nullptr ? input->ime_cursor_rect() : std::nullopt;
}

bool CommandPalette::has_text_focus() const
{
    const TextInput* input = focused_input();
    return input != nullptr && input->has_text_focus();
}

bool CommandPalette::drag_in_progress() const
{
    const TextInput* input = focused_input();
    return input != nullptr && input->drag_in_progress();
}

std::optional<TextInputKind> CommandPalette::text_input_kind() const
{
    const TextInput* input = focused_input();
    return input != nullptr ? input->text_input_kind() : std::nullopt;
}

// Empty when nothing is chosen.
std::string CommandPalette::chosen_title() const
{
    if (!m_chosen) {
        return {};
    }
    // An action listed for its label is titled with that label; what it acts on is its subtitle.
    const SearchResult& result = m_chosen->result;
    if (result.group == actions_group) {
        return result.subtitle.value_or(std::string());
    }
    return result.title;
}

// The row ids built here (prefix plus index) and the button ids are the ones
// `perform_semantic_action` reads back.
std::optional<a11y::AccessNode> CommandPalette::accessibility() const
{
    if (!is_open()) {
        return std::nullopt;
    }
    auto dialog = a11y::AccessNode::make(a11y::Role::Dialog, dialog_id, "Command palette");
    dialog.bounds = m_dialog;
    std::vector<a11y::AccessNode> children;
    if (m_stage == Stage::Results) {
        if (auto query = m_query.accessibility()) {
            children.push_back(std::move(*query));
        }
        auto list = a11y::AccessNode::make(a11y::Role::List, results_id, "Results");
        list.bounds = m_list;
        std::vector<a11y::AccessNode> rows;
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            const Item& item = m_items[i];
            auto row = a11y::AccessNode::make(
                a11y::Role::ListItem, fmt::format("{}{}", result_prefix, i), item.result.title);
            row.description = item.result.subtitle ? fmt::format("{} · {}", *item.result.subtitle, item.group)
                                                   : item.group;
            if (!item.result.shortcut.empty()) {
                row.description = fmt::format("{} · {}", row.description, item.result.shortcut);
            }
            row.bounds = item_rect(i);
            row.selected = m_selected == i;
            row.actions = {a11y::ActionKind::Default, a11y::ActionKind::Select};
            if (item.action_count > 1) {
                // Expand lists the result's actions, as Tab does.
                row.actions.push_back(a11y::ActionKind::Expand);
                row.expanded = false;
            }
            rows.push_back(std::move(row));
        }
        children.push_back(std::move(list).with_children(std::move(rows)));
    } else {
        // Outside Results the heading reads "Actions", else the spec's label, else nothing, as
        // after a failed resolve.
        const std::string title = m_stage == Stage::Actions ? std::string("Actions")
            : m_spec                                        ? m_spec->label()
                                                            : std::string();
        auto heading = a11y::AccessNode::make(a11y::Role::Label, "vorn.palette.title", title);
        heading.description = chosen_title();
        children.push_back(std::move(heading));
    }
    if (m_stage == Stage::Actions) {
        auto list = a11y::AccessNode::make(a11y::Role::List, actions_id, "Actions");
        list.bounds = m_actions_list;
        std::vector<a11y::AccessNode> rows;
        for (std::size_t i = 0; i < m_actions.size(); ++i) {
            const vorn_actions::ActionSpec& spec = m_actions[i];
            auto row = a11y::AccessNode::make(
                a11y::Role::ListItem, fmt::format("{}{}", action_prefix, i), spec.label());
            row.value = spec.shortcut();
            if (const auto& reason = spec.unavailability()) {
                row.description = reason->message;
            }
            row.bounds = action_row_rect(i);
            row.selected = m_action_selected == i;
            row.actions = {a11y::ActionKind::Default, a11y::ActionKind::Select};
            rows.push_back(std::move(row));
        }
        children.push_back(std::move(list).with_children(std::move(rows)));
    }
    if (m_stage == Stage::Value) {
        if (auto value = m_value.accessibility()) {
            value->label = m_spec && m_spec->parameter() ? m_spec->parameter()->label : std::string("Value");
            children.push_back(std::move(*value));
        }
    }
    if (m_stage == Stage::Confirm || m_stage == Stage::Running || m_stage == Stage::Message) {
        auto status = a11y::AccessNode::make(a11y::Role::Status, status_id, {});
        if (m_stage == Stage::Confirm) {
            status.label = "This action can change or remove data. Run it?";
        } else if (m_stage == Stage::Running) {
            status.label = "Running";
            status.value = m_cancel_answer;
        } else {
            status.label = m_message;
            status.description = m_message_code;
            status.value = m_message_is_error ? "error" : "done";
        }
        status.bounds = m_body;
        children.push_back(std::move(status));
    }
    const auto spots = buttons();
    for (std::size_t i = 0; i < spots.size(); ++i) {
        auto button = a11y::AccessNode::make(a11y::Role::Button, spots[i].id, spots[i].label);
        button.bounds = i < m_button_rects.size() ? m_button_rects[i] : Rect {};
        // No button is reported focused in Value, because the value input holds the keyboard.
        button.focused = m_focused_button == i && m_stage != Stage::Value;
        button.actions = {a11y::ActionKind::Default};
        children.push_back(std::move(button));
    }
    return std::move(dialog).with_children(std::move(children));
}

// Dispatches on id and stage; returns false when no target matches or the action does not apply in
// this stage.
bool CommandPalette::perform_semantic_action(const a11y::SemanticAction& action)
{
    if (!is_open()) {
        return false;
    }
    const std::string_view id = action.id;
    if (id == query_id && m_stage == Stage::Results) {
        if (!m_query.perform_semantic_action(action)) {
            return false;
        }
        if (m_query.revision() != m_searched_revision) {
            search();
        }
        return true;
    }
    if (id == value_id && m_stage == Stage::Value) {
        return m_value.perform_semantic_action(action);
    }
    if (id.starts_with(result_prefix) && m_stage == Stage::Results) {
        const std::string_view digits = id.substr(std::string_view(result_prefix).size());
        std::size_t index = 0;
        // Up to 6 digits only, so the parsed index stays below a million and cannot overflow; an
        // id ending in "12" addresses item 12.
        if (digits.empty() || digits.size() > 6
            || !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
            return false;
        }
        for (char ch : digits) {
            index = index * 10 + static_cast<std::size_t>(ch - '0');
        }
        if (index >= m_items.size()) {
            return false;
        }
        if (action.kind == a11y::ActionKind::Select) {
            select(index);
            return true;
        }
        if (action.kind == a11y::ActionKind::Expand) {
            return show_actions(index);
        }
        // Default chooses the row; any other kind returns false.
        return action.kind == a11y::ActionKind::Default && choose(index);
    }
    if (id.starts_with(action_prefix) && m_stage == Stage::Actions) {
        const std::string_view digits = id.substr(std::string_view(action_prefix).size());
        if (digits.empty() || digits.size() > 4
            || !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
            return false;
        }
        std::size_t index = 0;
        for (char ch : digits) {
            index = index * 10 + static_cast<std::size_t>(ch - '0');
        }
        if (index >= m_actions.size()) {
            return false;
        }
        if (action.kind == a11y::ActionKind::Select) {
            select_action(index);
            return true;
        }
        return action.kind == a11y::ActionKind::Default && choose_action(index);
    }
    // The remaining ids are buttons, which take only Default.
    if (action.kind != a11y::ActionKind::Default) {
        return false;
    }
    for (const ButtonSpot& spot : buttons()) {
        if (spot.id == id) {
            press_button(spot.id);
            return true;
        }
    }
    return false;
}

} // namespace vorn_ui
