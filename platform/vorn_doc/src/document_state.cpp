// Applying operations and changes to the document state (the merge rules live here).

#include "document_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <limits>

#include <vorn_doc/utf8.h>

namespace vorn_ui::doc {

namespace {

Object make_object(ObjKind kind)
{
    Object object;
    object.kind = kind;
    return object;
}

// The highest OpId wins: an op older than the present entry is ignored, so replicas that apply the
// same ops in any order end up with the same value. A deletion keeps its id with an empty value,
// so an older put that arrives later cannot revive the key. live_keys changes only when an entry
// moves between having a value and lacking one.
void put_entry(Object& map, const std::string& key, const OpId& id, std::optional<Value> value)
{
    auto it = map.entries.find(key);
    if (it == map.entries.end()) {
        if (value) {
            ++map.live_keys;
        }
        map.entries.emplace(key, MapEntry {id, std::move(value)});
        return;
    }
    MapEntry& entry = it->second;
    if (id < entry.id) {
        return;
    }
    if (entry.value && !value) {
        --map.live_keys;
    } else if (!entry.value && value) {
        ++map.live_keys;
    }
    entry.id = id;
    entry.value = std::move(value);
}

} // namespace

std::size_t ObjIdHash::operator()(const ObjId& id) const noexcept
{
    // FNV-1a over the counter and the actor bytes.
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](std::uint8_t byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (int i = 0; i < 8; ++i) {
        // The counter's eight bytes are mixed lowest byte first, then the actor bytes.
        mix(static_cast<std::uint8_t>(id.op().counter >> (8 * i)));
    }
    for (const std::uint8_t byte : id.op().actor.bytes) {
        mix(byte);
    }
    return static_cast<std::size_t>(hash);
}

std::uint64_t op_width(const Op& op)
{
    // Each inserted code point takes its own counter, so inserting "héllo" spans 5 counters. Every
    // other op takes exactly one.
    return op.action == OpAction::InsertText ? detail::count_code_points(op.text) : 1;
}

std::optional<std::string> structural_problem(const Change& change)
{
    // Zero is refused for both because sequences and counters count from 1, and element counter 0
    // means the start of a sequence.
    if (change.seq == 0 || change.start_op == 0) {
        return std::string("sequence number and start counter start at 1");
    }
    std::uint64_t width = 0;
    for (const Op& op : change.ops) {
        // This relies on enum order: any action after Remove or kind after Text is unknown.
        if (op.action > OpAction::Remove || op.kind > ObjKind::Text) {
            return std::string("unknown operation or object kind");
        }
        if (op.action == OpAction::InsertText && (op.text.empty() || !detail::is_valid_utf8(op.text))) {
            return std::string("inserted text is empty or not UTF-8");
        }
        if (op.action == OpAction::Remove && op.elem.counter == 0) {
            return std::string("removal of no element");
        }
        width += op_width(op);
    }
    // The bound is written as a subtraction so the check itself cannot overflow. The change's
    // counters run from start_op to start_op + width - 1.
    if (change.start_op > std::numeric_limits<std::uint64_t>::max() - width) {
        return std::string("operation counters overflow");
    }
    return std::nullopt;
}

DocumentState::DocumentState(ActorId actor_id)
    : actor(actor_id)
{
    // The root object exists from construction, so the first ops of any document have a target.
    objects.emplace(ObjId::root(), Object {});
}

bool DocumentState::has_applied(const ChangeRef& ref) const
{
    if (applied.contains(ref)) {
        return true;
    }
    const auto it = covered.find(ref.actor);
    // A ref at or below the actor's covered mark counts as applied without a history entry, unless
    // it was declared lost.
    return it != covered.end() && ref.seq <= it->second && !lost.contains(ref);
}

const Object* DocumentState::find(const ObjId& id) const
{
    const auto it = objects.find(id);
    return it == objects.end() ? nullptr : &it->second;
}

Object* DocumentState::find(const ObjId& id)
{
    const auto it = objects.find(id);
    return it == objects.end() ? nullptr : &it->second;
}

bool DocumentState::apply_op(const Op& op, const OpId& id)
{
    // Returns false when the op does not fit this document: a missing target, a wrong kind, an
    // unknown anchor, an existing created id, or a failed sequence edit. Its callers ignore the
    // result, so such an op is simply skipped.
    Object* target = find(op.obj);
    if (target == nullptr) {
        return false;
    }
    const ObjId created = ObjId::from_op(id);
    switch (op.action) {
    case OpAction::Put:
    case OpAction::MakeObject:
    case OpAction::DeleteKey: {
        if (target->kind != ObjKind::Map) {
            return false;
        }
        std::optional<Value> value;
        if (op.action == OpAction::Put) {
            value = Value(op.value);
        } else if (op.action == OpAction::MakeObject) {
            // An id that already exists refuses the op, so a replayed MakeObject cannot replace an
            // object.
            if (!objects.emplace(created, make_object(op.kind)).second) {
                return false;
            }
            target = find(op.obj); // the emplace may have rehashed
            value = Value(ObjRef {created, op.kind});
        }
        put_entry(*target, op.key, id, std::move(value));
        return true;
    }
    case OpAction::Insert:
    case OpAction::InsertObject: {
        if (target->kind != ObjKind::List) {
            return false;
        }
        // Counter 0 anchors at the start of the list. Any other anchor must already be an element
        // of this list.
        if (op.elem.counter != 0 && !target->list.contains(op.elem)) {
            return false;
        }
        Value value(op.value);
        if (op.action == OpAction::InsertObject) {
            if (!objects.emplace(created, make_object(op.kind)).second) {
                return false;
            }
            target = find(op.obj);
            value = Value(ObjRef {created, op.kind});
        }
        if (!target->list.insert_after(op.elem, ListElem {id, std::move(value), true})) {
            return false;
        }
        // The cached visible count is refreshed after every sequence edit, because length, get and
        // the bounds checks all read it.
        target->visible = target->list.visible();
        return true;
    }
    case OpAction::InsertText: {
        if (target->kind != ObjKind::Text) {
            return false;
        }
        if (!target->text.insert_after(op.elem, id, detail::decode_utf8_lossy(op.text))) {
            return false;
        }
        target->visible = target->text.visible();
        return true;
    }
    case OpAction::Remove:
        if (target->kind == ObjKind::List) {
            const bool removed = target->list.remove(op.elem);
            target->visible = target->list.visible();
            return removed;
        }
        if (target->kind == ObjKind::Text) {
            const bool removed = target->text.remove(op.elem);
            target->visible = target->text.visible();
            return removed;
        }
        return false;
    }
    return false;
}

namespace {

// An upper bound of what `op` adds to its change's encoding: its strings plus the fixed fields
// (action, object id, element id, value tag and the varints of the lengths).
std::size_t encoded_size_bound(const Op& op)
{
    constexpr std::size_t fixed = 64;
    const std::string* value = op.value.as_string();
    return fixed + op.key.size() + op.text.size() + (value != nullptr ? value->size() : 0);
}

} // namespace

void DocumentState::apply_local(Op op)
{
    // Keep every change within what one log record can hold: commit what is open before an operation
    // that would grow it past the limit (the dependencies' share is small next to the margin the
    // record limit leaves).
    const std::size_t op_bytes = encoded_size_bound(op);
    // The check skips an empty pending change, so a single op larger than the limit still gets a
    // change of its own instead of forcing empty commits.
    if (pending && !pending->ops.empty() && pending_bytes + op_bytes > Document::max_change_bytes) {
        commit();
    }
    if (!pending) {
        Change change;
        change.actor = actor;
        const auto seq = last_seq.find(actor);
        // seq is one past the highest sequence recorded for this actor. start_op lies above every
        // counter seen so far from any actor.
        change.seq = (seq == last_seq.end() ? 0 : seq->second) + 1;
        change.start_op = max_op + 1;
        change.deps.assign(heads.begin(), heads.end());
        // This is the starting estimate: a fixed part plus 32 bytes for each dependency.
        pending_bytes = 64 + 32 * change.deps.size();
        pending = std::move(change);
        next_op = pending->start_op;
    }
    const OpId id {next_op, actor};
    // The op is applied at once so reads see it. Its result is not checked, because the Document
    // methods validate the op before calling.
    apply_op(op, id);
    next_op += op_width(op);
    // max_op follows the open change, so the next change this process opens starts above it.
    max_op = next_op - 1;
    pending_bytes += op_bytes;
    pending->ops.push_back(std::move(op));
}

std::optional<ChangeRef> DocumentState::commit()
{
    if (!pending) {
        return std::nullopt;
    }
    Change change = std::move(*pending);
    // pending is cleared before the listener runs, so any local edit made from the listener opens
    // a new change.
    pending.reset();
    pending_bytes = 0;
    const ChangeRef ref = change.ref();
    // next_op - 1 is the last counter the change used.
    const std::uint64_t end_op = next_op - 1;
    record(change, end_op);
    if (listener) {
        listener(change);
    }
    return ref;
}

Change StoredChange::change() const
{
    auto decoded = decode_change(encoded);
    if (decoded) {
        return std::move(*decoded);
    }
    // The bytes came from encode_change in this process, so they always decode; should that ever
    // fail, the change is still named with its dependencies, so the history stays connected.
    Change named;
    named.actor = ref.actor;
    named.seq = ref.seq;
    named.start_op = end_op;
    named.deps = deps;
    return named;
}

void DocumentState::record(const Change& change, std::uint64_t end_op)
{
    const ChangeRef ref = change.ref();
    for (const ChangeRef& dep : change.deps) {
        // Each dependency and the actor's previous change stop being heads, and the new change
        // becomes one. The per-actor maxima and max_op only ever grow.
        heads.erase(dep);
    }
    if (ref.seq > 1) {
        heads.erase(ChangeRef {ref.actor, ref.seq - 1});
    }
    heads.insert(ref);
    std::uint64_t& seq = last_seq[ref.actor];
    seq = std::max(seq, ref.seq);
    std::uint64_t& last_op = last_op_of_actor[ref.actor];
    last_op = std::max(last_op, end_op);
    max_op = std::max(max_op, end_op);
    // applied maps the ref to the change's index in history, which apply_ready uses to look up a
    // dependency's end_op.
    applied.emplace(ref, history.size());
    history.push_back(StoredChange {ref, change.deps, encode_change(change), end_op});
}

std::optional<ChangeRef> DocumentState::unmet(const ChangeRef& ref) const
{
    // A change counts as there once it is applied; a lost one stands in for itself, but not for the
    // earlier changes of its actor, which must still be there (or lost as well).
    for (std::uint64_t seq = ref.seq; seq >= 1; --seq) {
        // The walk goes backwards. Suppose a dependency names A:5, A:5 and A:4 are lost, and A:3
        // is applied: the dependency is met. If A:3 is neither applied nor lost, A:3 is returned.
        const ChangeRef earlier {ref.actor, seq};
        if (has_applied(earlier)) {
            return std::nullopt;
        }
        if (!lost.contains(earlier)) {
            return earlier;
        }
    }
    return std::nullopt;
}

std::optional<ChangeRef> DocumentState::first_missing(const Change& change) const
{
    // A change also depends on its actor's previous change, even when its deps do not list it.
    if (change.seq > 1) {
        if (auto missing = unmet(ChangeRef {change.actor, change.seq - 1})) {
            return missing;
        }
    }
    for (const ChangeRef& dep : change.deps) {
        if (auto missing = unmet(dep)) {
            return missing;
        }
    }
    return std::nullopt;
}

std::optional<std::string> DocumentState::apply_ready(const Change& change)
{
    const auto last_op = last_op_of_actor.find(change.actor);
    // Counters must not repeat: the change has to start after its actor's last counter and after
    // each applied dependency's last counter.
    if (last_op != last_op_of_actor.end() && change.start_op <= last_op->second) {
        return fmt::format("change {} reuses operation counters of its actor", change.ref().to_string());
    }
    for (const ChangeRef& dep : change.deps) {
        const auto it = applied.find(dep);
        if (it != applied.end() && change.start_op <= history[it->second].end_op) {
            return fmt::format("change {} starts its counters below those of its dependency {}",
                change.ref().to_string(), dep.to_string());
        }
    }
    std::uint64_t counter = change.start_op;
    for (const Op& op : change.ops) {
        // An operation that refers to something this document does not hold (possible only when a
        // dependency was lost) is skipped; the rest of the change still applies.
        apply_op(op, OpId {counter, change.actor});
        counter += op_width(op);
    }
    // counter - 1 is the change's last counter. A change with no ops ends at start_op - 1.
    record(change, counter - 1);
    return std::nullopt;
}

void DocumentState::wake(const ChangeRef& arrived, ApplyReport& report)
{
    std::deque<ChangeRef> ready;
    const auto release = [this, &ready](const ChangeRef& ref) {
        const auto it = waiters.find(ref);
        if (it == waiters.end()) {
            return;
        }
        std::vector<ChangeRef> woken = std::move(it->second);
        waiters.erase(it);
        for (const ChangeRef& candidate : woken) {
            const auto change = waiting.find(candidate);
            if (change == waiting.end()) {
                continue;
            }
            if (const auto missing = first_missing(change->second)) {
                waiters[*missing].push_back(candidate);
            } else {
                ready.push_back(candidate);
            }
        }
    };

    // When the arrived ref is queued, it is checked itself. Otherwise it is a lost ref, and the
    // changes parked on it are rechecked.
    if (const auto it = waiting.find(arrived); it != waiting.end()) {
        if (const auto missing = first_missing(it->second)) {
            waiters[*missing].push_back(arrived);
        } else {
            ready.push_back(arrived);
        }
    } else {
        release(arrived);
    }

    while (!ready.empty()) {
        const ChangeRef ref = ready.front();
        ready.pop_front();
        auto node = waiting.extract(ref);
        // A ref that was already taken out of waiting is skipped.
        if (node.empty()) {
            continue;
        }
        if (auto problem = apply_ready(node.mapped())) {
            report.rejected.push_back(std::move(*problem));
            // A rejected change leaves waiting but does not release its waiters. They stay parked
            // under its ref, which missing_dependencies then reports.
            continue;
        }
        ++report.applied;
        // Each applied change releases the changes parked on it, so a single arrival can apply a
        // whole chain, breadth first.
        release(ref);
    }
}

} // namespace vorn_ui::doc
