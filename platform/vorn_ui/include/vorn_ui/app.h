#pragma once

// What an application hands the launcher and what the launcher hands back: the application
// descriptor, the launch arguments, the `App` of the set-up hook, and the root widget's hooks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <vorn_actions/address.h>
#include <vorn_actions/context.h>
#include <vorn_actions/encoded_action.h>
#include <vorn_actions/invocation.h>
#include <vorn_actions/invocation_id.h>
#include <vorn_actions/registry.h>
#include <vorn_actions/resource.h>

#include <vorn_base/result.h>
#include "vorn_doc/persist.h"
#include "vorn_ui/theme.h"
#include "vorn_ui/widget.h"

namespace vorn_ui {

class SearchProvider;

/// Wakes the event loop from any thread (a worker that produced a reply, a watch that saw a file
/// change). Cheap to copy; waking a loop that has ended does nothing.
class Waker {
public:
    Waker() = default;
    explicit Waker(std::function<void()> wake)
        : m_wake(std::move(wake))
    { }
    /// Makes the loop run one more iteration soon.
    void wake() const
    {
        if (m_wake) {
            m_wake();
        }
    }

private:
    std::function<void()> m_wake;
};

/// The framework side an application sees in its set-up hook.
class App {
public:
    App();
    /// Sets the window title (also the accessibility tree's window label).
    void set_window_title(std::string title);
    const std::string& window_title() const { return m_title; }
    /// The table of document action kinds and their decoders, to register the application's kinds.
    vorn_actions::ActionRegistry& action_registry_mut() { return m_registry; }
    const vorn_actions::ActionRegistry& action_registry() const { return m_registry; }
    /// Wakes the event loop from another thread.
    const Waker& waker() const { return m_waker; }
    void set_waker(Waker waker) { m_waker = std::move(waker); }

private:
    std::string m_title;
    vorn_actions::ActionRegistry m_registry;
    Waker m_waker;
};

/// The launch arguments as the application's builder sees them.
class LaunchArgs {
public:
    LaunchArgs() = default;
    LaunchArgs(std::vector<std::string> present_flags, std::optional<std::uint32_t> initial_width)
        : m_flags(std::move(present_flags))
        , m_initial_width(initial_width)
    { }
    /// True when `flag` (one of the application's recognised flags, e.g. "--empty") was given.
    bool has(std::string_view flag) const;
    /// The window's initial width in logical pixels, when the launcher knows it.
    std::optional<std::uint32_t> initial_width() const { return m_initial_width; }
    /// The application flags given, in command-line order, each once.
    const std::vector<std::string>& flags() const { return m_flags; }

private:
    std::vector<std::string> m_flags;
    std::optional<std::uint32_t> m_initial_width;
};

/// What the update hook receives once per frame.
struct UpdateContext {
    /// The workspace document; null when the application runs without one.
    doc::Document* document = nullptr;
    TextRenderer& text;
    const Theme& theme;
    Clipboard& clipboard;
    const Waker& waker;
    /// Monotonic seconds at the start of the frame.
    double now = 0.0;
    /// True when other processes' changes were merged into the document since the last frame.
    bool document_changed_remotely = false;
};

/// The root widget: a Widget that also answers the application hooks the loop asks each frame.
class RootWidget : public Widget {
public:
    /// Once per frame before layout: the application's own per-frame work.
    virtual void update(UpdateContext& ctx);

    /// Whether the loop must draw another frame without waiting for input (animations, outstanding
    /// work). When false the loop blocks until input or a wake-up. Default: false.
    virtual bool frame_requested();

    /// The monotonic time (seconds) at which something will change by itself without input, such as a
    /// tooltip whose delay ends; the idle loop wakes then (at once when that time has passed) and draws
    /// one frame. `now` is the time of the last frame drawn; none when nothing is due after it (the
    /// default).
    virtual std::optional<double> wake_time(double now) const;

    /// Takes the action context of a framework invocation in progress, leaving none.
    virtual std::optional<vorn_actions::ActionContext> take_action_context();

    /// The search providers the command surface queries. Default: none.
    virtual std::vector<std::shared_ptr<SearchProvider>> search_providers();

    /// The application's resources for automation and command surfaces.
    virtual std::vector<vorn_actions::ActionResource> resources(doc::Document* document);
    /// A page of resources from `start`, at most `page_size` long.
    virtual std::vector<vorn_actions::ActionResource> list_resources(
        doc::Document* document, std::uint64_t start, std::uint64_t page_size);
    /// The resource with `id`, if any.
    virtual std::optional<vorn_actions::ActionResource> find_resource(
        doc::Document* document, std::string_view id);

    /// The operation kinds `execute_invocation` handles.
    virtual std::vector<std::string> handled_operation_kinds() const;
    /// Executes an invocation; not handled by default.
    virtual vorn_actions::InvocationOutcome execute_invocation(const vorn_actions::InvocationId& id,
        vorn_actions::InvocationMode mode, const vorn_actions::EncodedAction& action);
    /// The progress of a tracked invocation, cancelling it first when `cancel` is set; no outcome by
    /// default.
    virtual vorn_actions::InvocationOutcome invocation_progress(
        const vorn_actions::InvocationId& id, bool cancel);

    /// The application's own state report for automation (`state`); none when it offers none.
    virtual std::optional<nlohmann::json> automation_state() const;

    /// Whether the command palette may open now. An application answers false while a modal of its
    /// own (a dialog that takes all input) is showing; Control+K then reaches the application instead.
    /// Default: true.
    virtual bool palette_allowed() const;

    /// Takes the action the application asks the command palette to open at, leaving none: a key of
    /// the application whose action asks for a value in the palette (a name to save under). The
    /// palette opens there as if the action had been chosen from its results. Default: none.
    virtual std::optional<vorn_actions::ActionAddress> take_palette_request();
};

/// A window size in logical pixels.
struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// One line of `--help` for an application flag.
struct FlagHelp {
    std::string flag;
    std::string text;
};

/// What the initial-state builder answers: the root widget, plus optional extras left absent by
/// applications that need none.
struct InitialState {
    std::unique_ptr<RootWidget> root;
    /// Overrides the window title set by the set-up hook.
    std::optional<std::string> window_title;
    /// The id of the accessibility node that gets focus first.
    std::optional<std::string> initial_focus;
};

/// Opens the workspace document in a folder (the framework's `persist::open`).
using DocumentOpener = std::function<persist::Result<std::unique_ptr<persist::PersistentDocument>>(
    const std::filesystem::path& folder, persist::OpenOptions options)>;

/// The application descriptor, in the order the launcher receives its entries.
struct AppDescriptor {
    /// Reverse-domain application identifier ("org.example.db-client"); --version prints it.
    std::string app_id;
    /// The application's own launch flags, e.g. "--empty"; each may be given on the command line.
    std::vector<std::string> flags;

    /// Help lines for the application's flags, listed by --help.
    std::vector<FlagHelp> flag_help;
    /// Environment variables the application reads, listed by --help.
    std::vector<FlagHelp> environment_help;
    /// Extra font files to make available (for bundled faces).
    std::vector<std::filesystem::path> font_files;
    /// Extra search paths for fontconfig configuration fragments.
    std::vector<std::filesystem::path> font_config_files;

    /// The program's name as people know it; --version prints it before the version, followed by the
    /// application identifier in parentheses. Without it --version names the program by its identifier.
    std::optional<std::string> name;
    /// The version string --version prints; the framework's own when absent.
    std::optional<std::string> version;
    /// A one-line description --help prints under the usage line.
    std::optional<std::string> description;

    /// Builds the root widget without launch arguments; used when no builder is given or the builder
    /// returns no root.
    std::function<std::unique_ptr<RootWidget>()> plain_constructor;
    /// Builds the root widget from the launch arguments.
    std::function<InitialState(const LaunchArgs&)> initial_state;
    /// Called once before the root widget is built: register action kinds, set the title.
    std::function<void(App&)> setup;
    /// Called once as soon as the command line is read and the font set-up has started (not for --help
    /// or --version), with the application's flags and no window width: starts work the initial state
    /// will need, which then runs while the fonts, the workspace document and the window are set up.
    /// initial_state collects it.
    std::function<void(const LaunchArgs&)> prepare;

    /// The theme to use; absent: VORN_UI_THEME ("dark" or "light") or the default theme.
    std::function<Theme()> theme;
    /// The smallest window size the window may be resized to.
    std::function<WindowSize()> minimum_window_size;
    /// Asked when the user closes the window; false keeps it open.
    std::function<bool(RootWidget&)> close_requested;
    /// Called after the loop ends, before the root widget is destroyed.
    std::function<void(App&, RootWidget&)> on_shutdown;

    /// The default window size (overridden by --window-size).
    std::function<WindowSize()> default_window_size;
    /// Frames drawn before --screenshot and automation "settle" may treat the window as settled,
    /// at least 1.
    std::function<int()> settle_frames;
    /// Opens the workspace document; absent: the application runs without one.
    DocumentOpener open_document;

    /// Whether the user may resize the window.
    bool resizable = true;
    /// Whether the window starts in full screen.
    bool start_fullscreen = false;
    /// Whether the window honours the display's scale factor.
    bool high_dpi = true;
    /// Whether --automation is accepted.
    bool allow_automation = true;
};

} // namespace vorn_ui
