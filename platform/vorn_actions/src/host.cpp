/*
 * Keeps per-host dispatch state: a context that can be taken once, counters of dispatched and
 * failed actions, the last error, and a warning sink that defaults to stderr.
 */
#include "vorn_actions/host.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

namespace vorn_actions {

namespace {

void write_to_stderr(std::string_view message)
{
    fmt::print(stderr, "warning: {}\n", message);
}

} // namespace

ActionHost::ActionHost()
    : m_warning_sink(write_to_stderr)
{ }

void ActionHost::set_context(ActionContext context)
{
    m_context = std::move(context);
}

std::optional<ActionContext> ActionHost::take_context()
{
    // Moving out of an optional leaves it engaged, so the reset is needed for a second take to
    // return nothing.
    auto taken = std::move(m_context);
    m_context.reset();
    return taken;
}

void ActionHost::set_warning_sink(WarningSink sink)
{
    // An empty sink falls back to stderr, so warn() always has something to call.
    m_warning_sink = sink ? std::move(sink) : WarningSink(write_to_stderr);
}

void ActionHost::warn(std::string_view message) const
{
    m_warning_sink(message);
}

void ActionHost::note_dispatched()
{
    ++m_dispatched;
}

void ActionHost::note_failed(const ActionError& error, std::string_view kind)
{
    ++m_failed;
    m_last_error = error;
    warn(fmt::format("action dispatch failed: {} (kind {})", error.message(), kind));
}

} // namespace vorn_actions
