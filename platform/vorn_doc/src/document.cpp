// The Document's public operations: reads, local writes, transactions, merging, save and load.

#include <fmt/format.h>

#include <algorithm>

#include "document_state.h"
#include "frame.h"
#include <vorn_doc/utf8.h>

namespace vorn_ui::doc {

namespace {

// The saved form is this header followed by one record per change in history order, each appended
// by append_record; load checks the header before scanning any record.
constexpr std::string_view save_magic = "VORNDOC1";

// The object `id` when it exists and is of kind `kind`, otherwise the reason it cannot be edited.
Result<const Object*> object_of_kind(const DocumentState& state, const ObjId& id, ObjKind kind)
{
    // A missing object and an object of another kind both come back as errors that name the
    // object, so the editing methods can pass them on unchanged.
    const Object* object = state.find(id);
    if (object == nullptr) {
        return vorn::fail(fmt::format("no object {} in the document", id.to_string()));
    }
    if (object->kind != kind) {
        return vorn::fail(fmt::format(
            "object {} is a {}, not a {}", id.to_string(), kind_name(object->kind), kind_name(kind)));
    }
    return object;
}

// The id of the element that a new element at visible position `index` follows (counter 0: the start),
// or nullopt when index is past the end.
std::optional<OpId> predecessor_of(const ListSequence& list, std::size_t index)
{
    // Index 0 maps to the default OpId, whose counter 0 stands for the start of the sequence. Any
    // other index follows the visible element at index - 1, so index 3 follows the fourth visible
    // element. An index equal to the length therefore appends, and only an index beyond it gives
    // nullopt.
    if (index == 0) {
        return OpId {};
    }
    const ListElem* elem = list.visible_at(index - 1);
    if (elem == nullptr) {
        return std::nullopt;
    }
    return elem->id;
}

} // namespace

// Each default-constructed document draws its own random actor id.
Document::Document()
    : Document(ActorId::random())
{ }

Document::Document(ActorId actor)
    : m_state(std::make_unique<DocumentState>(actor))
{ }

Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

const ActorId& Document::actor_id() const
{
    return m_state->actor;
}

std::optional<ObjKind> Document::kind(const ObjId& obj) const
{
    // Returns nullopt for an unknown id, so callers can tell an absent object from any kind.
    const Object* object = m_state->find(obj);
    if (object == nullptr) {
        return std::nullopt;
    }
    return object->kind;
}

std::optional<Value> Document::get(const ObjId& obj, std::string_view key) const
{
    const Object* object = m_state->find(obj);
    if (object == nullptr || object->kind != ObjKind::Map) {
        return std::nullopt;
    }
    // A deleted key stays in entries with an empty value, so returning the stored optional yields
    // nullopt for it, the same as a key that was never set.
    const auto it = object->entries.find(key);
    if (it == object->entries.end()) {
        return std::nullopt;
    }
    return it->second.value;
}

std::optional<Value> Document::get(const ObjId& obj, std::size_t index) const
{
    const Object* object = m_state->find(obj);
    // The index is checked against the cached visible count before the sequence is walked.
    // visible_at may still return null, and that is handled below.
    if (object == nullptr || object->kind != ObjKind::List || index >= object->visible) {
        return std::nullopt;
    }
    const ListElem* elem = object->list.visible_at(index);
    if (elem == nullptr) {
        return std::nullopt;
    }
    return elem->value;
}

std::vector<std::string> Document::keys(const ObjId& obj) const
{
    std::vector<std::string> out;
    const Object* object = m_state->find(obj);
    if (object == nullptr || object->kind != ObjKind::Map) {
        return out;
    }
    // Entries without a value are deleted keys and are left out. The output follows the entries'
    // own iteration order.
    for (const auto& [key, entry] : object->entries) {
        if (entry.value) {
            out.push_back(key);
        }
    }
    return out;
}

std::size_t Document::length(const ObjId& obj) const
{
    const Object* object = m_state->find(obj);
    if (object == nullptr) {
        return 0;
    }
    // For a map, the count is live_keys, which put_entry keeps in step with the entries that hold
    // a value. For a map with keys a and b where b was deleted, this gives 1. Lists and text
    // return their cached visible count.
    return object->kind == ObjKind::Map ? object->live_keys : object->visible;
}

std::string Document::text(const ObjId& obj) const
{
    const Object* object = m_state->find(obj);
    if (object == nullptr || object->kind != ObjKind::Text) {
        return std::string();
    }
    // A missing object or a non-text object yields an empty string, which callers cannot tell
    // apart from an empty text.
    return object->text.text();
}

namespace {

// Refuses a key or string value too long for one change to carry.
Result<void> check_sizes(std::string_view key, const Scalar* value)
{
    // The key and a string value are each bounded by max_value_bytes on their own. Non-string
    // scalars always pass, and insert passes an empty key, so only its value is checked.
    if (key.size() > Document::max_value_bytes) {
        return vorn::fail(fmt::format(
            "the key is too long to store ({} bytes; at most {})", key.size(), Document::max_value_bytes));
    }
    const std::string* text = value != nullptr ? value->as_string() : nullptr;
    if (text != nullptr && text->size() > Document::max_value_bytes) {
        return vorn::fail(fmt::format("the value is too long to store ({} bytes; at most {})", text->size(),
            Document::max_value_bytes));
    }
    return {};
}

} // namespace

Result<void> Document::put(const ObjId& obj, std::string_view key, Scalar value)
{
    // All validation happens before an op is built, so a refused put leaves the pending change
    // untouched.
    if (auto sized = check_sizes(key, &value); !sized) {
        return sized;
    }
    if (auto object = object_of_kind(*m_state, obj, ObjKind::Map); !object) {
        return vorn::pass_error(object);
    }
    Op op;
    op.action = OpAction::Put;
    op.obj = obj;
    op.key = std::string(key);
    op.value = std::move(value);
    // apply_local applies the op at once and appends it to the open change, opening one if none is
    // pending. Nothing reaches the history or the listener until commit.
    m_state->apply_local(std::move(op));
    return {};
}

Result<ObjId> Document::put_object(const ObjId& obj, std::string_view key, ObjKind kind)
{
    if (auto sized = check_sizes(key, nullptr); !sized) {
        return vorn::pass_error(sized);
    }
    if (auto object = object_of_kind(*m_state, obj, ObjKind::Map); !object) {
        return vorn::pass_error(object);
    }
    Op op;
    op.action = OpAction::MakeObject;
    op.obj = obj;
    op.key = std::string(key);
    op.kind = kind;
    m_state->apply_local(std::move(op));
    // The new object's id is the OpId that apply_local just used. A MakeObject op is one counter
    // wide, so that id is next_op - 1. If next_op was 8 before the call, the op takes counter 8
    // and the object becomes ObjId::from_op({8, actor}).
    return ObjId::from_op(OpId {m_state->next_op - 1, m_state->actor});
}

Result<void> Document::delete_key(const ObjId& obj, std::string_view key)
{
    auto object = object_of_kind(*m_state, obj, ObjKind::Map);
    if (!object) {
        return vorn::pass_error(object);
    }
    const auto it = (*object)->entries.find(key);
    // Deleting a missing or already-deleted key succeeds without recording an operation, so
    // repeated deletes add nothing to the history.
    if (it == (*object)->entries.end() || !it->second.value) {
        return {};
    }
    Op op;
    op.action = OpAction::DeleteKey;
    op.obj = obj;
    op.key = std::string(key);
    m_state->apply_local(std::move(op));
    return {};
}

Result<void> Document::insert(const ObjId& obj, std::size_t index, Scalar value)
{
    // A list element has no key, so an empty key is passed and only the value's length is checked.
    if (auto sized = check_sizes({}, &value); !sized) {
        return sized;
    }
    auto object = object_of_kind(*m_state, obj, ObjKind::List);
    if (!object) {
        return vorn::pass_error(object);
    }
    // The op records the element it follows, not the index. When it is merged elsewhere, it lands
    // after that element wherever that element has moved.
    const auto after = predecessor_of((*object)->list, index);
    if (!after) {
        return vorn::fail(fmt::format(
            "index {} is past the end of list {} (length {})", index, obj.to_string(), (*object)->visible));
    }
    Op op;
    op.action = OpAction::Insert;
    op.obj = obj;
    op.elem = *after;
    op.value = std::move(value);
    m_state->apply_local(std::move(op));
    return {};
}

Result<ObjId> Document::insert_object(const ObjId& obj, std::size_t index, ObjKind kind)
{
    // No size check is needed here because an inserted object carries no key and no string value.
    auto object = object_of_kind(*m_state, obj, ObjKind::List);
    if (!object) {
        return vorn::pass_error(object);
    }
    const auto after = predecessor_of((*object)->list, index);
    if (!after) {
        return vorn::fail(fmt::format(
            "index {} is past the end of list {} (length {})", index, obj.to_string(), (*object)->visible));
    }
    Op op;
    op.action = OpAction::InsertObject;
    op.obj = obj;
    op.elem = *after;
    op.kind = kind;
    m_state->apply_local(std::move(op));
    return ObjId::from_op(OpId {m_state->next_op - 1, m_state->actor});
}

Result<void> Document::remove(const ObjId& obj, std::size_t index)
{
    auto object = object_of_kind(*m_state, obj, ObjKind::List);
    if (!object) {
        return vorn::pass_error(object);
    }
    // A removal needs an existing visible element, so index must be below the length. Insert, by
    // contrast, accepts index == length.
    if (index >= (*object)->visible) {
        return vorn::fail(fmt::format(
            "index {} is past the end of list {} (length {})", index, obj.to_string(), (*object)->visible));
    }
    Op op;
    op.action = OpAction::Remove;
    op.obj = obj;
    // The op names the element's id rather than its position, so it deletes that element even
    // after other actors' inserts shift the positions.
    op.elem = (*object)->list.visible_ids(index, 1).front();
    m_state->apply_local(std::move(op));
    return {};
}

Result<void> Document::splice_text(
    const ObjId& obj, std::size_t pos, std::size_t delete_count, std::string_view insert)
{
    auto object = object_of_kind(*m_state, obj, ObjKind::Text);
    if (!object) {
        return vorn::pass_error(object);
    }
    const std::size_t length = (*object)->visible;
    // pos is checked first, so length - pos cannot wrap around. For example, length 5, pos 3 and
    // delete_count 3 fails because 3 > 2. Positions and counts are in code points, not bytes.
    if (pos > length || delete_count > length - pos) {
        return vorn::fail(fmt::format("splice of {} code points at {} is past the end of text {} (length {})",
            delete_count, pos, obj.to_string(), length));
    }
    const TextSequence& sequence = (*object)->text;
    // The anchor is read before the removals. It names the visible code point just before pos, and
    // the removals, which start at pos, never touch it.
    const std::optional<OpId> after = pos == 0 ? OpId {} : sequence.visible_id(pos - 1);
    // All ids are collected up front, because each Remove below shifts the visible positions of
    // the code points after it.
    const std::vector<OpId> removed = sequence.visible_ids(pos, delete_count);
    for (const OpId& id : removed) {
        Op op;
        op.action = OpAction::Remove;
        op.obj = obj;
        op.elem = id;
        m_state->apply_local(std::move(op));
    }
    if (!insert.empty()) {
        // A long insert becomes several operations, each continuing after the last code point of the
        // one before, so that no change outgrows a log record; the result is the same text.
        const std::string text = detail::sanitize_utf8(insert);
        // The first chunk follows the anchor, and each later chunk follows the last code point of
        // the chunk before it.
        OpId previous = *after;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = std::min(text.size(), at + max_text_op_bytes);
            // Backing off while the byte at end is a UTF-8 continuation byte (10xxxxxx) moves the
            // cut onto the first byte of a code point. With a limit of 4 and the text "abcé", byte
            // 4 is é's second byte, so end becomes 3 and the chunk is "abc".
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
                --end; // never split a code point
            }
            Op op;
            op.action = OpAction::InsertText;
            op.obj = obj;
            op.elem = previous;
            op.text = text.substr(at, end - at);
            m_state->apply_local(std::move(op));
            // An InsertText op takes one counter per code point, so next_op - 1 is the id of the
            // chunk's last code point. A 3-code-point chunk that starts at counter 10 ends at 12.
            previous = OpId {m_state->next_op - 1, m_state->actor};
            at = end;
        }
    }
    return {};
}

bool Document::has_pending_changes() const
{
    // A change stays pending from the first local edit until commit, while reads already show its
    // effects.
    return m_state->pending.has_value();
}

std::optional<ChangeRef> Document::commit()
{
    // Returns nullopt when no change is pending.
    return m_state->commit();
}

void Document::set_commit_listener(std::function<void(const Change&)> listener)
{
    m_state->listener = std::move(listener);
}

Heads Document::heads() const
{
    // Heads are the recorded changes that no later recorded change lists as a dependency or
    // follows as its actor's next change.
    return Heads {std::vector<ChangeRef>(m_state->heads.begin(), m_state->heads.end())};
}

std::vector<Change> Document::changes_since(const Heads& heads) const
{
    // The causal past of `heads` is closed under "earlier change of the same actor", so a sequence
    // number per actor describes it.
    std::map<ActorId, std::uint64_t> known;
    std::vector<ChangeRef> stack(heads.refs.begin(), heads.refs.end());
    while (!stack.empty()) {
        const ChangeRef ref = stack.back();
        stack.pop_back();
        // Refs this document never applied cannot be walked, so whatever they might imply is still
        // sent.
        if (!m_state->has_applied(ref)) {
            continue;
        }
        std::uint64_t& seen = known[ref.actor];
        const std::uint64_t from = seen;
        // known holds the highest sequence reached per actor. Only the new range from + 1 to
        // ref.seq needs its dependencies pushed. With known A = 3 and ref A:5, the dependencies of
        // A:4 and A:5 are pushed.
        if (ref.seq <= from) {
            continue;
        }
        seen = ref.seq;
        for (std::uint64_t seq = from + 1; seq <= ref.seq; ++seq) {
            const auto it = m_state->applied.find(ChangeRef {ref.actor, seq});
            // A sequence that counts as applied through covered has no history entry, so its
            // dependencies cannot be followed.
            if (it == m_state->applied.end()) {
                continue;
            }
            for (const ChangeRef& dep : m_state->history[it->second].deps) {
                stack.push_back(dep);
            }
        }
    }
    std::vector<Change> out;
    // The output keeps history order, which is the order of application, so each change comes
    // after any of its dependencies that are also in the output.
    for (const StoredChange& stored : m_state->history) {
        const auto it = known.find(stored.ref.actor);
        if (it == known.end() || stored.ref.seq > it->second) {
            out.push_back(stored.change());
        }
    }
    return out;
}

std::vector<Change> Document::changes() const
{
    std::vector<Change> out;
    // Only recorded changes are returned. Changes still waiting or declared lost are not included.
    out.reserve(m_state->history.size());
    for (const StoredChange& stored : m_state->history) {
        out.push_back(stored.change());
    }
    return out;
}

ApplyReport Document::apply_changes(std::span<const Change> changes)
{
    if (!changes.empty()) {
        // The open local change is committed first, so it is recorded before anything incoming,
        // with the pre-merge heads as its dependencies.
        m_state->commit();
    }
    ApplyReport report;
    for (const Change& change : changes) {
        const ChangeRef ref = change.ref();
        // Only the ref is compared, so a change whose ref is already applied or queued is dropped
        // whole as a duplicate.
        if (m_state->has_applied(ref) || m_state->waiting.contains(ref)) {
            ++report.duplicates;
            continue;
        }
        // A ref once declared lost is refused for good, because the changes parked on it may
        // already have been applied without it.
        if (m_state->lost.contains(ref)) {
            report.rejected.push_back(
                fmt::format("change {} arrived after it was given up as lost", ref.to_string()));
            continue;
        }
        // structural_problem looks only at the change itself. Its dependencies and counters are
        // checked when it becomes ready.
        if (auto problem = structural_problem(change)) {
            report.rejected.push_back(fmt::format("change {}: {}", ref.to_string(), *problem));
            continue;
        }
        m_state->waiting.emplace(ref, change);
        // wake either applies the change at once or parks it under the first dependency it lacks.
        // Applying it can release changes queued earlier, and all of them are counted in
        // report.applied.
        m_state->wake(ref, report);
    }
    // This counts everything still waiting after the batch, including changes left over from
    // earlier calls.
    report.queued = m_state->waiting.size();
    return report;
}

std::vector<ChangeRef> Document::missing_dependencies() const
{
    std::vector<ChangeRef> out;
    for (const auto& [ref, waiters] : m_state->waiters) {
        // A ref that is waited on but is not itself queued has not arrived yet. Queued refs are
        // left out, because their own missing dependencies show up as separate entries.
        if (!waiters.empty() && !m_state->waiting.contains(ref)) {
            out.push_back(ref);
        }
    }
    return out;
}

std::size_t Document::declare_lost(std::span<const ChangeRef> lost)
{
    if (!lost.empty()) {
        m_state->commit();
    }
    ApplyReport report;
    for (const ChangeRef& ref : lost) {
        // Refs already applied or queued are not lost and are skipped.
        if (m_state->has_applied(ref) || m_state->waiting.contains(ref)) {
            continue;
        }
        m_state->lost.insert(ref);
        // Marking the ref lost lets wake recheck every change parked on it. The return value
        // counts the changes that became applicable as a result.
        m_state->wake(ref, report);
    }
    return report.applied;
}

MemoryUse Document::memory_use() const
{
    MemoryUse use;
    // Usage is summed over every object. Map objects contribute nothing to these counters.
    for (const auto& [id, object] : m_state->objects) {
        if (object.kind == ObjKind::Text) {
            const TextUsage text = object.text.usage();
            use.live_elements += text.live;
            use.deleted_elements += text.deleted;
            use.deleted_runs += text.deleted_runs;
            use.retained_bytes += text.retained_bytes;
        } else if (object.kind == ObjKind::List) {
            // A list keeps every element whole: deleted ones are few and carry their values.
            use.live_elements += object.visible;
            use.deleted_elements += object.list.size() - object.visible;
            // Each deleted list element is counted as its own run, so for lists deleted_runs
            // equals deleted_elements.
            use.deleted_runs += object.list.size() - object.visible;
            use.retained_bytes += object.list.retained_bytes();
        }
    }
    return use;
}

std::string Document::save() const
{
    // Every change is written in history order, so load replays them in the same order and
    // rebuilds the same state.
    std::string out(save_magic);
    for (const StoredChange& stored : m_state->history) {
        detail::append_record(out, stored.encoded);
    }
    return out;
}

Result<Document> Document::load(std::string_view bytes, ActorId actor)
{
    // substr clamps its length, so input shorter than the header fails here too.
    if (bytes.substr(0, save_magic.size()) != save_magic) {
        return vorn::fail("not a saved document (the header is missing)");
    }
    bytes.remove_prefix(save_magic.size());
    const detail::ScanResult scan = detail::scan_records(bytes);
    if (!scan.damaged.empty() || scan.tail != 0) {
        // Any damaged record or leftover tail fails the whole load. The reported offset counts
        // from the start of the input, header included: damage at payload offset 10 is reported as
        // byte 18.
        const std::size_t at = scan.damaged.empty() ? scan.consumed : scan.damaged.front().offset;
        return vorn::fail(fmt::format("saved document is damaged at byte {}", at + save_magic.size()));
    }
    std::vector<Change> changes;
    changes.reserve(scan.payloads.size());
    for (std::size_t i = 0; i < scan.payloads.size(); ++i) {
        auto change = decode_change(scan.payloads[i]);
        if (!change) {
            return vorn::fail(fmt::format("saved document, record {}: {}", i + 1, change.error()));
        }
        changes.push_back(std::move(*change));
    }
    // The loaded document uses the given actor for its own future edits, not the actor that wrote
    // the saved changes.
    Document doc(actor);
    const ApplyReport report = doc.apply_changes(changes);
    if (!report.rejected.empty()) {
        return vorn::fail(fmt::format("saved document: {}", report.rejected.front()));
    }
    // A saved document holds exactly what its source had applied; a dependency it lacks was already
    // missing there.
    doc.declare_lost(doc.missing_dependencies());
    return doc;
}

Result<Document> Document::load(std::string_view bytes)
{
    return load(bytes, ActorId::random());
}

Result<void> splice_text_diffed(Document& doc, const ObjId& obj, std::string_view new_text)
{
    // A missing object gives nullopt, which also fails this comparison.
    if (doc.kind(obj) != ObjKind::Text) {
        return vorn::fail(fmt::format("object {} is not a text object", obj.to_string()));
    }
    // The target is sanitized the same way splice_text sanitizes inserts, so the comparison is
    // against the text that would actually be stored.
    const std::string target = detail::sanitize_utf8(new_text);
    const std::string current = doc.text(obj);
    const auto continuation = [](const std::string& text, std::size_t at) {
        return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };

    const std::size_t shorter = std::min(current.size(), target.size());
    std::size_t prefix = 0;
    while (prefix < shorter && current[prefix] == target[prefix]) {
        ++prefix;
    }
    if (prefix == current.size() && prefix == target.size()) {
        return {};
    }
    // The prefix is moved back to a code-point start in both texts. With "é" and "è", which share
    // the lead byte 0xC3, the prefix stops at 1 on a continuation byte and backs off to 0.
    while (prefix > 0 && (continuation(current, prefix) || continuation(target, prefix))) {
        --prefix;
    }
    std::size_t suffix = 0;
    // The suffix is capped at shorter - prefix so it never overlaps the prefix in either text. For
    // "abab" to "ab", prefix is 2, the cap is 0, and the final "ab" at position 2 is removed.
    while (suffix < shorter - prefix
        && current[current.size() - 1 - suffix] == target[target.size() - 1 - suffix]) {
        ++suffix;
    }
    // The suffix's first byte must also be a code-point start in both texts, so the suffix shrinks
    // until it is.
    while (suffix > 0
        && (continuation(current, current.size() - suffix) || continuation(target, target.size() - suffix))) {
        --suffix;
    }
    const std::string_view removed(current.data() + prefix, current.size() - prefix - suffix);
    const std::string_view inserted(target.data() + prefix, target.size() - prefix - suffix);
    // splice_text works in code points, so the byte prefix and the removed span are converted by
    // counting their code points.
    return doc.splice_text(obj, detail::count_code_points(std::string_view(current).substr(0, prefix)),
        detail::count_code_points(removed), inserted);
}

} // namespace vorn_ui::doc
