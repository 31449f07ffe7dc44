#pragma once

// The save dialog through the desktop portal's file chooser (org.freedesktop.portal.FileChooser)
// on the session bus.

#include <optional>
#include <string>

#include "channel.h"
#include "vorn_ui/portal.h"

namespace vorn_ui::portal::detail {

/// The portal's answer, or why it could not be asked.
struct PortalOutcome {
    /// Set when the portal took the request: its answer, or PickGone when the portal went away (or
    /// the receiver was dropped) before answering.
    std::optional<PickPoll> result;
    /// When `result` is empty: why the portal is not usable (no bus, no service), for a later error.
    std::string unavailable_reason;
};

/// Asks the file chooser on the bus at `bus_address` (never empty) for a file to save, and waits for
/// its Response on a main context of this thread. Returns no result, so that the caller can try
/// another chooser, when the bus cannot be reached or the call fails.
PortalOutcome run_portal_save(const PickDetails& details, const std::string& bus_address, PickSender& sender);

/// The request object path the portal uses for `token` on the connection with `unique_name`.
std::string portal_request_path(std::string_view unique_name, std::string_view token);

} // namespace vorn_ui::portal::detail
