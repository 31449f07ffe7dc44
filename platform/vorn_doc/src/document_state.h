#pragma once

// The in-memory state of a Document: the object table, the applied history, the queue of changes
// waiting for their dependencies, and the open transaction.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "list_sequence.h"
#include "text_sequence.h"
#include "vorn_doc/doc.h"

namespace vorn_ui::doc {

struct ObjIdHash {
    std::size_t operator()(const ObjId& id) const noexcept;
};

/// A map key's last-writer-wins register: the winning write and its value (nullopt: deleted).
struct MapEntry {
    OpId id;
    std::optional<Value> value;
};

struct Object {
    ObjKind kind = ObjKind::Map;
    std::map<std::string, MapEntry, std::less<>> entries;
    std::size_t live_keys = 0;
    ListSequence list;
    TextSequence text;
    /// Visible elements of the list or text.
    std::size_t visible = 0;
};

/// An applied change, kept in its binary form (a few bytes per operation instead of a full `Op`
/// each): the history is read only to hand changes on or save them, never to edit.
struct StoredChange {
    ChangeRef ref;
    /// The heads the change was made on (what `changes_since` walks).
    std::vector<ChangeRef> deps;
    /// `encode_change` of the change.
    std::string encoded;
    /// The last operation counter the change used.
    std::uint64_t end_op = 0;

    /// The change itself, decoded again.
    Change change() const;
};

class DocumentState {
public:
    explicit DocumentState(ActorId actor);

    ActorId actor;
    std::unordered_map<ObjId, Object, ObjIdHash> objects;

    std::vector<StoredChange> history;
    std::map<ChangeRef, std::size_t> applied;
    std::map<ActorId, std::uint64_t> last_seq;
    std::map<ActorId, std::uint64_t> last_op_of_actor;
    std::set<ChangeRef> heads;
    std::uint64_t max_op = 0;

    /// Changes a loaded snapshot covers, per actor: every sequence number up to this one is applied
    /// (or lost), though not in `history`.
    std::map<ActorId, std::uint64_t> covered;

    std::map<ChangeRef, Change> waiting;
    std::map<ChangeRef, std::vector<ChangeRef>> waiters;
    std::set<ChangeRef> lost;

    std::optional<Change> pending;
    /// An upper estimate of `pending`'s encoded size.
    std::size_t pending_bytes = 0;
    std::uint64_t next_op = 0;
    std::function<void(const Change&)> listener;

    /// True when `ref` is applied: in the history, or covered by the snapshot this state was loaded
    /// from (and not lost).
    bool has_applied(const ChangeRef& ref) const;

    const Object* find(const ObjId& id) const;
    Object* find(const ObjId& id);

    /// Applies one operation with id `id`; false when it refers to something missing or of the wrong
    /// kind (it is then skipped).
    bool apply_op(const Op& op, const OpId& id);

    /// Runs a local operation: opens the transaction if needed, applies and records it.
    void apply_local(Op op);

    std::optional<ChangeRef> commit();

    /// Nullopt when `ref` and every earlier change of its actor are applied or lost; otherwise the
    /// latest of them that is neither.
    std::optional<ChangeRef> unmet(const ChangeRef& ref) const;
    /// The first dependency of `change` (its actor's previous change first) that is not met.
    std::optional<ChangeRef> first_missing(const Change& change) const;
    /// Applies every waiting change that became ready after `ref` arrived or was declared lost;
    /// counts applied changes and rejection reasons into `report`.
    void wake(const ChangeRef& ref, ApplyReport& report);
    /// Checks a ready change against the history and applies it, or explains why it cannot be.
    std::optional<std::string> apply_ready(const Change& change);
    void record(const Change& change, std::uint64_t end_op);
};

/// The number of counters `op` uses.
std::uint64_t op_width(const Op& op);

/// Why `change` is malformed on its own (bad counters, invalid text), or nullopt.
std::optional<std::string> structural_problem(const Change& change);

} // namespace vorn_ui::doc
