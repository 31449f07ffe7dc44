/*
 * Keeps a bounded, mutex-guarded history of applied actions and renders entries as JSON. `append`
 * numbers each entry and drops the oldest entries beyond capacity. A reader can poll
 * `entries_after` with the last sequence it has seen. Sequence numbers keep rising when old
 * entries are dropped, so a reader whose last sequence is older than the oldest kept entry has
 * missed entries.
 */
#include <algorithm>
#include <utility>

#include "vorn_actions/invocation_id.h"
#include "vorn_actions/bound_dispatch.h"

namespace vorn_ui::bound_dispatch {

namespace {

// Each head reference is written with `to_string`, in the order of `heads.refs`; empty heads give
// `[]`.
nlohmann::ordered_json heads_json(const doc::Heads& heads)
{
    auto list = nlohmann::ordered_json::array();
    for (const auto& ref : heads.refs) {
        list.push_back(ref.to_string());
    }
    return list;
}

} // namespace

nlohmann::ordered_json entry_json(const ActivityEntry& entry)
{
    // `ordered_json` keeps insertion order, so keys come out in the order they are set below.
    nlohmann::ordered_json json;
    json["sequence"] = entry.sequence;
    json["kind"] = entry.kind;
    json["payload"] = entry.payload;
    json["label"] = entry.label;
    if (entry.context.source) {
        // An unset source or invocation is written as null rather than left out, so every entry
        // has the same keys.
        json["source"] = {{"id", entry.context.source->id}, {"name", entry.context.source->name}};
    } else {
        json["source"] = nullptr;
    }
    json["origin"] = entry.context.origin;
    if (entry.context.invocation) {
        json["invocation"] = vorn_actions::invocation_id_hex(*entry.context.invocation);
    } else {
        json["invocation"] = nullptr;
    }
    json["actor"] = entry.actor.to_hex();
    json["heads_before"] = heads_json(entry.heads_before);
    json["heads_after"] = heads_json(entry.heads_after);
    // Milliseconds since the system clock's epoch.
    json["applied_at_ms"]
        = std::chrono::duration_cast<std::chrono::milliseconds>(entry.applied_at.time_since_epoch()).count();
    return json;
}

ActivityJournal::ActivityJournal(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 1))
{ }

std::uint64_t ActivityJournal::append(ActivityEntry entry)
{
    const std::lock_guard lock(m_mutex);
    // Any sequence the caller set is overwritten. Numbering happens under the lock, so concurrent
    // appends get distinct, increasing numbers.
    entry.sequence = ++m_last_sequence;
    m_entries.push_back(std::move(entry));
    // Drops the oldest entries until the size is back within capacity.
    while (m_entries.size() > m_capacity) {
        m_entries.pop_front();
    }
    return m_last_sequence;
}

std::vector<ActivityEntry> ActivityJournal::entries() const
{
    const std::lock_guard lock(m_mutex);
    // Copies under the lock, so the caller gets a consistent snapshot that later appends do not
    // change.
    return {m_entries.begin(), m_entries.end()};
}

std::vector<ActivityEntry> ActivityJournal::entries_after(std::uint64_t sequence) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<ActivityEntry> after;
    // Linear scan. Passing the value of `last_sequence()` returns only entries appended after that
    // call.
    for (const auto& entry : m_entries) {
        if (entry.sequence > sequence) {
            after.push_back(entry);
        }
    }
    return after;
}

std::uint64_t ActivityJournal::last_sequence() const
{
    const std::lock_guard lock(m_mutex);
    return m_last_sequence;
}

} // namespace vorn_ui::bound_dispatch
