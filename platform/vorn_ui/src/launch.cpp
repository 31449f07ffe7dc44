/*
 * Parses the command line, answers --help and --version, then starts the application, with font
 * set-up and document opening each running on a thread of their own while the App, the root widget
 * and the window are made. FontSetup and DocumentOpening each wrap a SetUpThread, and their take()
 * methods join that thread and hand over the result, so the main thread blocks only where it first
 * needs the renderer or the document. Once everything is built, either run_screenshot drives
 * frames off-screen into a PNG, or run_window opens a real window and runs the event loop until it
 * stops. The exit status is 2 for a bad command line, 1 for any failure reported on stderr, and 0
 * otherwise.
 */
#include "vorn_ui/launch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <vorn_base/thread_name.h>

#include "atspi/bridge.h"
#include "automation_server.h"
#include "event_loop.h"
#include "folder_watch.h"
#include "font_configuration.h"
#include "vorn_actions/bound_dispatch.h"
#include "vorn_ui/clipboard.h"
#include "vorn_ui/portal.h"
#include "vorn_ui/text.h"
#include "window_backend.h"

namespace vorn_ui::launch {

namespace {

// Printed by --version when the descriptor gives no version of its own.
constexpr const char* toolkit_version = "vorn_ui 0.1.0";
// --screenshot gives a window that keeps animating this long before taking the picture anyway.
constexpr double screenshot_deadline_seconds = 4.0;

/// Draws frames without a window, for --screenshot.
class OffscreenBackend final : public detail::LoopBackend {
public:
    // Never produces events, so frame timing is left entirely to the loop; with no timeout it
    // returns at once, and with one it sleeps the whole timeout. present below keeps the frame in
    // the loop's canvas, where write_png reads it.
    std::vector<detail::BackendEvent> wait(std::optional<double> timeout_seconds) override
    {
        if (timeout_seconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(*timeout_seconds));
        }
        return {};
    }
    std::vector<detail::BackendEvent> poll() override { return {}; }
    void present(Canvas&) override { }
};

// Prints "program: message" to stderr; the %.*s precision is needed because neither string_view is
// null-terminated.
void report(std::string_view program, std::string_view message)
{
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
        static_cast<int>(message.size()), message.data());
}

// The descriptor's callback wins over everything. Otherwise a non-empty VORN_UI_THEME is looked up
// by name, and an unrecognised name is reported before falling back to the default. An empty
// variable counts as unset and gives no warning.
Theme choose_theme(const AppDescriptor& descriptor, std::string_view program)
{
    if (descriptor.theme) {
        return descriptor.theme();
    }
    if (const char* name = std::getenv("VORN_UI_THEME"); name != nullptr && *name != '\0') {
        if (auto theme = Theme::from_name(name)) {
            return *theme;
        }
        report(program, fmt::format("ignoring VORN_UI_THEME=\"{}\": expected \"dark\" or \"light\"", name));
    }
    return Theme::default_theme();
}

// Loads configuration files first, then individual font files, into fontconfig's current
// configuration. Each failure is reported and skipped, so one bad file never stops the launch.
void register_fonts(const AppDescriptor& descriptor, std::string_view program)
{
    for (const auto& file : descriptor.font_config_files) {
        if (FcConfigParseAndLoad(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue)
            == FcFalse) {
            report(program, fmt::format("cannot load font configuration {}", file.string()));
        }
    }
    for (const auto& file : descriptor.font_files) {
        if (FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(file.c_str()))
            == FcFalse) {
            report(program, fmt::format("cannot load font file {}", file.string()));
        }
    }
}

// A set-up step on a thread of its own, or on this thread when no thread can be started (the copy given
// to the thread is lost then, so `work` is copied, never moved). Joined on destruction.
class SetUpThread {
public:
    SetUpThread() = default;

    // std::thread's constructor throws std::system_error when no thread can be started; the work
    // then runs to completion right here, m_thread stays not joinable, and wait() returns at once.
    template <typename Work>
    explicit SetUpThread(const Work& work)
    {
        try {
            m_thread = std::thread(work);
        } catch (const std::system_error&) {
            work();
        }
    }

    SetUpThread(const SetUpThread&) = delete;
    SetUpThread& operator=(const SetUpThread&) = delete;

    ~SetUpThread() { wait(); }

    /// Returns once the step has ended.
    void wait()
    {
        // The joinable check makes wait() harmless to call repeatedly, on a default-constructed
        // object, or after the work ran inline; the destructor relies on this after an earlier
        // wait().
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    std::thread m_thread;
};

// Fontconfig's configuration, the application's font files and the text renderer (its font map and
// the families it picks), made on a thread of its own while the workspace, the window and the
// application's state are made; the window takes the renderer from it.
class FontSetup {
public:
    // m_thread is declared after m_text, so m_text is already constructed when the thread starts
    // and assigns it. The lambda holds descriptor by reference and program as a view, so both must
    // outlive the thread; run keeps them alive until it returns.
    FontSetup(const AppDescriptor& descriptor, std::string_view program)
        : m_thread([this, &descriptor, program] {
            vorn::name_this_thread("vorn-fonts");
            detail::set_up_font_configuration();
            register_fonts(descriptor, program);
            m_text = std::make_unique<TextRenderer>();
        })
    { }

    /// Waits for the set-up and hands over its text renderer.
    std::unique_ptr<TextRenderer> take()
    {
        // The join both waits for the work and makes its write to m_text visible to this thread. A
        // second take() returns null because the renderer was already moved out.
        m_thread.wait();
        return std::move(m_text);
    }

private:
    std::unique_ptr<TextRenderer> m_text;
    SetUpThread m_thread;
};

// Tries initial_state first, which may also set the window title and return the id to focus
// through initial_focus. If it gives no root, plain_constructor is tried. If neither yields a
// root, the launch fails.
vorn::Result<std::unique_ptr<RootWidget>> build_root(const AppDescriptor& descriptor, App& app,
    const LaunchArgs& args, std::optional<std::string>& initial_focus)
{
    std::unique_ptr<RootWidget> root;
    if (descriptor.initial_state) {
        InitialState state = descriptor.initial_state(args);
        root = std::move(state.root);
        if (state.window_title) {
            app.set_window_title(*state.window_title);
        }
        initial_focus = std::move(state.initial_focus);
    }
    if (!root && descriptor.plain_constructor) {
        root = descriptor.plain_constructor();
    }
    if (!root) {
        return vorn::fail("the application built no root widget");
    }
    return root;
}

// The workspace document, opened on a thread of its own while the window, the text renderer and the
// application's root are made (none of them reads it); the loop takes it before its first frame.
class DocumentOpening {
public:
    /// An application without a document.
    DocumentOpening() = default;

    // m_folder is declared and initialised before m_thread, so the thread reads a finished path.
    // This constructor calls descriptor.open_document unconditionally; run uses it only when that
    // callback is set.
    DocumentOpening(const AppDescriptor& descriptor, std::filesystem::path folder, std::string_view program)
        : m_folder(std::move(folder))
        , m_thread([this, &descriptor, program] {
            persist::OpenOptions options;
            // Warnings raised while opening are printed from the opening thread as they occur, not
            // held until take().
            options.on_warning = [program](std::string_view warning) { report(program, warning); };
            m_outcome.emplace(descriptor.open_document(m_folder, std::move(options)));
        })
    { }

    DocumentOpening(const DocumentOpening&) = delete;
    DocumentOpening& operator=(const DocumentOpening&) = delete;

    /// Waits for the opening: the document (null for an application without one, or after a failure
    /// already returned), or why it could not be opened. The activity journal records every typed action
    /// applied to the document from then on; automation reads it ("journal").
    vorn::Result<persist::PersistentDocument*> take()
    {
        m_thread.wait();
        // m_outcome is filled only by the thread and emptied here, so this branch runs at most
        // once. Later calls return the stored pointer straight away, or null if the first call
        // returned the failure.
        if (m_outcome) {
            auto outcome = std::move(*m_outcome);
            m_outcome.reset();
            if (!outcome) {
                return vorn::fail(
                    fmt::format("cannot open the workspace {}: {}", m_folder.string(), outcome.error()));
            }
            m_document = std::move(*outcome);
            // The journal binding lives in this object, so it keeps recording for as long as the
            // DocumentOpening lives; in run that is until run returns.
            m_journal.emplace(bound_dispatch::bind_journal(
                m_document->document(), std::make_shared<bound_dispatch::ActivityJournal>()));
        }
        return m_document.get();
    }

private:
    std::filesystem::path m_folder;
    // Empty before the thread fills it, and empty again once take() has consumed it.
    std::optional<vorn::Result<std::unique_ptr<persist::PersistentDocument>>> m_outcome;
    std::unique_ptr<persist::PersistentDocument> m_document;
    std::optional<bound_dispatch::JournalBinding> m_journal;
    // Last: started once the members it fills exist, and joined before they go.
    SetUpThread m_thread;
};

// Works in this order: the fonts are taken, the root is built at the requested width, the document
// is taken, and frames are rendered until the loop has nothing due or the deadline passes. The PNG
// is then written, on_shutdown runs even if writing failed, and only afterwards is a write error
// reported.
int run_screenshot(const AppDescriptor& descriptor, App& app, const LaunchOptions& options, WindowSize size,
    DocumentOpening& opening, FontSetup& fonts, std::string_view program)
{
    InProcessClipboard clipboard;
    const std::unique_ptr<TextRenderer> text_renderer = fonts.take();
    TextRenderer& text = *text_renderer;
    OffscreenBackend backend;
    std::optional<std::string> focus;
    // There is no window to measure, so the application sees the requested logical width.
    LaunchArgs args(options.app_flags, size.width);
    auto root = build_root(descriptor, app, args, focus);
    if (!root) {
        report(program, root.error());
        return 1;
    }
    auto document = opening.take();
    if (!document) {
        report(program, document.error());
        return 1;
    }
    detail::LoopConfig config;
    config.logical_size = Size {static_cast<double>(size.width), static_cast<double>(size.height)};
    // The environment's scale factor is used only for high-DPI applications; all others render at
    // 1.
    config.scale = descriptor.high_dpi ? detail::scale_from_environment() : 1.0;
    // Unless the descriptor asks for more, one settle frame is used.
    config.settle_frames = descriptor.settle_frames ? descriptor.settle_frames() : 1;
    detail::EventLoop loop(app, **root, backend, text, clipboard, choose_theme(descriptor, program), config);
    loop.set_document(*document, nullptr);
    if (focus) {
        // The focus named by initial_state is applied as a Focus semantic action before the first
        // frame.
        loop.perform(a11y::SemanticAction {*focus, a11y::ActionKind::Focus, std::nullopt}, std::nullopt);
    }
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The do-while renders at least one frame even when nothing is due. Waiting 16 ms between due
    // frames, an animation that never settles gets roughly 4.0 / 0.016 = 250 frames before the
    // deadline ends it.
    do {
        loop.render_frame();
        if (loop.stop_reason()) {
            report(program, *loop.stop_reason());
            return 1;
        }
        if (loop.frame_due()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    } while (loop.frame_due() && elapsed() < screenshot_deadline_seconds);
    // Writes whatever the canvas holds at this point, including the last frame of an animation cut
    // off by the deadline.
    auto written = loop.canvas()->write_png(options.screenshot->string());
    if (descriptor.on_shutdown) {
        descriptor.on_shutdown(app, **root);
    }
    if (!written) {
        report(program, written.error());
        return 1;
    }
    return 0;
}

// Opens the window first, because the root is built from the window's actual logical width, which
// can differ from the requested size. The window's waker is then installed on the app before the
// automation server, folder watch and accessibility bridge are started, since each of them takes
// app.waker().
int run_window(const AppDescriptor& descriptor, App& app, const LaunchOptions& options, WindowSize size,
    DocumentOpening& opening, FontSetup& fonts, std::string_view program)
{
    detail::WindowOptions window_options;
    // A title set in setup is used; otherwise the app id. A title from initial_state arrives
    // later, through app.set_window_title inside build_root.
    window_options.title = app.window_title().empty() ? descriptor.app_id : app.window_title();
    window_options.size = size;
    if (descriptor.minimum_window_size) {
        window_options.minimum = descriptor.minimum_window_size();
    }
    window_options.resizable = descriptor.resizable;
    window_options.fullscreen = descriptor.start_fullscreen;
    window_options.high_dpi = descriptor.high_dpi;
    auto window = detail::open_window(window_options);
    if (!window) {
        report(program, window.error());
        return 1;
    }
    app.set_waker((*window)->waker());

    std::unique_ptr<detail::AutomationServer> automation;
    if (options.automation) {
        auto server = detail::AutomationServer::listen(*options.automation, app.waker());
        if (!server) {
            report(program, server.error());
            return 1;
        }
        automation = std::move(*server);
        portal::answer_by_automation();
    }

    Clipboard& clipboard = (*window)->clipboard();
    const std::unique_ptr<TextRenderer> text_renderer = fonts.take();
    TextRenderer& text = *text_renderer;
    std::optional<std::string> focus;
    const Size logical = (*window)->logical_size();
    // Rounds the logical width to the nearest pixel, so a width of 1279.6 gives the application
    // 1280.
    LaunchArgs args(options.app_flags, static_cast<std::uint32_t>(std::lround(logical.width)));
    auto root = build_root(descriptor, app, args, focus);
    if (!root) {
        report(program, root.error());
        return 1;
    }
    auto opened = opening.take();
    if (!opened) {
        report(program, opened.error());
        return 1;
    }
    persist::PersistentDocument* document = *opened;
    std::unique_ptr<detail::FolderWatchPump> watch;
    // Only a real document has a folder to watch; without one the loop receives a null watch pump.
    if (document != nullptr) {
        watch = std::make_unique<detail::FolderWatchPump>(document->watch_fd(), app.waker());
    }
    int status = 0;
    {
        detail::LoopConfig config;
        config.logical_size = logical;
        config.scale = (*window)->scale();
        config.settle_frames = descriptor.settle_frames ? descriptor.settle_frames() : 1;
        detail::EventLoop loop(
            app, **root, **window, text, clipboard, choose_theme(descriptor, program), config);
        loop.set_document(document, watch.get());
        loop.set_automation(automation.get());
        // The desktop's accessibility bus, when one is running: screen readers read the tree there.
        std::unique_ptr<atspi::Bridge> accessibility;
        // choose_bus reads environment variables through the lambda; when it finds no bus, the
        // bridge stays null and the loop runs without one.
        if (auto bus = atspi::choose_bus([](const char* name) { return std::getenv(name); })) {
            accessibility = atspi::Bridge::start(*bus, app.waker());
        }
        loop.set_accessibility_bridge(accessibility.get());
        if (descriptor.close_requested) {
            loop.set_close_handler(descriptor.close_requested);
        }
        if (focus) {
            loop.perform(a11y::SemanticAction {*focus, a11y::ActionKind::Focus, std::nullopt}, std::nullopt);
        }
        // Blocks until the loop ends; a stop reason marks an abnormal end and gives status 1.
        loop.run();
        if (loop.stop_reason()) {
            report(program, *loop.stop_reason());
            status = 1;
        }
    }
    if (descriptor.on_shutdown) {
        descriptor.on_shutdown(app, **root);
    }
    // The root widget goes before the services it may still use (its worker may still wake the loop;
    // the waker is safe after the window is gone).
    root->reset();
    // The folder watch and automation server are released explicitly after the root; the window
    // and the remaining locals go at return, in reverse order of declaration.
    watch.reset();
    automation.reset();
    return status;
}

} // namespace

// Returns 2 for a command-line error, 0 after help or version output, and 1 when the workspace
// folder cannot be found or the launch fails. Font set-up starts only after help and version are
// handled, so those two exit without touching fontconfig.
int run(const AppDescriptor& descriptor, const std::vector<std::string>& args, std::string_view program)
{
    auto options = parse_command_line(descriptor, args);
    if (!options) {
        report(program, options.error());
        return 2;
    }
    if (options->help) {
        std::fputs(help_text(descriptor, program).c_str(), stdout);
        return 0;
    }
    if (options->version) {
        // With a name the output is "Name 1.0 (app.id)"; without one it is "app.id 1.0". The
        // toolkit's own version string is used when the descriptor gives no version.
        const char* version = descriptor.version ? descriptor.version->c_str() : toolkit_version;
        if (descriptor.name) {
            std::printf("%s %s (%s)\n", descriptor.name->c_str(), version, descriptor.app_id.c_str());
        } else {
            std::printf("%s %s\n", descriptor.app_id.c_str(), version);
        }
        return 0;
    }
    // The fonts first: the window waits for the text renderer sooner than for anything else.
    FontSetup fonts(descriptor, program);
    if (descriptor.prepare) {
        // prepare gets the application flags but no width, since no window exists yet; it runs
        // while the font thread works.
        descriptor.prepare(LaunchArgs(options->app_flags, std::nullopt));
    }

    App app;
    if (descriptor.setup) {
        descriptor.setup(app);
    }

    // opening is emplaced on both branches, so the dereferences of *opening further down always
    // find a value.
    std::optional<DocumentOpening> opening;
    if (descriptor.open_document) {
        std::filesystem::path folder;
        if (options->workspace) {
            folder = *options->workspace;
        } else {
            // Used only when --workspace is absent. If no default folder can be found the launch
            // ends with status 1, and FontSetup's destructor joins the font thread before run
            // returns.
            auto fallback = persist::default_workspace_folder();
            if (!fallback) {
                report(program,
                    fmt::format(
                        "cannot find a workspace folder: {} (use --workspace DIR)", fallback.error()));
                return 1;
            }
            folder = *fallback;
        }
        opening.emplace(descriptor, std::move(folder), program);
    } else {
        opening.emplace();
    }

    // --window-size wins; otherwise the descriptor's default is used only if both sides are
    // positive, so {0, 600} falls back to 1280x800.
    WindowSize size {1280, 800};
    if (options->window_size) {
        size = *options->window_size;
    } else if (descriptor.default_window_size) {
        const WindowSize wanted = descriptor.default_window_size();
        if (wanted.width > 0 && wanted.height > 0) {
            size = wanted;
        }
    }
    if (options->screenshot) {
        return run_screenshot(descriptor, app, *options, size, *opening, fonts, program);
    }
    return run_window(descriptor, app, *options, size, *opening, fonts, program);
}

// argv[0] is left out of the arguments. The program name is its final path component, so
// "/usr/bin/tool" gives "tool", and app_id is used when argv[0] is absent. The process exits with
// run's status, so this never returns.
void run_or_exit(const AppDescriptor& descriptor, int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    std::string program = argc > 0 && argv[0] != nullptr ? std::filesystem::path(argv[0]).filename().string()
                                                         : descriptor.app_id;
    const int status = run(descriptor, args, program);
    std::fflush(stdout);
    std::exit(status);
}

} // namespace vorn_ui::launch
