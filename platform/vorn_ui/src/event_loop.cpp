/*
 * Drives the UI as a loop of wait, handle, service, draw and complete steps. run() chooses between
 * blocking in the backend, pacing animation frames or polling, then passes each backend event to
 * handle(), which sends input through deliver() to the command palette or the root widget.
 * Automation requests and accessibility actions are serviced before drawing. render_frame()
 * refreshes the document, updates, lays out, draws the root and then the palette, presents and
 * commits. frame_due() reads m_dirty, m_root_wants_frame, the invocation runner and the
 * settle-frame count to decide whether a frame is drawn, and complete_pending() answers deferred
 * automation replies after each iteration.
 */
#include "event_loop.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "atspi/bridge.h"

namespace vorn_ui::detail {

namespace {

// The widget (deepest first) whose own accessibility subtree holds `id`, or null.
Widget* owner_of(Widget& widget, std::string_view id)
{
    // Children are searched before the widget itself, so the deepest match wins: if a panel and
    // its button both expose the id in their subtrees, the button is returned.
    for (Widget* child : widget.children()) {
        if (child != nullptr) {
            if (Widget* found = owner_of(*child, id)) {
                return found;
            }
        }
    }
    auto node = widget.accessibility();
    return node && node->find(id) != nullptr ? &widget : nullptr;
}

// Appends one {widget, text} object for each widget that offers a text review, parent before
// children, in child order.
void collect_reviews(const Widget& widget, nlohmann::json& out)
{
    if (auto text = widget.text_review()) {
        out.push_back(nlohmann::json {{"widget", std::string(widget.type_name())}, {"text", *text}});
    }
    for (const Widget* child : widget.child_widgets()) {
        if (child != nullptr) {
            collect_reviews(*child, out);
        }
    }
}

// Indent -1 gives compact output with no newlines, so each reply stays on one line.
std::string dump_line(const nlohmann::json& message)
{
    // Widget texts may hold invalid UTF-8; replace it rather than fail the reply.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

EventLoop::EventLoop(App& app, RootWidget& root, LoopBackend& backend, TextRenderer& text,
    Clipboard& clipboard, Theme theme, LoopConfig config)
    : m_app(app)
    , m_root(root)
    , m_backend(backend)
    , m_text(text)
    , m_clipboard(clipboard)
    , m_theme(std::move(theme))
    , m_config(config)
    , m_start(std::chrono::steady_clock::now())
    , m_invocations(root, app)
    , m_palette(m_invocations)
{
    // Clamped to at least 1 so that frame_due() asks for a first frame even when the config gives
    // 0 or less, since m_frames starts at 0.
    m_config.settle_frames = std::max(1, m_config.settle_frames);
    register_search_commands();
}

EventLoop::~EventLoop() = default;

void EventLoop::set_document(persist::PersistentDocument* document, DocumentWatch* watch)
{
    m_document = document;
    m_watch = watch;
    // The invocation runner gets the plain document, or null when the persistent one is cleared.
    m_invocations.set_document(document != nullptr ? &document->document() : nullptr);
}

void EventLoop::set_automation(AutomationServer* server)
{
    m_automation = server;
}

double EventLoop::now() const
{
    // Seconds since construction; every deadline, wake time and frame time in this loop uses this
    // clock.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

doc::Document* EventLoop::document()
{
    return m_document != nullptr ? &m_document->document() : nullptr;
}

bool EventLoop::frame_due() const
{
    // A pending StepFrames reply keeps frames coming until complete_pending() counts enough of
    // them. With settle_frames 3, frames 0, 1 and 2 are drawn even when nothing is dirty.
    const bool stepping = std::any_of(m_pending.begin(), m_pending.end(), [](const PendingReply& pending) {
        return std::holds_alternative<automation::StepFrames>(pending.wait);
    });
    // An invocation started between frames (by automation) is followed from the next frame on.
    return m_dirty || m_root_wants_frame || stepping || m_invocations.has_running()
        || m_frames < static_cast<std::uint64_t>(m_config.settle_frames);
}

void EventLoop::run()
{
    while (!m_quit) {
        std::vector<BackendEvent> events;
        if (!frame_due()) {
            // Idle: block until input or a wake-up. A pending settle needs no frames, only its deadline.
            std::optional<double> timeout;
            // Only settle replies can be pending here, because a StepFrames one makes frame_due()
            // true. The nearest deadline caps the wait, and a deadline already past gives 0, so
            // the wait returns at once.
            for (const PendingReply& pending : m_pending) {
                const double left = std::max(0.0, pending.deadline - now());
                timeout = timeout ? std::min(*timeout, left) : left;
            }
            // The root's own timed change (a tooltip's delay) wakes the loop once for one frame. It is
            // asked about the last frame drawn, so a change that fell due while that frame was being
            // drawn still gets its frame.
            const std::optional<double> wake = m_root.wake_time(m_last_frame_time);
            if (wake) {
                const double left = std::max(0.0, *wake - now());
                timeout = timeout ? std::min(*timeout, left) : left;
            }
            // A null timeout, meaning no pending reply and no root wake time, blocks with no
            // limit.
            events = m_backend.wait(timeout);
            // Marks dirty only when the wake time has really passed; an earlier return caused by
            // input is handled through the events.
            if (wake && now() >= *wake) {
                m_dirty = true;
            }
        } else if (m_root_wants_frame && !m_dirty && m_last_frame_time >= 0.0) {
            // Animating: pace frames, but take input as soon as it arrives.
            const double left = m_last_frame_time + m_config.frame_interval - now();
            // With the default 1/60 s interval and 5 ms since the last frame, this waits up to
            // about 11.7 ms; once the interval has passed it only polls.
            events = left > 0.0 ? m_backend.wait(left) : m_backend.poll();
        } else {
            // Dirty, settling or no frame drawn yet: take what is queued and draw straight away.
            events = m_backend.poll();
        }
        for (const BackendEvent& event : events) {
            handle(event);
        }
        // Automation and accessibility run after input and before drawing, so their effects appear
        // in this iteration's frame.
        service_automation();
        service_accessibility();
        if (m_quit) {
            break;
        }
        if (frame_due()) {
            render_frame();
        }
        // Runs after drawing, so step counts include this frame and a settle check sees the state
        // after it.
        complete_pending();
    }
}

void EventLoop::handle(const BackendEvent& event)
{
    if (const auto* input = std::get_if<Event>(&event)) {
        deliver(*input);
    } else if (const auto* resize = std::get_if<BackendResize>(&event)) {
        // The layout tree is rebuilt on the next frame for the new size and scale.
        m_config.logical_size = resize->logical;
        m_config.scale = resize->scale;
        m_tree_valid = false;
        m_dirty = true;
    } else if (std::holds_alternative<BackendQuit>(event)) {
        // With no handler the window closes; a handler that returns false keeps the loop running.
        if (!m_close_handler || m_close_handler(m_root)) {
            m_quit = true;
        }
    } else {
        // A wake-up: a worker reply, a document change or automation input. The update hook of the
        // next frame picks up whatever it was.
        m_dirty = true;
    }
}

void EventLoop::deliver(const Event& event)
{
    EventContext ctx {m_text, m_theme, m_clipboard, m_config.scale, now(), false};
    // The palette goes first: while open it takes every event, and Control+K opens it unless the
    // application shows a modal of its own.
    const bool palette_may_take = m_palette.is_open() || m_root.palette_allowed();
    // The event goes to the root only when the palette may not take it or does not report Handled,
    // so it never reaches both.
    const bool to_palette = palette_may_take && m_palette.handle_event(event, ctx) == EventResult::Handled;
    if (!to_palette) {
        m_root.handle_event(event, ctx);
    }
    if (auto position = event_position(event)) {
        m_pointer = position;
        // The cursor shape comes from whichever of the two received the event; no shape means
        // CursorShape::Default.
        const auto shape = to_palette ? m_palette.cursor_shape(*position) : m_root.cursor_shape(*position);
        m_backend.set_cursor(shape.value_or(CursorShape::Default));
    }
    // Every delivered event causes a redraw, whether or not it was handled.
    m_dirty = true;
}

void EventLoop::render_frame()
{
    const double frame_time = now();
    bool remote_change = false;
    if (m_document != nullptr) {
        // Ready remote changes are applied before the update hook, which learns through
        // remote_change whether the document changed.
        remote_change = m_document->refresh(persist::RefreshMode::ApplyReady).changed();
        if (m_watch != nullptr) {
            // Acknowledging after the refresh lets the watch look for the next change only once
            // this one has been taken in.
            m_watch->acknowledge();
        }
    }
    UpdateContext update {document(), m_text, m_theme, m_clipboard, m_app.waker(), frame_time, remote_change};
    m_root.update(update);

    LayoutContext layout {m_text, m_theme, m_config.scale};
    const bool changed = m_root.layout_changed();
    // A rebuild clears the whole tree; otherwise the cached tree is only recomputed against the
    // current window rect.
    if (!m_tree_valid || changed) {
        m_tree.clear();
        m_root_node = m_root.build_layout(m_tree, std::nullopt);
        m_tree_valid = true;
    }
    m_tree.compute(m_root_node, Rect::from_origin_size(Point {}, m_config.logical_size));
    m_root.apply_layout(m_tree, m_root_node, layout);

    // A canvas is created for the first frame and whenever size or scale changes. If creation
    // fails, the error becomes the stop reason and the loop quits without presenting.
    if (!m_canvas || m_canvas->logical_size() != m_config.logical_size
        || m_canvas->scale() != m_config.scale) {
        auto canvas = Canvas::create(m_config.logical_size, m_config.scale);
        if (!canvas) {
            m_failure = canvas.error();
            m_quit = true;
            return;
        }
        m_canvas.emplace(std::move(*canvas));
    }
    m_canvas->clear(m_theme.colors.window_ground);
    PaintContext paint {m_text, m_theme, m_config.scale, frame_time};
    m_root.draw(m_canvas->scene(), paint);
    if (m_palette.is_open() && !m_root.palette_allowed()) {
        // A modal of the application came up over an open palette (a reply, automation): the modal wins.
        m_palette.close();
    }
    // The palette is updated, placed over the full window and drawn after the root, so it lies on
    // top in the same scene.
    m_palette.update();
    m_palette.place(Rect::from_origin_size(Point {}, m_config.logical_size), layout);
    m_palette.draw(m_canvas->scene(), paint);
    m_backend.present(*m_canvas);

    // Tracked after present, so an invocation a control started during this frame is adopted and
    // polled at once.
    track_invocations();

    // Commits at most once per frame, and only when the root asks or the document holds
    // uncommitted changes.
    if (m_document != nullptr && (m_root.needs_commit() || m_document->document().has_pending_changes())) {
        m_document->commit();
    }
    ++m_frames;
    m_last_frame_time = frame_time;
    m_dirty = false;
    // Frames keep coming while the root asks, an invocation runs or the palette needs one; run()
    // paces these by frame_interval.
    m_root_wants_frame = m_root.frame_requested() || m_invocations.has_running() || m_palette.needs_frame();
    update_window_state();
    if (m_accessibility != nullptr && m_accessibility->active()) {
        // The bridge compares this tree with the last one on its own thread and announces the changes.
        m_accessibility->publish(tree(), m_config.scale);
    }
}

void EventLoop::service_accessibility()
{
    if (m_accessibility == nullptr) {
        return;
    }
    // Queued actions carry no target, so perform() resolves them by the action's own id.
    m_accessibility->service([this](const a11y::SemanticAction& action) { return perform(action, std::nullopt); });
}

void EventLoop::track_invocations()
{
    // At most one control invocation is adopted per frame.
    if (auto invocation = m_root.take_control_invocation()) {
        m_invocations.adopt(*invocation);
    }
    m_invocations.poll();
}

void EventLoop::update_window_state()
{
    m_backend.set_title(m_app.window_title());
    // While the palette is open, it alone sets capture and text input; the root's state is
    // ignored.
    if (m_palette.is_open()) {
        m_backend.set_capture(m_palette.drag_in_progress());
        std::optional<TextInputKind> kind
            = m_palette.has_text_focus() ? m_palette.text_input_kind() : std::nullopt;
        m_backend.set_text_input(kind, kind ? m_palette.ime_cursor_rect() : std::nullopt);
        return;
    }
    m_backend.set_capture(m_root.drag_in_progress());
    std::optional<TextInputKind> kind = m_root.has_text_focus() ? m_root.text_input_kind() : std::nullopt;
    m_backend.set_text_input(kind, kind ? m_root.ime_cursor_rect() : std::nullopt);
}

void EventLoop::service_automation()
{
    if (m_automation == nullptr) {
        return;
    }
    for (AutomationRequest& request : m_automation->take_requests()) {
        // dispatch_line either answers at once with a JSON body or defers with a StepFrames or
        // Settle wait.
        automation::Reply reply = automation::dispatch_line(request.line, *this);
        if (auto* body = std::get_if<nlohmann::json>(&reply)) {
            m_automation->send(request.client, dump_line(*body));
            continue;
        }
        PendingReply pending;
        pending.client = request.client;
        // Parsed without exceptions, so an unparsable line yields a discarded value instead of
        // throwing.
        pending.request = nlohmann::json::parse(request.line, nullptr, false);
        // complete_pending() subtracts start_frame from m_frames to count the frames drawn since
        // this request.
        pending.start_frame = m_frames;
        if (auto* step = std::get_if<automation::StepFrames>(&reply)) {
            pending.wait = *step;
            // A step reply gets a distant deadline of 600 seconds; its completion depends only on
            // the frame count.
            pending.deadline = now() + 600.0;
        } else {
            // A reply that is neither a JSON body nor StepFrames is taken to be Settle.
            const auto settle = std::get<automation::Settle>(reply);
            pending.wait = settle;
            pending.deadline = now() + settle.timeout_seconds;
        }
        m_pending.push_back(std::move(pending));
    }
}

void EventLoop::complete_pending()
{
    if (m_pending.empty()) {
        return;
    }
    const double t = now();
    // Removes each reply that has been answered. A StepFrames of 3 started at frame 10 completes
    // once m_frames reaches 13, with body {"frames": 3}.
    std::erase_if(m_pending, [&](PendingReply& pending) {
        const std::uint64_t drawn = m_frames - pending.start_frame;
        nlohmann::json body;
        if (const auto* step = std::get_if<automation::StepFrames>(&pending.wait)) {
            if (drawn < static_cast<std::uint64_t>(step->frames)) {
                return false;
            }
            body = nlohmann::json {{"frames", drawn}};
        } else {
            // Answered as soon as no frame is due, or at the deadline with settled false.
            const bool settled = !frame_due();
            if (!settled && t < pending.deadline) {
                return false;
            }
            body = nlohmann::json {{"settled", settled}, {"frames", drawn}};
        }
        // Without an automation server the reply is dropped, but it is still removed.
        if (m_automation != nullptr) {
            m_automation->send(
                pending.client, dump_line(automation::finish_reply(std::move(body), pending.request)));
        }
        return true;
    });
}

a11y::AccessNode EventLoop::tree()
{
    // The window node spans the full logical size; its children are the root's nodes, then the
    // open palette's node.
    a11y::AccessNode window = a11y::AccessNode::make(a11y::Role::Window, "vorn.window", m_app.window_title());
    window.bounds = Rect::from_origin_size(Point {}, m_config.logical_size);
    std::vector<a11y::AccessNode> nodes = collect_access_nodes(m_root);
    if (auto palette = m_palette.accessibility()) {
        nodes.push_back(std::move(*palette));
    }
    return std::move(window).with_children(std::move(nodes));
}

bool EventLoop::perform(const a11y::SemanticAction& action, const std::optional<std::string>& target)
{
    bool performed = false;
    // An open palette gets the first chance when its tree holds the target, or the action id when
    // there is no target.
    if (m_palette.is_open()) {
        const a11y::AccessNode palette = *m_palette.accessibility();
        if (palette.find(target.value_or(action.id)) != nullptr
            && m_palette.perform_semantic_action(action)) {
            m_dirty = true;
            return true;
        }
    }
    // With a target, the owning widget tries the semantic action, then a key action parsed from
    // the action id; the root is not tried afterwards.
    if (target) {
        if (Widget* widget = owner_of(m_root, *target)) {
            performed = widget->perform_semantic_action(action);
            if (!performed) {
                if (auto kind = a11y::parse_key_action_id(action.id)) {
                    performed = widget->perform_action(*kind, action.text);
                }
            }
        }
    } else if (Widget* widget = owner_of(m_root, action.id)) {
        // Without a target, the owner of the id tries the semantic action, then a direct action if
        // its own node has that id and supports the kind.
        performed = widget->perform_semantic_action(action);
        if (!performed) {
            auto node = widget->accessibility();
            if (node && node->id == action.id && node->supports(action.kind)) {
                performed = widget->perform_action(action.kind, action.text);
            }
        }
        // Skipped when the owner is the root, which has already tried.
        if (!performed && widget != &m_root) {
            performed = m_root.perform_semantic_action(action);
        }
    } else {
        // No widget owns the id, so the root alone decides.
        performed = m_root.perform_semantic_action(action);
    }
    if (performed) {
        m_dirty = true;
    }
    return performed;
}

vorn::Result<Size> EventLoop::screenshot(const std::filesystem::path& path)
{
    // Draws a fresh frame so the image shows the current state; the returned size is in pixels,
    // not logical units.
    render_frame();
    if (!m_canvas) {
        return vorn::fail("no frame could be drawn");
    }
    auto written = m_canvas->write_png(path.string());
    if (!written) {
        return vorn::pass_error(written);
    }
    return Size {static_cast<double>(m_canvas->pixel_width()), static_cast<double>(m_canvas->pixel_height())};
}

nlohmann::json EventLoop::text_reviews()
{
    // Starts as an empty array, so a tree with no reviews returns [] rather than null.
    nlohmann::json out = nlohmann::json::array();
    collect_reviews(m_root, out);
    return out;
}

} // namespace vorn_ui::detail
