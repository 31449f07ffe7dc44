#pragma once

// The demonstration start: the sample database connected and active with the sample query already run,
// two more connections listed, and the prepared situations that DB_CLIENT_TABLE, DB_CLIENT_TAB,
// DB_CLIENT_MODAL, DB_CLIENT_ERROR, DB_CLIENT_CONFIRM and the start-up flag add on top.

#include <functional>
#include <optional>
#include <string>

#include "base/result_type.h"
#include "state/workspace_state.h"

namespace db_client {

/// Which start-up flag chose the demonstration ("--status", "--connect", "--confirm", or none).
enum class DemonstrationMode { Default, Status, Connect, Confirm };

/// Reads one environment variable: its value when set and valid UTF-8, otherwise nothing.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

/// The process environment, ignoring values that are not valid UTF-8.
std::optional<std::string> read_environment(const char* name);

/// Starts the demonstration's session: the worker opens the sample database and runs the sample query
/// while the caller goes on (the program opens its workspace and window meanwhile). Fails only when the
/// worker cannot be started.
Result<Session> start_demonstration_session();

/// Builds the demonstration workspace on a session from start_demonstration_session, or on one it
/// starts itself when none is given. Waits for the worker before returning (this happens before the
/// first frame). A failing sample database or query does not stop start-up: it shows as the status.
/// Fails only when the worker cannot be started.
Result<WorkspaceState> build_demonstration_state(DemonstrationMode mode,
    const EnvironmentReader& environment = read_environment, std::optional<Result<Session>> started = {});

/// The first start-up flag present, tested in the order "--empty", "--status", "--connect", "--confirm".
enum class StartupMode { Empty, Status, Connect, Confirm, Default };
StartupMode startup_mode(const std::function<bool(const char* flag)>& has_flag);

/// The sidebar rule of the initial state: open (progress 1) from 820 px wide, otherwise closed.
void apply_initial_sidebar(WorkspaceState& state, double initial_width);

} // namespace db_client
