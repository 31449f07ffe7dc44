/*
 * Builds the launcher's application descriptor and the first root widget from the launch flags.
 * The descriptor's prepare hook starts the demonstration session early, unless the flags pick the
 * empty start, and parks it in a shared slot. The initial_state hook then takes the session out of
 * that slot and hands it to build_initial_state, so prepare has to run first for the early session
 * to be used. build_initial_state turns the flags into a startup mode and builds either the empty
 * or the demonstration workspace. It then sets the sidebar for the window width and wraps the
 * state in the application widget, or reports the failure and returns no root.
 */
#include "shell/app_launch.h"

#include <cstdio>
#include <string>

#include <vorn_doc/persist.h>

#include "document/actions.h"
#include "shell/app.h"
#include "state/demo_startup.h"

namespace db_client {

namespace {

// On failure, writes the error text to standard error and returns null. On success, moves the
// whole state into a new DbClientApp.
std::unique_ptr<vorn_ui::RootWidget> root_or_report(Result<WorkspaceState> state)
{
    if (!state) {
        std::fprintf(stderr, "db-client: cannot start the database worker: %s\n", state.error().c_str());
        return nullptr;
    }
    return std::make_unique<DbClientApp>(std::move(*state));
}

DemonstrationMode demonstration_mode(StartupMode mode)
{
    switch (mode) {
    case StartupMode::Status:
        return DemonstrationMode::Status;
    case StartupMode::Connect:
        return DemonstrationMode::Connect;
    case StartupMode::Confirm:
        return DemonstrationMode::Confirm;
    // Empty shares the default demonstration here, but build_initial_state never passes Empty,
    // because that mode builds the empty workspace instead.
    case StartupMode::Empty:
    case StartupMode::Default:
        break;
    }
    return DemonstrationMode::Default;
}

} // namespace

vorn_ui::InitialState build_initial_state(
    const vorn_ui::LaunchArgs& args, std::optional<Result<Session>> started)
{
    // The launcher's width when it has one, else 1280; apply_initial_sidebar uses it to decide
    // whether the sidebar starts open.
    const double width = args.initial_width() ? static_cast<double>(*args.initial_width()) : 1280.0;
    // startup_mode only asks whether each flag is present, and the lambda forwards each question
    // to args.has.
    const StartupMode mode = startup_mode([&](const char* flag) { return args.has(flag); });
    Result<WorkspaceState> state = mode == StartupMode::Empty
        ? WorkspaceState::create_empty()
        : build_demonstration_state(demonstration_mode(mode), read_environment, std::move(started));
    // The sidebar is set only on a built state; a failed one goes straight to root_or_report,
    // which reports it.
    if (state) {
        apply_initial_sidebar(*state, width);
    }
    vorn_ui::InitialState initial;
    initial.root = root_or_report(std::move(state));
    return initial;
}

std::unique_ptr<vorn_ui::RootWidget> build_plain_state()
{
    return root_or_report(WorkspaceState::create_empty());
}

void set_up_app(vorn_ui::App& app)
{
    // A failed registration is only reported: set-up carries on and the window title is still set.
    if (auto registered = register_db_action_kind(app.action_registry_mut()); !registered) {
        std::fprintf(stderr, "db-client: %s\n", registered.error().message().c_str());
    }
    app.set_window_title("Database Client");
}

vorn_ui::AppDescriptor app_descriptor()
{
    vorn_ui::AppDescriptor descriptor;
    descriptor.app_id = app_identifier;
    descriptor.flags = {"--empty", "--status", "--connect", "--confirm"};
    descriptor.flag_help = {
        {"--empty", "start with a blank workspace holding only the workspace's own connections"},
        {"--status", "start with the sample database and show its status message from the first frame"},
        {"--connect", "start with the sample database and the New connection dialog open"},
        {"--confirm", "start with the sample database and a DROP TABLE waiting for confirmation"},
    };
    descriptor.environment_help = {
        {"DB_CLIENT_TABLE", "select this table of the sample database at start"},
        {"DB_CLIENT_TAB", "open the \"data\" or \"structure\" tab at start"},
        {"DB_CLIENT_MODAL", "when set, open the New connection dialog at start"},
        {"DB_CLIENT_ERROR", "when set, start with a connection error in the status"},
        {"DB_CLIENT_CONFIRM", "when set, start with a DELETE waiting for confirmation"},
    };
    descriptor.name = "Database Client";
    descriptor.version = DB_CLIENT_VERSION;
    descriptor.description = "Database Client: collaborative database connections and SQL workspace";
    descriptor.plain_constructor = build_plain_state;
    // The demonstration's sample database is built and its query run by the worker while the launcher
    // opens the workspace and the window; the initial state then collects the session.
    auto early = std::make_shared<std::optional<Result<Session>>>();
    descriptor.prepare = [early](const vorn_ui::LaunchArgs& args) {
        if (startup_mode([&](const char* flag) { return args.has(flag); }) != StartupMode::Empty) {
            *early = start_demonstration_session();
        }
    };
    descriptor.initial_state = [early](const vorn_ui::LaunchArgs& args) {
        std::optional<Result<Session>> started = std::move(*early);
        // Moving out of the optional leaves it engaged with a moved-from value; the reset empties
        // it, so a later call receives no session.
        early->reset();
        return build_initial_state(args, std::move(started));
    };
    descriptor.setup = set_up_app;
    descriptor.default_window_size = [] { return vorn_ui::WindowSize {1280, 800}; };
    descriptor.settle_frames = [] { return 1; };
    descriptor.open_document
        = [](const std::filesystem::path& folder, vorn_ui::persist::OpenOptions options) {
              return vorn_ui::persist::open(folder, options);
          };
    descriptor.resizable = true;
    descriptor.start_fullscreen = false;
    descriptor.high_dpi = true;
    descriptor.allow_automation = true;
    return descriptor;
}

} // namespace db_client
