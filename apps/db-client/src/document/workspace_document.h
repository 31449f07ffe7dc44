#pragma once

// The application's schema inside the shared workspace document, and its reading.
//
// The root map holds three keys: "connections" and "saved_queries", lists of entry maps that only ever
// grow (removal sets "removed" to true), and "editor", a map whose "sql" text object holds the query
// editor's text. Reading never fails: a missing or ill-typed value takes its default and an ill-typed
// entry is skipped. Passwords never enter the document.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result_type.h"
#include "base/uuid.h"
#include "model/connection_record.h"
#include "vorn_doc/doc.h"

namespace db_client {

using Document = vorn_ui::doc::Document;

/// The root keys of the workspace document and the keys of its stored entries.
namespace doc_keys {
inline constexpr std::string_view connections = "connections";
inline constexpr std::string_view saved_queries = "saved_queries";
inline constexpr std::string_view editor = "editor";
inline constexpr std::string_view editor_sql = "sql";
inline constexpr std::string_view id = "id";
inline constexpr std::string_view name = "name";
inline constexpr std::string_view engine = "engine";
inline constexpr std::string_view host = "host";
inline constexpr std::string_view port = "port";
inline constexpr std::string_view database = "database";
inline constexpr std::string_view user = "user";
inline constexpr std::string_view file_path = "file_path";
inline constexpr std::string_view removed = "removed";
inline constexpr std::string_view is_sample = "is_sample";
inline constexpr std::string_view sql = "sql";
} // namespace doc_keys

/// A saved query as read from the document.
struct SavedQuery {
    Uuid id;
    std::string name;
    std::string sql;

    friend bool operator==(const SavedQuery&, const SavedQuery&) = default;
};

/// The text object holding the editor's SQL. Creates the "editor" map on the root and its "sql" text
/// object when either is missing or of another kind (inside the document's open transaction).
vorn_ui::doc::ObjId editor_text_object(Document& document);

/// The text object holding the editor's SQL when the document has one; creates nothing. Showing the
/// editor uses this: only an edit creates the object, so two programs starting on a new workspace do not
/// each make one, of which the merge would keep one and hide the text written into the other.
std::optional<vorn_ui::doc::ObjId> find_editor_text_object(const Document& document);

/// The editor's SQL; "" when the "editor" map or its "sql" text is missing or of another kind. Reading
/// never creates anything.
std::string editor_sql(const Document& document);

/// Edits the editor's text object into `text` with one minimal splice, creating the object first when
/// needed. Fails only with the document store's error.
Result<void> set_editor_sql(Document& document, std::string_view text);

/// The live (not removed) connection entries, in list order. Passwords are empty and `connected` is
/// false; an entry without a valid "id" is listed under `derived_entry_id` of its map, the same at
/// every read and for every collaborator, for as long as the entry lives.
std::vector<ConnectionRecord> load_connections(const Document& document);

/// The live saved-query entries with a valid "id", in list order.
std::vector<SavedQuery> load_saved_queries(const Document& document);

/// The id an entry without a valid "id" is known by: a name-based (version 5) UUID of the entry map's
/// identity in the document, so it stays the same while the entry lives and differs between entries.
Uuid derived_entry_id(const vorn_ui::doc::ObjId& entry);

/// Where `find_entry` found an id: `index` is the entry's position, or the list length when not found.
struct EntryLookup {
    bool found = false;
    std::size_t index = 0;

    friend bool operator==(const EntryLookup&, const EntryLookup&) = default;
};

/// The first entry of `list` that is a map whose "id" is a string equal, byte for byte, to `id`, or
/// whose listed id (its "id" parsed as a UUID, else `derived_entry_id`) has `id` as its hyphenated
/// lower-case text, so every listed connection can be renamed and removed by the id it was listed
/// under; removed entries count like any other.
EntryLookup find_entry(const Document& document, const vorn_ui::doc::ObjId& list, std::string_view id);

} // namespace db_client
