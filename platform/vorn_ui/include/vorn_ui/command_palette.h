#pragma once

// The command palette: the framework's search surface, drawn over the whole window. Control+K opens
// it; typing lists the actions whose labels the query names (the root widget's own resources' and every
// search provider's, under "Actions") and then the results of every search provider, grouped by
// provider. Choosing one resolves it to its action spec; Tab on a result (or a press on its "actions"
// mark) lists every action of its resource, each of which can be chosen. A spec with a "value" parameter asks
// for the value (prefilled with its suggested text), an unavailable spec shows why, a destructive spec asks
// for confirmation; then the invocation runs through the window's invocation path and the palette shows its
// progress (with a Cancel button; Escape cancels too) until the outcome's message. While open the palette
// takes all keyboard input; Escape closes it and the window's own focus is as it was.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vorn_actions/invocation_id.h>

#include "vorn_search/search.h"
#include "vorn_ui/widget.h"
#include "vorn_ui/widgets/text_input.h"

namespace vorn_ui {

namespace detail {
class InvocationRunner;
struct SearchAnswer;

/// What the palette lists for `query`, in its order: the actions whose labels the query names (the
/// root widget's own resources' first, then each provider's; at most half of `limit`, best first),
/// then the providers' results up to `limit` in all. The automation "search" command answers with the
/// same list.
SearchAnswer palette_search(InvocationRunner& runner, std::string_view query, std::size_t limit);
} // namespace detail

/// The command palette of one window.
class CommandPalette final : public Widget {
public:
    /// What the palette shows.
    enum class Stage : std::uint8_t {
        Closed,
        /// The query and its results.
        Results,
        /// Every action of the chosen result's resource.
        Actions,
        /// The chosen action's "value" parameter.
        Value,
        /// Confirmation of a destructive action.
        Confirm,
        /// A running invocation with its progress.
        Running,
        /// A message: an unavailable action's reason, a refusal, or an invocation's outcome.
        Message,
    };

    /// One result row.
    struct Item {
        std::shared_ptr<SearchProvider> provider;
        std::string group;
        SearchResult result;
        /// How many actions the result's resource offers (Tab lists them when there are several).
        std::size_t action_count = 0;
    };

    /// Node ids of the palette's accessibility nodes.
    static constexpr const char* dialog_id = "vorn.palette";
    static constexpr const char* query_id = "vorn.palette.query";
    static constexpr const char* results_id = "vorn.palette.results";
    /// Result rows are "vorn.palette.result:" followed by their index.
    static constexpr const char* result_prefix = "vorn.palette.result:";
    static constexpr const char* value_id = "vorn.palette.value";
    static constexpr const char* run_id = "vorn.palette.run";
    static constexpr const char* back_id = "vorn.palette.back";
    static constexpr const char* cancel_id = "vorn.palette.cancel";
    static constexpr const char* hide_id = "vorn.palette.hide";
    static constexpr const char* close_id = "vorn.palette.close";
    static constexpr const char* status_id = "vorn.palette.status";
    /// The action list of the Actions stage; its rows are "vorn.palette.action:" and their index.
    static constexpr const char* actions_id = "vorn.palette.actions";
    static constexpr const char* action_prefix = "vorn.palette.action:";

    /// The most results asked of each provider.
    static constexpr std::size_t results_per_provider = 50;

    /// A closed palette that invokes through `runner`.
    explicit CommandPalette(detail::InvocationRunner& runner);
    ~CommandPalette() override;
    CommandPalette(const CommandPalette&) = delete;
    CommandPalette& operator=(const CommandPalette&) = delete;

    /// Opens the palette with an empty query, or showing the invocation it started last while that
    /// still runs.
    void open();
    /// Closes the palette; an invocation it started keeps running.
    void close();
    bool is_open() const { return m_stage != Stage::Closed; }
    Stage stage() const { return m_stage; }

    /// Replaces the query and searches again.
    void set_query(std::string_view query);
    const std::string& query() const { return m_query.text(); }
    const std::vector<Item>& items() const { return m_items; }
    std::optional<std::size_t> selected() const { return m_selected; }
    /// Chooses result `index`: resolves it and moves to the stage its spec asks for. False for an index
    /// out of range.
    bool choose(std::size_t index);
    /// Lists every action of result `index`'s resource (the Actions stage), its own action selected.
    /// False when the index is out of range or the resource offers no action.
    bool show_actions(std::size_t index);
    /// The actions listed in the Actions stage and the one selected.
    const std::vector<vorn_actions::ActionSpec>& actions() const { return m_actions; }
    std::size_t selected_action() const { return m_action_selected; }
    /// Chooses action `index` of the Actions stage, as `choose` does a result. False when out of range.
    bool choose_action(std::size_t index);
    /// Opens the palette at the action `address` names, as if it had been chosen from the results:
    /// asking for its value, confirming it, showing why it is unavailable, or running it. A message
    /// says so when the action is unknown.
    void open_action(const vorn_actions::ActionAddress& address);
    /// The value being entered for the chosen action.
    const std::string& value() const { return m_value.text(); }
    /// Runs the chosen action: confirms first when destructive, then invokes it.
    void run();
    /// Asks the running invocation to cancel.
    void cancel_running();
    /// The text of the message stage, or of the cancellation answer while running.
    const std::string& message() const { return m_message; }
    /// The answer to the last cancellation request while the invocation runs.
    const std::string& cancel_answer() const { return m_cancel_answer; }
    /// The failure code shown with the message, if any.
    const std::string& message_code() const { return m_message_code; }
    /// True when the message reports a failure or refusal.
    bool message_is_error() const { return m_message_is_error; }
    /// The invocation the palette started last, if any.
    const std::optional<vorn_actions::InvocationId>& invocation() const { return m_invocation; }

    /// Once per frame: follows the running invocation and searches again when a provider's contents
    /// changed. True when what the palette shows changed.
    bool update();
    /// Places the palette in the window's rectangle.
    void place(const Rect& window, LayoutContext& ctx);
    /// True while the palette needs frames without input (a running invocation's progress).
    bool needs_frame() const { return m_stage == Stage::Running; }

    // Widget
    std::string_view type_name() const override { return "CommandPalette"; }
    void draw(Scene& scene, PaintContext& ctx) override;
    /// While open, consumes every input event. When closed, consumes only Control+K (which opens it).
    EventResult handle_event(const Event& event, EventContext& ctx) override;
    std::optional<CursorShape> cursor_shape(Point position) const override;
    std::optional<Rect> ime_cursor_rect() const override;
    std::optional<a11y::AccessNode> accessibility() const override;
    bool perform_semantic_action(const a11y::SemanticAction& action) override;
    bool has_text_focus() const override;
    std::optional<TextInputKind> text_input_kind() const override;
    bool drag_in_progress() const override;

private:
    struct ButtonSpot {
        std::string id;
        std::string label;
        bool emphasised = false;
    };
    /// A row of the result list: a group header or an item, at `top` from the list's top.
    struct RowSpot {
        bool header = false;
        std::string label;
        std::size_t item = 0;
        double top = 0.0;
        double height = 0.0;
    };
    struct Chosen {
        std::shared_ptr<SearchProvider> provider;
        SearchResult result;
    };

    void search();
    void enter_action(vorn_actions::ActionAddress address, vorn_actions::ActionSpec spec);
    void select_action(std::size_t index);
    void show_message(std::string text, bool is_error, std::string code = {});
    void back_to_results();
    void start_invocation();
    void follow_invocation();
    void select(std::optional<std::size_t> index);
    void keep_selection_visible();
    void press_button(const std::string& id);
    std::vector<ButtonSpot> buttons() const;
    TextInput* focused_input();
    const TextInput* focused_input() const;
    EventResult handle_key(const KeyEvent& key, EventContext& ctx);
    // One key handler per stage: the query and its results, the value entry, the stages that offer
    // buttons (confirmation and outcome), and the running stage.
    EventResult handle_results_key(const KeyEvent& key, EventContext& ctx);
    EventResult handle_value_key(const KeyEvent& key, EventContext& ctx);
    EventResult handle_actions_key(const KeyEvent& key);
    EventResult handle_buttons_key(const KeyEvent& key);
    EventResult handle_running_key(const KeyEvent& key);
    EventResult handle_pointer(const Event& event, EventContext& ctx);
    std::optional<std::size_t> item_at(Point point) const;
    Rect item_rect(std::size_t index) const;
    /// The "actions" mark of a result with several actions; empty for the others.
    Rect actions_mark_rect(std::size_t index) const;
    std::optional<std::size_t> action_row_at(Point point) const;
    Rect action_row_rect(std::size_t index) const;
    double list_content_height() const;
    std::string chosen_title() const;
    std::optional<std::uint64_t> catalog_generations() const;

    // Layout, one step at a time: each takes the top edge and returns the bottom edge of what it placed.
    double place_results(double x0, double x1, double y);
    double place_stage_body(double x0, double x1, double y, LayoutContext& ctx);
    double place_buttons(double x1, double y, LayoutContext& ctx);
    // Drawing, one function per stage and part.
    void draw_results(Scene& scene, PaintContext& ctx);
    void draw_search_hint(Scene& scene, PaintContext& ctx) const;
    void draw_result_row(Scene& scene, PaintContext& ctx, const RowSpot& row, const Rect& rect) const;
    void draw_list_scrollbar(Scene& scene, PaintContext& ctx) const;
    void draw_chosen_heading(Scene& scene, PaintContext& ctx) const;
    void draw_actions_stage(Scene& scene, PaintContext& ctx) const;
    void draw_value_stage(Scene& scene, PaintContext& ctx, Point at, double text_width);
    void draw_running_stage(Scene& scene, PaintContext& ctx, Point at, double text_width);
    void draw_message_stage(Scene& scene, PaintContext& ctx, Point at, double text_width) const;
    void draw_buttons(Scene& scene, PaintContext& ctx) const;

    detail::InvocationRunner& m_runner;
    Stage m_stage = Stage::Closed;
    TextInput m_query;
    TextInput m_value;
    std::uint64_t m_searched_revision = 0;
    std::optional<std::uint64_t> m_searched_generations;
    std::vector<Item> m_items;
    std::vector<std::string> m_search_errors;
    std::optional<std::size_t> m_selected;
    std::optional<std::size_t> m_hovered;
    std::string m_hovered_button;
    double m_scroll = 0.0;
    std::vector<RowSpot> m_rows;
    std::optional<Chosen> m_chosen;
    std::optional<vorn_actions::ActionAddress> m_address;
    std::optional<vorn_actions::ActionSpec> m_spec;
    /// The Actions stage: the resource's id and actions, and the selected one.
    std::string m_actions_resource;
    std::vector<vorn_actions::ActionSpec> m_actions;
    std::size_t m_action_selected = 0;
    std::optional<std::size_t> m_hovered_action;
    std::size_t m_focused_button = 0;
    std::optional<vorn_actions::InvocationId> m_invocation;
    std::uint64_t m_followed_revision = 0;
    std::string m_message;
    std::string m_message_code;
    bool m_message_is_error = false;
    double m_message_height = 0.0;
    std::string m_cancel_answer;
    double m_running_since = -1.0;

    Rect m_window;
    Rect m_dialog;
    Rect m_query_box;
    Rect m_list;
    Rect m_body;
    Rect m_value_box;
    Rect m_actions_list;
    std::vector<Rect> m_button_rects;
    double m_line = 17.0;
};

} // namespace vorn_ui
