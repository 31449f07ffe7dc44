/*
 * Constructs the root widget by moving the given workspace state into it.
 */
#include "app.h"

namespace db_client {

DbClientApp::DbClientApp(WorkspaceState state)
    : m_state(std::move(state))
{ }

DbClientApp::~DbClientApp() = default;

} // namespace db_client
