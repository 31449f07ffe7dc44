#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_actions/invocation_id.h"

namespace vorn_actions {

/// Who makes a change: a reverse-domain identifier ("org.example.Database") and a display name.
struct ActionSource {
    std::string id;
    std::string name;

    friend bool operator==(const ActionSource&, const ActionSource&) = default;
};

/// What travels with a dispatched action besides the action itself: a label for people, the source that
/// made the change, and, when the change comes from an invocation in progress, that invocation and the
/// surface it came from ("palette", "automation", ...). Attributes are further named texts, in order.
struct ActionContext {
    std::string label;
    std::optional<ActionSource> source;
    std::optional<InvocationId> invocation;
    std::string origin;
    std::vector<std::pair<std::string, std::string>> attributes;

    /// Merges two contexts: every member this context sets is kept, and every member it leaves empty is
    /// taken from `other`; attributes are this context's followed by those of `other` whose names this
    /// one does not use. So an application's own context, enriched by the context of the invocation that
    /// caused the change, keeps its label and source and gains the invocation and its origin.
    ActionContext enriched_by(const ActionContext& other) const;

    /// The value of the first attribute with this name, if any.
    std::optional<std::string> attribute(std::string_view name) const;

    friend bool operator==(const ActionContext&, const ActionContext&) = default;
};

namespace context {

/// Turns a program identifier into a label: words are split at "_", "-", ".", ":", "/" and spaces and at
/// case changes ("AddConnection", "save_query", "exportCSV"); the first word is capitalised, later words
/// are lower-cased unless they are all-capital acronyms. "AddConnection" gives "Add connection",
/// "CSVExport" gives "CSV export", "" gives "".
std::string humanize_identifier(std::string_view identifier);

} // namespace context

} // namespace vorn_actions
