#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vorn_actions/context.h"
#include "vorn_actions/error.h"
#include "vorn_actions/transport.h"

namespace vorn_actions {

/// An application's side of dispatching: the context of a framework invocation in progress (so that the
/// document changes it causes carry it), the transport the application dispatches through, and the
/// bookkeeping of dispatch outcomes. Failures are logged through a warning sink, never shown.
class ActionHost {
public:
    /// Receives one warning line. The default writes to standard error.
    using WarningSink = std::function<void(std::string_view)>;

    ActionHost();

    /// Holds the context of an invocation that is in progress, replacing any earlier one.
    void set_context(ActionContext context);
    /// The held context, if any.
    const std::optional<ActionContext>& context() const { return m_context; }
    /// Takes the held context, leaving none.
    std::optional<ActionContext> take_context();

    /// The transport dispatches go through.
    ActionTransport& transport() { return m_transport; }

    /// Routes warnings somewhere else (tests, a log window). An empty sink restores the default.
    void set_warning_sink(WarningSink sink);
    /// Writes one warning line.
    void warn(std::string_view message) const;

    /// Notes a successful dispatch.
    void note_dispatched();
    /// Notes a failed dispatch and logs "action dispatch failed: <error> (kind <kind>)".
    void note_failed(const ActionError& error, std::string_view kind);

    std::uint64_t dispatched() const { return m_dispatched; }
    std::uint64_t failed() const { return m_failed; }
    /// The error of the last failed dispatch, if any.
    const std::optional<ActionError>& last_error() const { return m_last_error; }

private:
    std::optional<ActionContext> m_context;
    LocalTransport m_transport;
    WarningSink m_warning_sink;
    std::uint64_t m_dispatched = 0;
    std::uint64_t m_failed = 0;
    std::optional<ActionError> m_last_error;
};

} // namespace vorn_actions
