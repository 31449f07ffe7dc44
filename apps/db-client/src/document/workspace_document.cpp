/*
 * Reads and writes the workspace document. The editor's SQL is a text object under a map at the
 * root, while connections and saved queries are lists of entry maps in which a removed flag hides
 * an entry without deleting it. Readers never create objects and fall back to empty text, zero or
 * skipping; only the editor functions create the editor map and text on demand. A connection entry
 * without a valid stored id gets a UUID derived from its object id, and find_entry accepts either
 * form.
 */
#include "document/workspace_document.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>

#include <fmt/format.h>
#include <uuid/uuid.h>

namespace db_client {

namespace {

using vorn_ui::doc::ObjId;
using vorn_ui::doc::ObjKind;

// The store cannot refuse these writes (the root always exists, and the map was just read or created),
// so a failure means the store itself is broken: stop rather than run on with a missing editor.
[[noreturn]] void invariant_breach(std::string_view message, const std::string& detail)
{
    // Printed to stderr before aborting, so the failing call and the store's own error text are
    // recorded.
    fmt::print(stderr, "internal error: {}: {}\n", message, detail);
    std::abort();
}

std::optional<ObjId> object_at(const Document& document, const ObjId& map, std::string_view key, ObjKind kind)
{
    const auto value = document.get(map, key);
    // Missing keys and values of another kind both give nullopt, so a scalar where a map is
    // expected reads as absent.
    return value ? value->object_of(kind) : std::nullopt;
}

std::string string_or_empty(const Document& document, const ObjId& entry, std::string_view key)
{
    const auto value = document.get(entry, key);
    if (!value) {
        return {};
    }
    const std::string* text = value->as_string();
    return text ? *text : std::string();
}

bool is_true(const Document& document, const ObjId& entry, std::string_view key)
{
    const auto value = document.get(entry, key);
    // Only a stored boolean true counts; a missing key, false or any non-boolean value reads as
    // false.
    return value && value->as_bool() == true;
}

// An integer of either signedness, reduced to its low 16 bits; 0 for anything else.
std::uint16_t port_of(const Document& document, const ObjId& entry)
{
    const auto value = document.get(entry, doc_keys::port);
    if (!value) {
        return 0;
    }
    // Signed is tried first; -1 becomes 0xffff, i.e. 65535, and 70000 becomes 70000 & 0xffff =
    // 4464.
    if (const auto signed_port = value->as_int()) {
        return static_cast<std::uint16_t>(static_cast<std::uint64_t>(*signed_port) & 0xffffU);
    }
    if (const auto unsigned_port = value->as_uint()) {
        return static_cast<std::uint16_t>(*unsigned_port & 0xffffU);
    }
    return 0;
}

// Calls `visit` with each live entry map of the list under `root_key`, in order.
template <typename Visit>
void for_each_live_entry(const Document& document, std::string_view root_key, Visit visit)
{
    const auto list = object_at(document, ObjId::root(), root_key, ObjKind::List);
    if (!list) {
        return;
    }
    const std::size_t length = document.length(*list);
    for (std::size_t index = 0; index < length; ++index) {
        const auto element = document.get(*list, index);
        const auto entry = element ? element->object_of(ObjKind::Map) : std::nullopt;
        // Non-map elements and entries whose removed flag is true are skipped; a missing list
        // gives no calls at all.
        if (!entry || is_true(document, *entry, doc_keys::removed)) {
            continue;
        }
        visit(*entry);
    }
}

std::optional<Uuid> id_of(const Document& document, const ObjId& entry)
{
    const auto value = document.get(entry, doc_keys::id);
    const std::string* text = value ? value->as_string() : nullptr;
    // Text that does not parse as a UUID gives nullopt, the same as a missing or non-string id.
    return text ? Uuid::parse(*text) : std::nullopt;
}

// The namespace of the ids derived from entry identities.
constexpr uuid_t ENTRY_ID_NAMESPACE
    = {0x51, 0xa7, 0xe7, 0xe5, 0x9c, 0xf0, 0x41, 0xf0, 0x8b, 0x24, 0xdb, 0xba, 0xf1, 0x30, 0xc4, 0x76};

// The id a connection entry is listed under.
Uuid listed_id(const Document& document, const ObjId& entry)
{
    // A valid stored id wins; otherwise the derived id, which is the same on every read of the
    // same entry.
    return id_of(document, entry).value_or(derived_entry_id(entry));
}

} // namespace

ObjId editor_text_object(Document& document)
{
    auto editor = object_at(document, ObjId::root(), doc_keys::editor, ObjKind::Map);
    // When the editor key is absent or holds something other than a map, a new map is put under
    // it.
    if (!editor) {
        auto created = document.put_object(ObjId::root(), doc_keys::editor, ObjKind::Map);
        if (!created) {
            invariant_breach("put_object editor on root never fails", created.error());
        }
        editor = *created;
    }
    // The SQL text object is reused when present, so repeated calls return the same object.
    if (auto text = object_at(document, *editor, doc_keys::editor_sql, ObjKind::Text)) {
        return *text;
    }
    auto created = document.put_object(*editor, doc_keys::editor_sql, ObjKind::Text);
    if (!created) {
        invariant_breach("put_object sql text never fails", created.error());
    }
    return *created;
}

std::optional<ObjId> find_editor_text_object(const Document& document)
{
    const auto editor = object_at(document, ObjId::root(), doc_keys::editor, ObjKind::Map);
    if (!editor) {
        return std::nullopt;
    }
    // Unlike editor_text_object, this never writes, so it works on a const document and returns
    // nullopt when either level is missing.
    return object_at(document, *editor, doc_keys::editor_sql, ObjKind::Text);
}

std::string editor_sql(const Document& document)
{
    const auto editor = object_at(document, ObjId::root(), doc_keys::editor, ObjKind::Map);
    if (!editor) {
        return {};
    }
    const auto text = object_at(document, *editor, doc_keys::editor_sql, ObjKind::Text);
    return text ? document.text(*text) : std::string();
}

Result<void> set_editor_sql(Document& document, std::string_view text)
{
    // Creating the text object first means the splice always has a target, even on a fresh
    // document.
    const ObjId object = editor_text_object(document);
    auto spliced = vorn_ui::doc::splice_text_diffed(document, object, text);
    if (!spliced) {
        return pass_error(std::move(spliced));
    }
    return {};
}

std::vector<ConnectionRecord> load_connections(const Document& document)
{
    std::vector<ConnectionRecord> connections;
    for_each_live_entry(document, doc_keys::connections, [&](const ObjId& entry) {
        ConnectionRecord record;
        // An entry without a valid id still needs one that holds from frame to frame: a fresh id at
        // every read would make an active entry look like a new connection each time.
        record.id = listed_id(document, entry);
        record.name = string_or_empty(document, entry, doc_keys::name);
        record.engine = parse_engine_kind(string_or_empty(document, entry, doc_keys::engine));
        record.host = string_or_empty(document, entry, doc_keys::host);
        record.port = port_of(document, entry);
        record.database = string_or_empty(document, entry, doc_keys::database);
        record.user = string_or_empty(document, entry, doc_keys::user);
        record.file_path = string_or_empty(document, entry, doc_keys::file_path);
        record.is_sample = is_true(document, entry, doc_keys::is_sample);
        connections.push_back(std::move(record));
    });
    return connections;
}

std::vector<SavedQuery> load_saved_queries(const Document& document)
{
    std::vector<SavedQuery> queries;
    for_each_live_entry(document, doc_keys::saved_queries, [&](const ObjId& entry) {
        const auto id = id_of(document, entry);
        // Unlike connections, a saved query with no valid stored id is dropped rather than given a
        // derived one.
        if (!id) {
            return;
        }
        queries.push_back(SavedQuery {*id, string_or_empty(document, entry, doc_keys::name),
            string_or_empty(document, entry, doc_keys::sql)});
    });
    return queries;
}

Uuid derived_entry_id(const ObjId& entry)
{
    // The creating operation names the entry in every replica of the document, and is never reused.
    const std::string name = entry.to_string();
    uuid_t derived;
    // Name-based SHA-1 UUID in a fixed namespace: the same object id text always yields the same
    // UUID, so the id holds across reads.
    uuid_generate_sha1(derived, ENTRY_ID_NAMESPACE, name.data(), name.size());
    std::array<std::uint8_t, 16> bytes {};
    std::copy(std::begin(derived), std::end(derived), bytes.begin());
    return Uuid(bytes);
}

EntryLookup find_entry(const Document& document, const ObjId& list, std::string_view id)
{
    if (document.kind(list) != ObjKind::List) {
        // A key that is not a list reports not found at index 0.
        return EntryLookup {false, 0};
    }
    const std::size_t length = document.length(list);
    for (std::size_t index = 0; index < length; ++index) {
        const auto element = document.get(list, index);
        const auto entry = element ? element->object_of(ObjKind::Map) : std::nullopt;
        if (!entry) {
            continue;
        }
        const auto stored = document.get(*entry, doc_keys::id);
        const std::string* text = stored ? stored->as_string() : nullptr;
        // Matches the stored text exactly or the id the entry is listed under, so an id taken from
        // load_connections finds its entry even when it was derived; removed entries are not
        // skipped here.
        if ((text && *text == id) || listed_id(document, *entry).to_string() == id) {
            return EntryLookup {true, index};
        }
    }
    // Not found reports the list length, e.g. 3 for a three-element list.
    return EntryLookup {false, length};
}

} // namespace db_client
