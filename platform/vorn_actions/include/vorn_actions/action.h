#pragma once

#include <string>

#include <tl/expected.hpp>
#include <vorn_base/result.h>

#include "vorn_doc/doc.h"

namespace vorn_actions {

/// A typed action as the executor sees it. Implementations are plain values (the application's own
/// action types); the executor asks them, in this order: a debug text, the apply step, and two
/// constant questions about how to run it.
class Action {
public:
    virtual ~Action() = default;

    /// The action's name and fields, for logs and test output. Never holds a secret.
    virtual std::string debug_text() const = 0;

    /// Performs the change on the document inside its open transaction (opening one when none is
    /// open). Returns the document store's error on failure; what was written before the failure
    /// stays in the transaction.
    virtual vorn::Result<void> apply(vorn_ui::doc::Document& document) const = 0;

    /// True when the change must be committed as soon as it is applied, instead of with the
    /// framework's once-per-frame commit.
    virtual bool commits_immediately() const = 0;

    /// True when the action writes to the document. The executor then checks that it is dispatched
    /// under the document's own actor; an action that answers false must leave the document unchanged,
    /// which the executor checks as far as the document can tell (no transaction opened by it).
    virtual bool mutates_document() const = 0;

protected:
    Action() = default;
    Action(const Action&) = default;
    Action& operator=(const Action&) = default;
};

} // namespace vorn_actions
