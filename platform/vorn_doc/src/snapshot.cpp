// The merged state of a document as bytes, and a document rebuilt from them.
//
//   magic     "VORNSNP1"
//   version   u32 little-endian, `snapshot_version`
//   records   framed (frame.h: length and CRC32 each); the payload starts with a kind byte:
//     1 state    actors (count, 16 bytes each; everything else names actors by index), max_op,
//                per actor (index, last seq, last counter), lost changes (index, seq), heads (index, seq)
//     2 object   id, kind byte, then for a map its entries (key, id, 0 | 1 value), for a list its
//                elements (id, visible byte, value), for a text its runs (first id, length, visible
//                byte, the UTF-8 text of a visible run)
//     3 waiting  one change still waiting for a dependency, as `encode_change` writes it
//     4 end      the number of records before it; a snapshot without it is incomplete
// A value is 0 and a scalar (as in the change codec) or 1, an object id and a kind byte. Ids, strings
// and counts are written as in the change codec. Record kinds a reader does not know are skipped, so a
// later version can add some without the version changing; a reader refuses versions above its own.
//
// The state record says which changes the snapshot covers: for each actor every change up to its last
// seq is in it (an actor's changes apply in order) unless it is among the lost ones.

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "byte_reader.h"
#include "document_state.h"
#include "frame.h"
#include <vorn_doc/utf8.h>

namespace vorn_ui::doc {

namespace {

// A snapshot opens with these eight bytes and a little-endian u32 version. from_snapshot refuses
// version 0 and anything above snapshot_version, and is_newer_snapshot_format reports only the
// second case, so callers can tell a later format apart from damage.
constexpr std::string_view snapshot_magic = "VORNSNP1";
constexpr std::uint32_t snapshot_version = 1;

// The first payload byte of each framed record. Values beyond End are either a caller's extra
// records or kinds this reader does not know, and the reader skips both.
enum class RecordKind : std::uint8_t { State = 1, Object = 2, Waiting = 3, End = 4 };

// A ByteWriter that writes each actor as its index in the snapshot's actor table. m_actors must
// already hold every actor that gets written, because map::at throws on a missing key. That is why
// Document::snapshot collects actors before writing anything.
class Writer : public detail::ByteWriter {
public:
    explicit Writer(const std::map<ActorId, std::size_t>& actors)
        : m_actors(actors)
    { }

    void actor(const ActorId& actor) { varint(m_actors.at(actor)); }

    // The counter comes first, and the actor follows only when the counter is nonzero; counter 0
    // is the root object's id. For example, counter 5 of the actor at index 2 is written as varint
    // 5, then varint 2.
    void id(const OpId& op)
    {
        varint(op.counter);
        if (op.counter != 0) {
            actor(op.actor);
        }
    }

    void ref(const ChangeRef& ref)
    {
        actor(ref.actor);
        varint(ref.seq);
    }

    // The tag byte is 0 for a string, 1 for false, 2 for true, 3 for a signed integer and 4 for
    // anything else, which is read as unsigned.
    void scalar(const Scalar& value)
    {
        if (const std::string* text = value.as_string()) {
            byte(0);
            string(*text);
        } else if (const auto flag = value.as_bool()) {
            byte(*flag ? 2 : 1);
        } else if (const auto number = value.as_int()) {
            byte(3);
            const auto bits = static_cast<std::uint64_t>(*number);
            // Zigzag encoding: shift left by one, and flip every bit when the number is negative.
            // This way small magnitudes of either sign stay short as varints: 3 becomes 6, and -3
            // becomes (…FFFD << 1) ^ all-ones = 5.
            varint((bits << 1) ^ (*number < 0 ? ~std::uint64_t {0} : 0));
        } else {
            byte(4);
            varint(*value.as_uint());
        }
    }

    // An object value is written as 1, its id and its kind byte. A scalar is written as 0 followed
    // by the tagged scalar.
    void value(const Value& value)
    {
        if (const auto object = value.object()) {
            byte(1);
            id(object->id.op());
            byte(static_cast<std::uint8_t>(object->kind));
        } else {
            byte(0);
            scalar(*value.scalar());
        }
    }

private:
    const std::map<ActorId, std::size_t>& m_actors;
};

// Resolves actor indexes against the table held by reference. from_snapshot fills that vector
// while reading the state record, so Readers built for later records see the whole table.
class Reader : public detail::ByteReader {
public:
    Reader(std::string_view bytes, const std::vector<ActorId>& actors)
        : ByteReader(bytes, "", "")
        , m_actors(actors)
    { }

    // An index outside the table fails the reader. Once the reader has failed, this returns a
    // default ActorId without indexing, and the caller reports the error.
    ActorId actor(const char* what)
    {
        const std::uint64_t index = varint(what);
        if (!failed() && index >= m_actors.size()) {
            fail(fmt::format("{} names actor {} of {}", what, index, m_actors.size()));
        }
        return failed() ? ActorId {} : m_actors[static_cast<std::size_t>(index)];
    }

    // Mirrors Writer::id: counter 0 carries no actor, so the op's actor stays default.
    OpId id(const char* what)
    {
        OpId op;
        op.counter = varint(what);
        if (op.counter != 0) {
            op.actor = actor(what);
        }
        return op;
    }

    ChangeRef ref(const char* what)
    {
        ChangeRef out;
        out.actor = actor(what);
        out.seq = varint(what);
        return out;
    }

    // Any byte above ObjKind::Text fails the reader. The cast still returns a value, which callers
    // ignore once the reader has failed.
    ObjKind kind(const char* what)
    {
        const std::uint8_t value = byte(what);
        if (!failed() && value > static_cast<std::uint8_t>(ObjKind::Text)) {
            fail(fmt::format("{} has the unknown object kind {}", what, value));
        }
        return static_cast<ObjKind>(value);
    }

    // These tags mirror Writer::scalar. An unknown tag fails the reader and yields a default
    // Scalar.
    Scalar scalar(const char* what)
    {
        switch (byte(what)) {
        case 0:
            return Scalar(string(what));
        case 1:
            return Scalar(false);
        case 2:
            return Scalar(true);
        case 3: {
            const std::uint64_t bits = varint(what);
            // Undoes the zigzag: ~(bits & 1) + 1 is zero for an even value and all ones for an odd
            // one. For example, 6 >> 1 = 3 with mask 0 gives 3, and 5 >> 1 = 2 with an all-ones
            // mask gives ~2 = -3.
            return Scalar(static_cast<std::int64_t>((bits >> 1) ^ (~(bits & 1) + 1)));
        }
        case 4:
            return Scalar(static_cast<std::uint64_t>(varint(what)));
        default:
            fail(fmt::format("{} has an unknown scalar type", what));
            return Scalar();
        }
    }

    // Any tag byte other than 1 is treated as the start of a scalar.
    Value value(const char* what)
    {
        if (byte(what) == 1) {
            const OpId op = id(what);
            const ObjKind object_kind = kind(what);
            return Value(ObjRef {ObjId::from_op(op), object_kind});
        }
        return Value(scalar(what));
    }

private:
    const std::vector<ActorId>& m_actors;
};

// try_emplace gives an actor not yet seen the next free index and keeps the index of one already
// seen. So indexes run from 0 to n-1 in the order actors are met: meeting A, then B, then A again
// gives A=0 and B=1.
void collect(std::map<ActorId, std::size_t>& actors, const ActorId& actor)
{
    actors.try_emplace(actor, actors.size());
}

// An id with counter 0 names no actor, matching Writer::id, so the root adds nothing to the table.
void collect(std::map<ActorId, std::size_t>& actors, const OpId& id)
{
    if (id.counter != 0) {
        collect(actors, id.actor);
    }
}

// Prepends the kind byte, frames the body and counts the record, so the End record can state how
// many records precede it.
void append_framed(std::string& out, RecordKind kind, std::string body, std::size_t& records)
{
    body.insert(body.begin(), static_cast<char>(kind));
    detail::append_record(out, body);
    ++records;
}

} // namespace

// Commits pending local edits first. It then collects every actor that any written field names, so
// Writer::actor never misses one. It writes the header, the state record, one record per object,
// one per waiting change, the caller's extras and finally the End record.
std::string Document::snapshot(std::span<const SnapshotExtra> extra)
{
    m_state->commit();
    const DocumentState& state = *m_state;

    // Every actor the snapshot names, numbered in the order met.
    std::map<ActorId, std::size_t> actors;
    for (const auto& [actor, seq] : state.last_seq) {
        collect(actors, actor);
    }
    for (const ChangeRef& ref : state.lost) {
        collect(actors, ref.actor);
    }
    for (const auto& [id, object] : state.objects) {
        collect(actors, id.op());
        for (const auto& [key, entry] : object.entries) {
            collect(actors, entry.id);
            if (entry.value && entry.value->object()) {
                collect(actors, entry.value->object()->id.op());
            }
        }
        object.list.for_each([&actors](const ListElem& elem) {
            collect(actors, elem.id);
            if (const auto ref = elem.value.object()) {
                collect(actors, ref->id.op());
            }
        });
        object.text.for_each_run([&actors](const TextRun& run) { collect(actors, run.first); });
    }
    // Inverts the map so that an actor's position in the written table equals its index.
    std::vector<ActorId> ordered(actors.size());
    for (const auto& [actor, index] : actors) {
        ordered[index] = actor;
    }

    std::string out(snapshot_magic);
    detail::append_u32(out, snapshot_version);
    std::size_t records = 0;

    Writer head(actors);
    head.varint(ordered.size());
    for (const ActorId& actor : ordered) {
        for (const std::uint8_t b : actor.bytes) {
            head.byte(b);
        }
    }
    head.varint(state.max_op);
    head.varint(state.last_seq.size());
    for (const auto& [actor, seq] : state.last_seq) {
        head.actor(actor);
        head.varint(seq);
        // An actor with no recorded last counter is written as 0.
        const auto last_op = state.last_op_of_actor.find(actor);
        head.varint(last_op == state.last_op_of_actor.end() ? 0 : last_op->second);
    }
    head.varint(state.lost.size());
    for (const ChangeRef& ref : state.lost) {
        head.ref(ref);
    }
    head.varint(state.heads.size());
    for (const ChangeRef& ref : state.heads) {
        head.ref(ref);
    }
    append_framed(out, RecordKind::State, head.take(), records);

    for (const auto& [id, object] : state.objects) {
        Writer body(actors);
        body.id(id.op());
        body.byte(static_cast<std::uint8_t>(object.kind));
        switch (object.kind) {
        case ObjKind::Map:
            body.varint(object.entries.size());
            for (const auto& [key, entry] : object.entries) {
                body.string(key);
                body.id(entry.id);
                body.byte(entry.value ? 1 : 0);
                if (entry.value) {
                    body.value(*entry.value);
                }
            }
            break;
        case ObjKind::List:
            body.varint(object.list.size());
            object.list.for_each([&body](const ListElem& elem) {
                body.id(elem.id);
                body.byte(elem.visible ? 1 : 0);
                body.value(elem.value);
            });
            break;
        case ObjKind::Text: {
            // The run count has to precede the runs, so a first pass over the runs only counts
            // them.
            std::size_t runs = 0;
            object.text.for_each_run([&runs](const TextRun&) { ++runs; });
            body.varint(runs);
            object.text.for_each_run([&body](const TextRun& run) {
                body.id(run.first);
                body.varint(run.length);
                body.byte(run.visible() ? 1 : 0);
                // A hidden run carries only its first id and length; a visible run also carries
                // its text.
                if (run.visible()) {
                    std::string text;
                    for (const char32_t code_point : run.code_points) {
                        detail::append_utf8(text, code_point);
                    }
                    body.string(text);
                }
            });
            break;
        }
        }
        append_framed(out, RecordKind::Object, body.take(), records);
    }
    // Waiting changes are written with the change codec. from_snapshot reapplies them once the
    // rest of the state is rebuilt.
    for (const auto& [ref, change] : state.waiting) {
        append_framed(out, RecordKind::Waiting, encode_change(change), records);
    }
    for (const SnapshotExtra& record : extra) {
        // A kind below SnapshotExtra::first_kind is raised to it, which matches the reader's test
        // for handing records back through `extra`.
        const auto kind = static_cast<RecordKind>(std::max(record.kind, SnapshotExtra::first_kind));
        append_framed(out, kind, record.body, records);
    }
    Writer end(actors);
    // At this point `records` is the number of records before End. append_framed then counts End
    // itself.
    end.varint(records);
    append_framed(out, RecordKind::End, end.take(), records);
    return out;
}

bool Document::is_newer_snapshot_format(std::string_view bytes)
{
    return bytes.size() >= snapshot_magic.size() + 4
        && bytes.substr(0, snapshot_magic.size()) == snapshot_magic
        && detail::read_u32(bytes.data() + snapshot_magic.size()) > snapshot_version;
}

// Rebuilds a document from a whole, undamaged snapshot. The state record must come first and the
// End record must be present. After all records are read, the counter floor is raised and waiting
// changes are reapplied. Any failure rejects the snapshot as a whole.
Result<Document> Document::from_snapshot(
    std::string_view bytes, ActorId actor, std::vector<SnapshotExtra>* extra)
{
    if (bytes.size() < snapshot_magic.size() + 4
        || bytes.substr(0, snapshot_magic.size()) != snapshot_magic) {
        return vorn::fail("not a document snapshot (the header is missing)");
    }
    const std::uint32_t version = detail::read_u32(bytes.data() + snapshot_magic.size());
    if (version == 0 || version > snapshot_version) {
        return vorn::fail(
            fmt::format("the snapshot has format version {}, this program reads up to version {}", version,
                snapshot_version));
    }
    const std::size_t header = snapshot_magic.size() + 4;
    const detail::ScanResult scan = detail::scan_records(bytes.substr(header));
    // A damaged frame or leftover tail bytes reject the snapshot. The reported offset adds the
    // header length, so it counts from the start of the file.
    if (!scan.damaged.empty() || scan.tail != 0) {
        const std::size_t at = scan.damaged.empty() ? scan.consumed : scan.damaged.front().offset;
        return vorn::fail(fmt::format("the snapshot is damaged at byte {}", at + header));
    }
    if (scan.payloads.empty() || scan.payloads.front().empty()
        || scan.payloads.front().front() != static_cast<char>(RecordKind::State)) {
        return vorn::fail("the snapshot does not start with the document's state");
    }

    Document doc(actor);
    DocumentState& state = *doc.m_state;
    std::vector<ActorId> actors;
    std::vector<Change> waiting;
    bool ended = false;
    bool seen_root = false;
    // The highest counter any element or entry uses: new local operations must count on from above it
    // even if the state record says less.
    std::uint64_t highest = 0;
    // Reading stops at the End record, and records after it are ignored.
    for (std::size_t i = 0; i < scan.payloads.size() && !ended; ++i) {
        const std::string_view payload = scan.payloads[i];
        if (payload.empty()) {
            return vorn::fail(fmt::format("snapshot record {} is empty", i + 1));
        }
        const auto kind = static_cast<RecordKind>(payload.front());
        // Each Reader refers to `actors`, which is empty until the state record fills it. Checking
        // that the state record comes first, here and at the start, keeps indexes resolvable.
        Reader in(payload.substr(1), actors);
        switch (kind) {
        case RecordKind::State: {
            if (i != 0) {
                return vorn::fail(fmt::format("snapshot record {}: a second state record", i + 1));
            }
            const std::size_t count = in.count("actor table");
            actors.reserve(count);
            // A failed raw read skips the copy but still pushes a default id. The loop stops, and
            // the failure is reported after the switch.
            for (std::size_t a = 0; a < count && !in.failed(); ++a) {
                const std::string_view raw = in.raw(16, "actor");
                ActorId id;
                if (!in.failed()) {
                    std::memcpy(id.bytes.data(), raw.data(), 16);
                }
                actors.push_back(id);
            }
            state.max_op = in.varint("highest counter");
            const std::size_t seqs = in.count("actor sequence table");
            for (std::size_t a = 0; a < seqs && !in.failed(); ++a) {
                const ActorId who = in.actor("covered actor");
                const std::uint64_t seq = in.varint("covered sequence number");
                const std::uint64_t last_op = in.varint("last counter");
                state.last_seq[who] = seq;
                // The snapshot covers each actor's changes up to its last seq, so covered starts
                // equal to last_seq.
                state.covered[who] = seq;
                state.last_op_of_actor[who] = last_op;
            }
            const std::size_t lost = in.count("lost changes");
            for (std::size_t a = 0; a < lost && !in.failed(); ++a) {
                state.lost.insert(in.ref("lost change"));
            }
            const std::size_t heads = in.count("heads");
            for (std::size_t a = 0; a < heads && !in.failed(); ++a) {
                state.heads.insert(in.ref("head"));
            }
            break;
        }
        case RecordKind::Object: {
            const OpId object_op = in.id("object id");
            highest = std::max(highest, object_op.counter);
            // Counter 0 identifies the root; any other counter makes an object id from the op.
            const ObjId id = object_op.counter == 0 ? ObjId::root() : ObjId::from_op(object_op);
            Object object;
            object.kind = in.kind("object");
            // Leaves the record early; the reader's error is reported after the switch.
            if (in.failed()) {
                break;
            }
            if (id.is_root() && object.kind != ObjKind::Map) {
                return vorn::fail("the snapshot's root object is not a map");
            }
            const std::size_t count = in.count("object content");
            for (std::size_t e = 0; e < count && !in.failed(); ++e) {
                if (object.kind == ObjKind::Map) {
                    std::string key = in.string("map key");
                    MapEntry entry;
                    entry.id = in.id("map entry");
                    highest = std::max(highest, entry.id.counter);
                    // The byte after the id marks whether the entry holds a value. Only entries
                    // with a value count toward live_keys.
                    if (in.byte("map entry") == 1) {
                        entry.value = in.value("map value");
                        ++object.live_keys;
                    }
                    object.entries.emplace(std::move(key), std::move(entry));
                } else if (object.kind == ObjKind::List) {
                    const OpId elem = in.id("list element");
                    highest = std::max(highest, elem.counter);
                    const bool visible = in.byte("list element") == 1;
                    ListElem item {elem, in.value("list value"), visible};
                    // push_back returning false is reported as a repeated element id.
                    if (!in.failed() && !object.list.push_back(std::move(item))) {
                        return vorn::fail(
                            fmt::format("snapshot record {}: a list element appears twice", i + 1));
                    }
                    object.visible = object.list.visible();
                } else {
                    TextRun run;
                    run.first = in.id("text run");
                    run.length = in.varint("text run length");
                    // A run spans counters first through first + length - 1; for example, first 10
                    // with length 3 covers 10, 11 and 12. The guard skips runs whose end would
                    // wrap around.
                    if (run.length > 0
                        && run.first.counter <= std::numeric_limits<std::uint64_t>::max() - run.length) {
                        highest = std::max(highest, run.first.counter + run.length - 1);
                    }
                    if (in.byte("text run") == 1) {
                        const std::string text = in.string("text");
                        if (!detail::is_valid_utf8(text)) {
                            return vorn::fail(fmt::format("snapshot record {}: text is not UTF-8", i + 1));
                        }
                        run.code_points = detail::decode_utf8_lossy(text);
                        // A visible run must decode to at least one code point.
                        if (run.code_points.empty()) {
                            return vorn::fail(fmt::format("snapshot record {}: an empty visible run", i + 1));
                        }
                    }
                    if (!in.failed() && !object.text.append_run(std::move(run))) {
                        return vorn::fail(fmt::format("snapshot record {}: a malformed text run", i + 1));
                    }
                }
            }
            // For a text object, visibility comes from its runs. A list's visibility was already
            // set in the loop, and a map keeps its current value.
            object.visible = object.kind == ObjKind::Text ? object.text.visible() : object.visible;
            if (!in.failed()) {
                // The first root record is assigned over any root the fresh document already
                // holds. A second root record falls through to emplace and is rejected as a
                // duplicate.
                if (id.is_root() && !seen_root) {
                    seen_root = true;
                    state.objects[id] = std::move(object);
                } else if (!state.objects.emplace(id, std::move(object)).second) {
                    return vorn::fail(
                        fmt::format("snapshot record {}: object {} appears twice", i + 1, id.to_string()));
                }
            }
            break;
        }
        case RecordKind::Waiting: {
            // The change is decoded from the payload after the kind byte and applied only after
            // all records are read, so its dependencies resolve against the rebuilt state.
            auto change = decode_change(payload.substr(1));
            if (!change) {
                return vorn::fail(fmt::format("snapshot record {}: {}", i + 1, change.error()));
            }
            waiting.push_back(std::move(*change));
            break;
        }
        case RecordKind::End: {
            const std::uint64_t before = in.varint("record count");
            // The count must equal the End record's position. For example, State, two Object
            // records and then End puts End at i = 3, with a count of 3.
            if (!in.failed() && before != i) {
                return vorn::fail(
                    fmt::format("the snapshot's end record counts {} records, {} precede it", before, i));
            }
            ended = true;
            break;
        }
        // Kinds at or above first_kind are returned through `extra` when the caller asks for them.
        // Lower kinds this reader does not know are dropped.
        default:
            // A caller's record, or a kind added by a later version: not needed to rebuild the document.
            if (extra != nullptr && static_cast<std::uint8_t>(payload.front()) >= SnapshotExtra::first_kind) {
                extra->push_back(SnapshotExtra {
                    static_cast<std::uint8_t>(payload.front()), std::string(payload.substr(1))});
            }
            break;
        }
        if (in.failed()) {
            return vorn::fail(fmt::format("snapshot record {}: {}", i + 1, in.error()));
        }
    }
    if (!ended) {
        return vorn::fail("the snapshot is incomplete (its end record is missing)");
    }
    // New local operations must count on from above every counter in use, even if the state record
    // says less.
    state.max_op = std::max(state.max_op, highest);
    if (!waiting.empty()) {
        // If any waiting change is refused, the whole snapshot load fails.
        const ApplyReport report = doc.apply_changes(waiting);
        if (!report.rejected.empty()) {
            return vorn::fail(fmt::format("snapshot: {}", report.rejected.front()));
        }
    }
    return doc;
}

} // namespace vorn_ui::doc
