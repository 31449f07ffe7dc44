#pragma once

// The requests that wait for an automation client's answer, and the automation commands over them.

#include <nlohmann/json.hpp>

#include "channel.h"
#include <vorn_base/result.h>
#include "vorn_ui/portal.h"

namespace vorn_ui::portal::detail {

/// Keeps the request until an automation client answers it or its receiver is dropped.
void hold_for_automation(PickDetails details, PickSender sender);

/// The "dialogs" reply body: {"dialogs": [{id, kind, title, accept_label, suggested_name, filters}]}.
nlohmann::json dialogs_reply();

/// Runs "answer-dialog": answers the request named by "id" (or the only one waiting) with "path",
/// "cancel": true or "error": message. Returns the reply body {"id": N}, or what is wrong.
vorn::Result<nlohmann::json> answer_dialog(const nlohmann::json& request);

} // namespace vorn_ui::portal::detail
