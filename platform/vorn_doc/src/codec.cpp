// Binary form of a change.
//
//   version     byte, 1
//   actors      count, then 16 bytes each; actor 0 is the change's own actor, the others are the
//               actors named by deps, object ids and element ids (referred to by index)
//   seq         varint
//   start_op    varint
//   deps        count, then (actor index, seq) each
//   ops         count, then each: action byte, object id, and per action:
//                 Put: key, scalar         MakeObject: key, kind     DeleteKey: key
//                 Insert: elem, scalar     InsertObject: elem, kind  InsertText: elem, text
//                 Remove: elem
// An id is its counter as a varint followed, unless the counter is 0 (the root / the start of a
// sequence), by its actor index. Strings are a varint length and the bytes. A scalar is a tag byte
// (0 string, 1 false, 2 true, 3 signed as zigzag varint, 4 unsigned varint) and its payload.
// Varints are unsigned LEB128 of at most 10 bytes.

#include <fmt/format.h>

#include <limits>
#include <map>

#include "byte_reader.h"
#include "vorn_doc/doc.h"
#include <vorn_doc/utf8.h>

namespace vorn_ui::doc {

namespace {

// The only version decode_change accepts; encode_change writes it as the first byte, so bytes in
// any other version fail with "unsupported change format version" instead of being misread.
constexpr std::uint8_t format_version = 1;

// These values are fixed by the encoding. The decoder casts the raw byte to this enum, and a byte
// above 4 matches no case, falling through to the unknown-tag failure.
enum class ScalarTag : std::uint8_t { String = 0, False = 1, True = 2, Signed = 3, Unsigned = 4 };

// The constructor registers the change's own actor before anything else, so it always gets index
// 0. decode_change relies on this when it takes the first table entry as the change's actor.
class Writer : public detail::ByteWriter {
public:
    explicit Writer(const Change& change) { actor_index(change.actor); }

    // Hands out indices in order of first appearance, and a repeated actor keeps its first index.
    // For example, own actor A, then deps on B and A, gives A=0 and B=1.
    std::size_t actor_index(const ActorId& actor)
    {
        const auto [it, added] = m_index.try_emplace(actor, m_actors.size());
        if (added) {
            m_actors.push_back(actor);
        }
        return it->second;
    }

    // Only ids that will be written with an actor index are registered. Counter-0 ids (the root,
    // the start of a sequence) carry no actor on the wire, so their actor stays out of the table.
    void collect(const OpId& id)
    {
        if (id.counter != 0) {
            actor_index(id.actor);
        }
    }

    const std::vector<ActorId>& actors() const { return m_actors; }

    // Uses m_index.at, so every id with a nonzero counter must have been collected beforehand, or
    // std::out_of_range is thrown. encode_change collects all of them before writing anything.
    void id(const OpId& op)
    {
        varint(op.counter);
        if (op.counter != 0) {
            varint(m_index.at(op.actor));
        }
    }

    // Tries string, then bool, then signed; anything else is taken as unsigned. Zigzag maps 0, -1,
    // 1, -2 to 0, 1, 2, 3. For -3, bits<<1 is ...11111010, and XOR with all ones gives 5.
    void scalar(const Scalar& value)
    {
        if (const std::string* text = value.as_string()) {
            byte(static_cast<std::uint8_t>(ScalarTag::String));
            string(*text);
        } else if (const auto flag = value.as_bool()) {
            byte(static_cast<std::uint8_t>(*flag ? ScalarTag::True : ScalarTag::False));
        } else if (const auto number = value.as_int()) {
            byte(static_cast<std::uint8_t>(ScalarTag::Signed));
            const auto bits = static_cast<std::uint64_t>(*number);
            varint((bits << 1) ^ (*number < 0 ? ~std::uint64_t {0} : 0));
        } else {
            byte(static_cast<std::uint8_t>(ScalarTag::Unsigned));
            varint(*value.as_uint());
        }
    }

private:
    // m_index answers lookups by actor, and m_actors holds the same actors in index order for
    // writing the table.
    std::map<ActorId, std::size_t> m_index;
    std::vector<ActorId> m_actors;
};

// The base keeps the first failure and reads everything after it as zero or empty. That is why
// these methods can be called after a failure and the caller checks only once.
class Reader : public detail::ByteReader {
public:
    explicit Reader(std::string_view bytes)
        : ByteReader(bytes, "truncated change: ", "malformed change: ")
    { }

    // An index beyond the actor table fails the whole decode. After any failure the result is a
    // default ActorId.
    ActorId actor(const std::vector<ActorId>& actors, const char* what)
    {
        const std::uint64_t index = varint(what);
        if (!failed() && index >= actors.size()) {
            fail(fmt::format("malformed change: {} names actor {} of {}", what, index, actors.size()));
            return {};
        }
        return failed() ? ActorId {} : actors[static_cast<std::size_t>(index)];
    }

    // Mirrors Writer::id: a counter of 0 reads no actor index and leaves op.actor default.
    OpId id(const std::vector<ActorId>& actors, const char* what)
    {
        OpId op;
        op.counter = varint(what);
        if (op.counter != 0) {
            op.actor = actor(actors, what);
        }
        return op;
    }

    // Accepts bytes from 0 up to the value of ObjKind::Text. A larger byte fails, and Map is
    // returned only as a placeholder.
    ObjKind kind()
    {
        const std::uint8_t value = byte("object kind");
        if (value > static_cast<std::uint8_t>(ObjKind::Text)) {
            fail(fmt::format("malformed change: unknown object kind {}", value));
            return ObjKind::Map;
        }
        return static_cast<ObjKind>(value);
    }

    // If the tag byte is missing, byte returns 0, which reads as the String tag. The string then
    // reads as empty because the reader has already failed, so the caller still sees the
    // truncation. When decoding, ~(bits & 1) + 1 is all ones for odd bits and 0 for even. For
    // example, 5 gives 2 XOR ~0 = -3.
    Scalar scalar()
    {
        const std::uint8_t tag = byte("scalar");
        switch (static_cast<ScalarTag>(tag)) {
        case ScalarTag::String:
            return Scalar(string("string scalar"));
        case ScalarTag::False:
            return Scalar(false);
        case ScalarTag::True:
            return Scalar(true);
        case ScalarTag::Signed: {
            const std::uint64_t bits = varint("signed scalar");
            return Scalar(static_cast<std::int64_t>((bits >> 1) ^ (~(bits & 1) + 1)));
        }
        case ScalarTag::Unsigned:
            return Scalar(std::uint64_t {varint("unsigned scalar")});
        }
        fail(fmt::format("malformed change: unknown scalar tag {}", tag));
        return Scalar();
    }
};

// Only these three map operations carry a string key instead of an element id. encode_change uses
// this to skip collecting op.elem for them, since it is never written.
bool has_key(OpAction action)
{
    return action == OpAction::Put || action == OpAction::MakeObject || action == OpAction::DeleteKey;
}

} // namespace

// Runs two passes. The first registers every actor named by deps, object ids and element ids, so
// the actor table is complete before it is written; the second writes the fields in order.
std::string encode_change(const Change& change)
{
    Writer writer(change);
    for (const ChangeRef& dep : change.deps) {
        writer.actor_index(dep.actor);
    }
    for (const Op& op : change.ops) {
        writer.collect(op.obj.op());
        if (!has_key(op.action)) {
            writer.collect(op.elem);
        }
    }

    writer.byte(format_version);
    writer.varint(writer.actors().size());
    for (const ActorId& actor : writer.actors()) {
        // Each actor is its raw bytes, in index order and without a length prefix. The decoder
        // reads actor.bytes.size() bytes for each.
        writer.out().append(reinterpret_cast<const char*>(actor.bytes.data()), actor.bytes.size());
    }
    writer.varint(change.seq);
    writer.varint(change.start_op);
    writer.varint(change.deps.size());
    for (const ChangeRef& dep : change.deps) {
        // This is only a lookup here, because the first pass already added every dependency actor.
        writer.varint(writer.actor_index(dep.actor));
        writer.varint(dep.seq);
    }
    writer.varint(change.ops.size());
    for (const Op& op : change.ops) {
        writer.byte(static_cast<std::uint8_t>(op.action));
        writer.id(op.obj.op());
        switch (op.action) {
        case OpAction::Put:
            writer.string(op.key);
            writer.scalar(op.value);
            break;
        case OpAction::MakeObject:
            writer.string(op.key);
            writer.byte(static_cast<std::uint8_t>(op.kind));
            break;
        case OpAction::DeleteKey:
            writer.string(op.key);
            break;
        case OpAction::Insert:
            writer.id(op.elem);
            writer.scalar(op.value);
            break;
        case OpAction::InsertObject:
            writer.id(op.elem);
            writer.byte(static_cast<std::uint8_t>(op.kind));
            break;
        case OpAction::InsertText:
            writer.id(op.elem);
            writer.string(op.text);
            break;
        case OpAction::Remove:
            writer.id(op.elem);
            break;
        }
    }
    return std::move(writer.out());
}

Result<Change> decode_change(std::string_view bytes)
{
    Reader reader(bytes);
    const std::uint8_t version = reader.byte("version");
    if (!reader.failed() && version != format_version) {
        return vorn::fail(fmt::format("unsupported change format version {}", version));
    }

    // count rejects an actor count larger than the bytes left, which bounds this allocation.
    // Whether each actor is really present is then checked by raw.
    std::vector<ActorId> actors(reader.count("actor"));
    if (!reader.failed() && actors.empty()) {
        reader.fail("malformed change: no actor");
    }
    for (ActorId& actor : actors) {
        const std::string_view raw = reader.raw(actor.bytes.size(), "actor id");
        if (reader.failed()) {
            break;
        }
        std::copy(raw.begin(), raw.end(), reinterpret_cast<char*>(actor.bytes.data()));
    }

    Change change;
    // The guard is needed because actors is empty when the count failed.
    if (!actors.empty()) {
        change.actor = actors.front();
    }
    change.seq = reader.varint("sequence number");
    change.start_op = reader.varint("start counter");
    if (!reader.failed() && (change.seq == 0 || change.start_op == 0)) {
        reader.fail("malformed change: sequence number and start counter start at 1");
    }

    const std::size_t dep_count = reader.count("dependency");
    for (std::size_t i = 0; i < dep_count && !reader.failed(); ++i) {
        ChangeRef dep;
        dep.actor = reader.actor(actors, "dependency");
        dep.seq = reader.varint("dependency sequence number");
        change.deps.push_back(dep);
    }

    const std::size_t op_count = reader.count("operation");
    // width is the number of op counters the change uses: one per op, but one per code point for
    // InsertText. For example, start_op 10 with a Put and InsertText "héllo" gives width 6,
    // covering counters 10 to 15.
    std::uint64_t width = 0;
    for (std::size_t i = 0; i < op_count && !reader.failed(); ++i) {
        Op op;
        const std::uint8_t action = reader.byte("operation");
        // This range check relies on Remove being the highest OpAction value.
        if (action > static_cast<std::uint8_t>(OpAction::Remove)) {
            reader.fail(fmt::format("malformed change: unknown operation {}", action));
            break;
        }
        op.action = static_cast<OpAction>(action);
        const OpId obj = reader.id(actors, "object id");
        // A counter of 0 names the root object.
        op.obj = obj.counter == 0 ? ObjId::root() : ObjId::from_op(obj);
        switch (op.action) {
        case OpAction::Put:
            op.key = reader.string("key");
            op.value = reader.scalar();
            break;
        case OpAction::MakeObject:
            op.key = reader.string("key");
            op.kind = reader.kind();
            break;
        case OpAction::DeleteKey:
            op.key = reader.string("key");
            break;
        case OpAction::Insert:
            op.elem = reader.id(actors, "element id");
            op.value = reader.scalar();
            break;
        case OpAction::InsertObject:
            op.elem = reader.id(actors, "element id");
            op.kind = reader.kind();
            break;
        case OpAction::InsertText:
            op.elem = reader.id(actors, "element id");
            op.text = reader.string("text");
            // Validity must hold before count_code_points runs below, since that function counts
            // only well-formed text.
            if (!reader.failed() && (op.text.empty() || !detail::is_valid_utf8(op.text))) {
                reader.fail("malformed change: inserted text is empty or not UTF-8");
            }
            break;
        case OpAction::Remove:
            op.elem = reader.id(actors, "element id");
            // Counter 0 is the start of a sequence, which is not an element that can be removed.
            if (!reader.failed() && op.elem.counter == 0) {
                reader.fail("malformed change: removal of no element");
            }
            break;
        }
        // This still runs after a failure, but the result is discarded at the end.
        width += op.action == OpAction::InsertText ? detail::count_code_points(op.text) : 1;
        change.ops.push_back(std::move(op));
    }
    // Every byte must be consumed; any bytes left over fail the decode.
    if (!reader.failed() && !reader.at_end()) {
        reader.fail("malformed change: trailing bytes");
    }
    // Written as a subtraction so the check itself cannot overflow. It fails when start_op + width
    // would exceed the uint64 maximum.
    if (!reader.failed() && change.start_op > std::numeric_limits<std::uint64_t>::max() - width) {
        reader.fail("malformed change: operation counters overflow");
    }
    if (reader.failed()) {
        return vorn::fail(reader.error());
    }
    return change;
}

} // namespace vorn_ui::doc
