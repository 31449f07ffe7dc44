#pragma once

// Typed actions applied to a document, as the framework records them. An application reports each
// typed action it dispatches in two halves: `typed_action_before` (before the dispatch: the document's
// state and the action) and `report_typed_action` (after a successful dispatch: the state after and the
// context). The framework keeps the reports in an activity journal bound to the document's actor,
// which the automation socket and diagnostics read. Without a bound journal nothing is recorded and
// `typed_action_before` gives back no record.
//
// Heads only cover committed changes, so recording commits the document's open transaction before the
// action (`typed_action_before`) and after it (`settled_heads`): the journal's before and after heads
// then bracket exactly the action's own change.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_actions/context.h"
#include "vorn_actions/encoded_action.h"
#include "vorn_doc/doc.h"

namespace vorn_ui::bound_dispatch {

/// One applied typed action.
struct ActivityEntry {
    /// Position in its journal, from 1, never reused.
    std::uint64_t sequence = 0;
    std::string kind;
    std::string payload;
    std::string label;
    vorn_actions::ActionContext context;
    doc::ActorId actor;
    doc::Heads heads_before;
    doc::Heads heads_after;
    std::chrono::system_clock::time_point applied_at;
};

/// The entry as one JSON object, for the automation protocol: sequence, kind, payload (the payload text
/// as it was dispatched), label, source, origin, invocation (hex or null), actor (hex), heads before and
/// after (lists of "<actor hex>:<seq>"), and the time in milliseconds since the Unix epoch.
nlohmann::ordered_json entry_json(const ActivityEntry& entry);

/// A bounded journal of applied typed actions, oldest first. Safe to read from any thread while the
/// interface thread appends.
class ActivityJournal {
public:
    static constexpr std::size_t default_capacity = 512;

    /// A journal that keeps the most recent `capacity` entries (at least one).
    explicit ActivityJournal(std::size_t capacity = default_capacity);

    /// Appends an entry, numbering it after the last one, and drops the oldest beyond the capacity.
    /// Returns the entry's sequence number.
    std::uint64_t append(ActivityEntry entry);

    /// Every kept entry, oldest first.
    std::vector<ActivityEntry> entries() const;
    /// The kept entries numbered after `sequence`, oldest first.
    std::vector<ActivityEntry> entries_after(std::uint64_t sequence) const;
    /// The number of the last entry appended; 0 when none was.
    std::uint64_t last_sequence() const;
    std::size_t capacity() const { return m_capacity; }

private:
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::deque<ActivityEntry> m_entries;
    std::uint64_t m_last_sequence = 0;
};

/// Keeps a journal bound to a document's actor; unbinds it on destruction unless another binding has
/// replaced it since.
class JournalBinding {
public:
    JournalBinding(JournalBinding&& other) noexcept;
    JournalBinding& operator=(JournalBinding&& other) noexcept;
    JournalBinding(const JournalBinding&) = delete;
    JournalBinding& operator=(const JournalBinding&) = delete;
    ~JournalBinding();

private:
    friend JournalBinding bind_journal(const doc::Document&, std::shared_ptr<ActivityJournal>);
    JournalBinding() = default;
    JournalBinding(doc::ActorId actor, std::weak_ptr<ActivityJournal> journal);
    void release();

    std::optional<doc::ActorId> m_actor;
    std::weak_ptr<ActivityJournal> m_journal;
};

/// Binds a journal to the document's actor (replacing an earlier binding of that actor), for as long as
/// the returned binding lives. A null journal binds nothing.
[[nodiscard]] JournalBinding bind_journal(
    const doc::Document& document, std::shared_ptr<ActivityJournal> journal);

/// The journal bound to the document's actor, or null.
std::shared_ptr<ActivityJournal> journal_for(const doc::Document& document);

/// The state before a typed action, to be completed by `report_typed_action`.
struct TypedActionRecord {
    std::shared_ptr<ActivityJournal> journal;
    vorn_actions::EncodedAction action;
    doc::ActorId actor;
    doc::Heads heads_before;
};

/// Before dispatching `action` to `document`: when a journal is bound to the document's actor, commits
/// the open transaction and returns the record of the state before; otherwise returns nothing and
/// leaves the document untouched.
std::optional<TypedActionRecord> typed_action_before(
    doc::Document& document, const vorn_actions::EncodedAction& action);

/// Commits the open transaction and returns the heads: the document's state after everything written so
/// far.
doc::Heads settled_heads(doc::Document& document);

/// After a successful dispatch: appends the action, labelled by the context, with the heads before and
/// after, to the record's journal.
void report_typed_action(
    TypedActionRecord record, doc::Heads heads_after, const vorn_actions::ActionContext& context);

} // namespace vorn_ui::bound_dispatch
