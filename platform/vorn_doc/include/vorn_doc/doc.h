#pragma once

// The collaborative document: a JSON-like tree of maps, lists and text objects holding string, boolean
// and 64-bit integer scalars, kept as a log of changes so that several actors can edit it at once.
//
// Every write is an operation with a Lamport identifier (counter, actor). Writes go into a transaction
// that the first write opens; `commit` closes it into one `Change` (actor, sequence number, the heads it
// was made on, its operations). Changes from other actors are merged with `apply_changes`:
//   - a map key is a last-writer-wins register: the write with the highest (counter, actor) wins;
//   - lists and text objects are sequences of elements identified by the operation that inserted them
//     (RGA): an insert names the element it follows, removal leaves a tombstone.
// The result depends only on the set of changes applied, never on the order of arrival. A change whose
// dependencies have not arrived yet waits in a queue until they do.
//
// Text positions count Unicode code points, so no position can split a UTF-8 character.
// A Document is not thread-safe: one thread owns it.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <vorn_base/result.h>

namespace vorn_ui::doc {

/// A value or the message that says why the store refused the request (the tree's one result type).
using vorn::Result;

/// The identity of one editing process: 16 random bytes.
struct ActorId {
    std::array<std::uint8_t, 16> bytes {};

    /// A fresh random actor id (from the system's random source).
    static ActorId random();
    /// Parses 32 hexadecimal digits (either case); nullopt for anything else.
    static std::optional<ActorId> from_hex(std::string_view hex);
    /// The 32 lower-case hexadecimal digits.
    std::string to_hex() const;

    auto operator<=>(const ActorId&) const = default;
    bool operator==(const ActorId&) const = default;
};

/// A Lamport identifier of one operation: ordered by counter, ties broken by actor.
struct OpId {
    std::uint64_t counter = 0;
    ActorId actor;

    auto operator<=>(const OpId&) const = default;
    bool operator==(const OpId&) const = default;
};

/// The identity of an object in the document: the operation that created it, or the root map.
class ObjId {
public:
    /// The root map, which always exists.
    static ObjId root() { return ObjId(); }
    /// The object created by the operation `op`.
    static ObjId from_op(OpId op) { return ObjId(op); }

    bool is_root() const { return m_op.counter == 0; }
    const OpId& op() const { return m_op; }
    /// "root", or "<counter>@<actor hex>".
    std::string to_string() const;

    auto operator<=>(const ObjId&) const = default;
    bool operator==(const ObjId&) const = default;

private:
    ObjId() = default;
    explicit ObjId(OpId op)
        : m_op(op)
    { }
    OpId m_op;
};

/// The three kinds of object.
enum class ObjKind : std::uint8_t { Map = 0, List = 1, Text = 2 };

/// "map", "list" or "text".
std::string_view kind_name(ObjKind kind);

/// A scalar: a string, a boolean, a signed or an unsigned 64-bit integer. Converts implicitly from the
/// matching C++ values, so `doc.put(map, "port", 5432)` stores a signed integer.
class Scalar {
public:
    using Variant = std::variant<std::string, bool, std::int64_t, std::uint64_t>;

    Scalar()
        : m_value(false)
    { }
    Scalar(std::string value)
        : m_value(std::move(value))
    { }
    Scalar(std::string_view value)
        : m_value(std::string(value))
    { }
    Scalar(const char* value)
        : m_value(std::string(value))
    { }
    Scalar(bool value)
        : m_value(value)
    { }
    Scalar(int value)
        : m_value(std::int64_t {value})
    { }
    Scalar(long value)
        : m_value(std::int64_t {value})
    { }
    Scalar(long long value)
        : m_value(static_cast<std::int64_t>(value))
    { }
    Scalar(unsigned value)
        : m_value(std::uint64_t {value})
    { }
    Scalar(unsigned long value)
        : m_value(std::uint64_t {value})
    { }
    Scalar(unsigned long long value)
        : m_value(static_cast<std::uint64_t>(value))
    { }

    /// The string, or null when this is not a string.
    const std::string* as_string() const { return std::get_if<std::string>(&m_value); }
    /// The boolean, or nullopt when this is not a boolean.
    std::optional<bool> as_bool() const;
    /// The signed integer, or nullopt when this is not a signed integer.
    std::optional<std::int64_t> as_int() const;
    /// The unsigned integer, or nullopt when this is not an unsigned integer.
    std::optional<std::uint64_t> as_uint() const;
    const Variant& variant() const { return m_value; }
    /// A readable form for logs and test output: strings quoted, integers in decimal.
    std::string debug_string() const;

    bool operator==(const Scalar&) const = default;

private:
    Variant m_value;
};

/// A reference to an object stored at a map key or list index.
struct ObjRef {
    ObjId id;
    ObjKind kind = ObjKind::Map;

    bool operator==(const ObjRef&) const = default;
};

/// What a map key or list element holds: a scalar or an object.
class Value {
public:
    Value(Scalar scalar)
        : m_value(std::move(scalar))
    { }
    Value(ObjRef object)
        : m_value(object)
    { }

    bool is_object() const { return std::holds_alternative<ObjRef>(m_value); }
    /// The scalar, or null when this is an object.
    const Scalar* scalar() const { return std::get_if<Scalar>(&m_value); }
    /// The object reference, or nullopt when this is a scalar.
    std::optional<ObjRef> object() const;
    /// The object's id when this is an object of kind `kind`, otherwise nullopt.
    std::optional<ObjId> object_of(ObjKind kind) const;

    /// Shortcuts to the scalar accessors; null/nullopt for objects and other scalar types.
    const std::string* as_string() const;
    std::optional<bool> as_bool() const;
    std::optional<std::int64_t> as_int() const;
    std::optional<std::uint64_t> as_uint() const;

    bool operator==(const Value&) const = default;

private:
    std::variant<Scalar, ObjRef> m_value;
};

/// Names one change: its actor and that actor's sequence number (from 1).
struct ChangeRef {
    ActorId actor;
    std::uint64_t seq = 0;

    /// "<actor hex>:<seq>".
    std::string to_string() const;

    auto operator<=>(const ChangeRef&) const = default;
    bool operator==(const ChangeRef&) const = default;
};

/// The heads of a document: the changes that no other applied change depends on. Sorted, no duplicates;
/// two documents with equal heads hold the same changes and therefore the same content.
struct Heads {
    std::vector<ChangeRef> refs;

    bool empty() const { return refs.empty(); }
    /// The refs joined by ",", "" for an empty document.
    std::string to_string() const;

    bool operator==(const Heads&) const = default;
};

/// What one operation does.
enum class OpAction : std::uint8_t {
    Put = 0, ///< map `key` := `value`
    MakeObject = 1, ///< map `key` := a new empty object of `kind`, identified by this operation
    DeleteKey = 2, ///< map `key` removed
    Insert = 3, ///< list: `value` inserted after element `elem` (counter 0: at the start)
    InsertObject = 4, ///< list: a new empty object of `kind` inserted after `elem`
    InsertText = 5, ///< text: the code points of `text` inserted after `elem`, one element each
    Remove = 6, ///< list or text: element `elem` removed (tombstoned)
};

/// One operation of a change. An operation uses one Lamport counter, except InsertText, which uses
/// one per code point; counters run on from the change's `start_op` in operation order.
struct Op {
    OpAction action = OpAction::Put;
    ObjId obj = ObjId::root();
    std::string key;
    OpId elem;
    Scalar value;
    ObjKind kind = ObjKind::Map;
    std::string text;

    bool operator==(const Op&) const = default;
};

/// One committed transaction of one actor.
struct Change {
    ActorId actor;
    std::uint64_t seq = 0;
    /// Lamport counter of the first operation; higher than every counter of the changes it depends on.
    std::uint64_t start_op = 0;
    /// The heads of the document the change was made on.
    std::vector<ChangeRef> deps;
    std::vector<Op> ops;

    ChangeRef ref() const { return {actor, seq}; }
    bool operator==(const Change&) const = default;
};

/// Compact binary form of one change (the unit of the log files and of `save`).
std::string encode_change(const Change& change);
/// Reads the form written by `encode_change`; a clear error for truncated, malformed or oversized input.
Result<Change> decode_change(std::string_view bytes);

/// The outcome of `Document::apply_changes`.
struct ApplyReport {
    /// Changes applied now (including queued ones that became ready).
    std::size_t applied = 0;
    /// Changes already known, ignored.
    std::size_t duplicates = 0;
    /// Changes now waiting for a missing dependency.
    std::size_t queued = 0;
    /// Changes rejected as malformed, with the reason for each.
    std::vector<std::string> rejected;
};

/// What a document keeps in memory for the elements of its lists and texts, counted by the document.
/// Deleted text keeps only its ids, in runs: its cost follows the number of deleted runs, not the
/// number of deleted characters.
struct MemoryUse {
    /// Visible list elements and text code points.
    std::size_t live_elements = 0;
    /// Deleted elements still known by id (merging needs them as anchors).
    std::size_t deleted_elements = 0;
    /// Records that hold deleted elements: one per run of deleted text, one per deleted list element.
    std::size_t deleted_runs = 0;
    /// Bytes held by the element storage of every list and text (allocated capacity).
    std::size_t retained_bytes = 0;
};

class DocumentState;

/// The document, owned by one thread. Reads of a missing object, key or index answer nullopt/empty;
/// writes to them fail with a message and change nothing.
/// A record a caller keeps in a snapshot next to the document's state (the persistence layer keeps how
/// far it read each log there). The document skips it when loading and hands it back.
struct SnapshotExtra {
    /// The lowest kind free for callers; lower kinds are the document's own.
    static constexpr std::uint8_t first_kind = 16;
    std::uint8_t kind = first_kind;
    std::string body;
};

class Document {
public:
    /// An empty document (just the root map) edited by a fresh random actor.
    Document();
    /// An empty document edited by `actor`.
    explicit Document(ActorId actor);
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    /// The actor whose changes this document makes.
    const ActorId& actor_id() const;

    // ---- reading ----

    /// The kind of the object, or nullopt when no such object exists.
    std::optional<ObjKind> kind(const ObjId& obj) const;
    /// The value at `key` of map `obj`; nullopt when `obj` is not a map or the key is unset.
    std::optional<Value> get(const ObjId& obj, std::string_view key) const;
    /// The element at `index` of list `obj`; nullopt when `obj` is not a list or index >= length.
    std::optional<Value> get(const ObjId& obj, std::size_t index) const;
    /// The keys of map `obj` in byte order; empty when `obj` is not a map.
    std::vector<std::string> keys(const ObjId& obj) const;
    /// Elements of a list, code points of a text, keys of a map; 0 when no such object exists.
    std::size_t length(const ObjId& obj) const;
    /// The content of text object `obj` as UTF-8; "" when `obj` is not a text object.
    std::string text(const ObjId& obj) const;

    // ---- writing (each opens a transaction when none is open) ----
    //
    // One change must stay small enough to be written and read back as one log record: a transaction
    // whose operations grow past `max_change_bytes` is committed in parts (each part a complete change,
    // so a very large paste or deletion is saved as several changes), a text insert is split into
    // operations of at most `max_text_op_bytes`, and a key or string value longer than
    // `max_value_bytes` is refused with an error.

    /// The encoded size past which an open transaction is committed before the next operation.
    static constexpr std::size_t max_change_bytes = std::size_t {16} << 20;
    /// The longest text one insert operation carries.
    static constexpr std::size_t max_text_op_bytes = std::size_t {1} << 20;
    /// The longest key or string value `put` and `insert` accept.
    static constexpr std::size_t max_value_bytes = std::size_t {16} << 20;

    /// Sets map `obj`'s `key` to a scalar.
    Result<void> put(const ObjId& obj, std::string_view key, Scalar value);
    /// Sets map `obj`'s `key` to a new empty object of `kind`, replacing what was there; its id.
    Result<ObjId> put_object(const ObjId& obj, std::string_view key, ObjKind kind);
    /// Removes `key` from map `obj` (no-op success when it is unset).
    Result<void> delete_key(const ObjId& obj, std::string_view key);
    /// Inserts a scalar before position `index` of list `obj` (index == length appends).
    Result<void> insert(const ObjId& obj, std::size_t index, Scalar value);
    /// Inserts a new empty object of `kind` before position `index` of list `obj`; its id.
    Result<ObjId> insert_object(const ObjId& obj, std::size_t index, ObjKind kind);
    /// Removes the element at `index` of list `obj`.
    Result<void> remove(const ObjId& obj, std::size_t index);
    /// In text object `obj`, removes `delete_count` code points from code point `pos` on and inserts
    /// `insert` there. Invalid UTF-8 in `insert` is stored as U+FFFD. Fails when pos + delete_count
    /// exceeds the length.
    Result<void> splice_text(
        const ObjId& obj, std::size_t pos, std::size_t delete_count, std::string_view insert);

    // ---- transactions and merging ----

    /// True while a transaction holds uncommitted operations.
    bool has_pending_changes() const;
    /// Closes the open transaction into one change and hands it to the commit listener; the change's
    /// ref, or nullopt when nothing was pending.
    std::optional<ChangeRef> commit();
    /// Called with every change this document commits (used by persistence to write its log).
    void set_commit_listener(std::function<void(const Change&)> listener);

    /// The current heads (committed changes only).
    Heads heads() const;
    /// Every applied change that is not in the causal past of `heads`, in an order that respects
    /// dependencies. Heads unknown to this document are ignored (their past counts as unknown).
    std::vector<Change> changes_since(const Heads& heads) const;
    /// Every applied change, dependencies first.
    std::vector<Change> changes() const;
    /// Merges changes from other actors (or this one, e.g. from a saved log). Commits the open
    /// transaction first, unless `changes` is empty. Malformed changes are rejected and reported; the
    /// rest still apply.
    ApplyReport apply_changes(std::span<const Change> changes);
    /// The changes that queued changes wait for and that this document has not seen.
    std::vector<ChangeRef> missing_dependencies() const;
    /// Declares changes permanently lost (a damaged log record): queued changes stop waiting for them
    /// and apply without them; operations that refer to an object or element they created are skipped.
    /// Commits the open transaction first. Returns the number of changes that applied as a result.
    std::size_t declare_lost(std::span<const ChangeRef> lost);

    /// The memory the elements of the document's lists and texts take (see `MemoryUse`).
    MemoryUse memory_use() const;

    /// All applied changes as bytes (a length-prefixed, checksummed list of encoded changes).
    std::string save() const;
    /// A document holding the changes in `bytes` (from `save`), edited by `actor`. Fails with a clear
    /// message on damaged or malformed input.
    static Result<Document> load(std::string_view bytes, ActorId actor);
    /// The same, with a fresh random actor.
    static Result<Document> load(std::string_view bytes);

    /// The merged state as bytes: every object as it is now (deleted text as runs of ids), the changes
    /// it covers and the changes still waiting for a dependency, but no history. Commits the open
    /// transaction first. Its size follows the live document, not the number of changes made.
    /// `extra` records are stored with the state, checksummed and counted like it (their kinds must be
    /// at least `SnapshotExtra::first_kind`).
    std::string snapshot(std::span<const SnapshotExtra> extra = {});
    /// A document holding the state in `bytes` (from `snapshot`), edited by `actor`. Its history
    /// starts there: `changes` and `changes_since` hold only changes applied after it, and the changes
    /// it covers count as applied (merging them again does nothing). Fails with a clear message on
    /// damaged, incomplete or malformed input, or a format newer than this program reads. When `extra`
    /// is given it receives the records of kinds from `SnapshotExtra::first_kind` on, in file order.
    static Result<Document> from_snapshot(
        std::string_view bytes, ActorId actor, std::vector<SnapshotExtra>* extra = nullptr);
    /// True when `bytes` (at least the first 12 bytes of a file) start like a snapshot of a format
    /// newer than this program reads: such a file is kept for the program that wrote it.
    static bool is_newer_snapshot_format(std::string_view bytes);

private:
    std::unique_ptr<DocumentState> m_state;
};

/// Edits text object `obj` into `new_text` with one splice from the common prefix and suffix of the
/// old and new text (nothing when they are equal). Never splits a UTF-8 character: the splice starts
/// and ends on character boundaries. Invalid UTF-8 in `new_text` is stored as U+FFFD.
Result<void> splice_text_diffed(Document& doc, const ObjId& obj, std::string_view new_text);

} // namespace vorn_ui::doc
