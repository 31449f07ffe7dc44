#pragma once

// The application descriptor the launcher receives, and the choice of the first application state
// from the launch flags and the window's initial width.

#include <memory>
#include <optional>

#include <vorn_ui/app.h>

#include "base/result_type.h"
#include "session/session.h"

namespace db_client {

/// The reverse-domain application identifier.
inline constexpr const char* app_identifier = "io.vorn.db-client";

/// The descriptor `main` hands to the launcher.
vorn_ui::AppDescriptor app_descriptor();

/// The initial-state builder: the first start-up flag present picks the state ("--empty", "--status",
/// "--connect", "--confirm", else the demonstration), then the sidebar opens when the window is at
/// least 820 px wide (1280 when the width is unknown). When the database worker cannot start, says so
/// on standard error and returns no root, which ends the launch with an error.
/// `started` is the demonstration's session when prepare_initial_state started it early.
vorn_ui::InitialState build_initial_state(
    const vorn_ui::LaunchArgs& args, std::optional<Result<Session>> started = {});

/// The plain constructor: the empty state with the sidebar in automatic mode; none when the worker
/// cannot start.
std::unique_ptr<vorn_ui::RootWidget> build_plain_state();

/// The set-up hook: registers "db_client.action" and sets the window title.
void set_up_app(vorn_ui::App& app);

} // namespace db_client
