#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include <tl/expected.hpp>
#include <vorn_base/result.h>

#include "vorn_actions/context.h"
#include "vorn_actions/encoded_action.h"
#include "vorn_actions/error.h"

namespace vorn_actions {

/// One action on its way to the document: the encoded action, the actor it is made under, and its
/// context. Views into the dispatcher's values, valid for the duration of one `carry` call.
struct ActionEnvelope {
    const EncodedAction& action;
    std::span<const std::uint8_t> actor;
    const ActionContext& context;
};

/// Applies the action to the document the transport delivers to; returns the store's error.
using ApplyStep = std::function<vorn::Result<void>()>;

/// Carries an action to where it is applied. A transport may deliver in this process (running
/// `apply_here`) or elsewhere; either way it reports the outcome of the delivery.
class ActionTransport {
public:
    virtual ~ActionTransport() = default;

    /// Delivers one action. A failure of the apply step comes back as an `Apply` error; a failure to
    /// deliver at all as a `Transport` error.
    virtual tl::expected<void, ActionError> carry(const ActionEnvelope& envelope, const ApplyStep& apply_here)
        = 0;

protected:
    ActionTransport() = default;
    ActionTransport(const ActionTransport&) = default;
    ActionTransport& operator=(const ActionTransport&) = default;
};

/// The transport for a document owned by this process: it applies the action at once, in the caller's
/// call. Sharing with collaborators happens through the document store itself. It counts what it
/// carried, for diagnostics.
class LocalTransport final : public ActionTransport {
public:
    tl::expected<void, ActionError> carry(
        const ActionEnvelope& envelope, const ApplyStep& apply_here) override;

    /// Actions carried and applied successfully.
    std::uint64_t delivered() const { return m_delivered; }
    /// Actions whose apply step failed.
    std::uint64_t failed() const { return m_failed; }

private:
    std::uint64_t m_delivered = 0;
    std::uint64_t m_failed = 0;
};

} // namespace vorn_actions
