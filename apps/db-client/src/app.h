#pragma once

// The root widget of the window: the workspace state, the widgets that draw it, and the hooks the
// framework asks each frame. Layout, drawing and input routing live beside it (app_layout, app_input);
// this file only ties them together.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vorn_ui/app.h>

#include "workspace_state.h"

namespace db_client {

/// The application's root widget.
class DbClientApp final : public vorn_ui::RootWidget {
public:
    explicit DbClientApp(WorkspaceState state);
    ~DbClientApp() override;

    WorkspaceState& state() { return m_state; }
    const WorkspaceState& state() const { return m_state; }

    // Widget
    std::string_view type_name() const override { return "DbClientApp"; }

private:
    WorkspaceState m_state;
};

} // namespace db_client
