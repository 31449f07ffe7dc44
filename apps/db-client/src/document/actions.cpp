/*
 * Gives each DbAction variant a wire form, applies it to the workspace document and dispatches it
 * through the framework's executor. A single payload codec, built from per-variant field lists,
 * names, encodes, decodes and describes the actions. The registered decoder turns a payload back
 * into a DbActionObject, whose apply visits the variant. Applying finds or creates the list under
 * a root key, looks up an entry map by its id and puts scalar members on it. No code here deletes
 * an entry; removal only sets the removed flag.
 */
#include "document/actions.h"

#include <optional>
#include <utility>

#include "document/payload_codec.h"
#include "model/engine_kind.h"
#include "vorn_actions/bound_dispatch.h"
#include "vorn_actions/executor.h"

namespace db_client {

namespace {

using payload::alternative;
using payload::field;
using vorn_ui::doc::ObjId;
using vorn_ui::doc::ObjKind;
using Add = DbAction::AddConnection;
using Rename = DbAction::RenameConnection;
using Save = DbAction::SaveQuery;

// The wire form of every document action: its name and its fields in declaration order.
constexpr auto action_codec = payload::variant_codec<DbAction::Variant>("DbAction",
    alternative<Add>("AddConnection", field("id", &Add::id), field("name", &Add::name),
        field("engine", &Add::engine), field("host", &Add::host), field("port", &Add::port),
        field("database", &Add::database), field("user", &Add::user), field("file_path", &Add::file_path)),
    alternative<DbAction::RemoveConnection>("RemoveConnection", field("id", &DbAction::RemoveConnection::id)),
    alternative<Rename>("RenameConnection", field("id", &Rename::id), field("name", &Rename::name)),
    alternative<Save>(
        "SaveQuery", field("id", &Save::id), field("name", &Save::name), field("sql", &Save::sql)),
    alternative<DbAction::RemoveQuery>("RemoveQuery", field("id", &DbAction::RemoveQuery::id)));

// ---- applying ----

// The list under a root key, created (replacing any other value) when `create` is set and it is missing.
Result<std::optional<ObjId>> stored_list(Document& document, std::string_view root_key, bool create)
{
    const auto value = document.get(ObjId::root(), root_key);
    // Only a list object under the key is taken; an absent value or a value of another kind counts
    // as missing.
    if (const auto list = value ? value->object_of(ObjKind::List) : std::nullopt) {
        return std::optional<ObjId>(*list);
    }
    // Without create, a missing list is a success carrying no id, so callers can tell absence
    // apart from a store error.
    if (!create) {
        return std::optional<ObjId>();
    }
    auto created = document.put_object(ObjId::root(), root_key, ObjKind::List);
    if (!created) {
        return pass_error(std::move(created));
    }
    return std::optional<ObjId>(*created);
}

// The entry map with this id in the list, if any.
std::optional<ObjId> stored_entry(const Document& document, const ObjId& list, std::string_view id)
{
    const auto lookup = find_entry(document, list, id);
    if (!lookup.found) {
        return std::nullopt;
    }
    // An element at the found index that is not a map counts as no entry, so apply_add would then
    // append a fresh one.
    const auto element = document.get(list, lookup.index);
    return element ? element->object_of(ObjKind::Map) : std::nullopt;
}

// Puts members in order, stopping at the first store error.
Result<void> put_all(Document& document, const ObjId& entry,
    std::initializer_list<std::pair<std::string_view, vorn_ui::doc::Scalar>> members)
{
    // This loop does not undo puts that were made before a failing one.
    for (const auto& [key, value] : members) {
        auto put = document.put(entry, key, value);
        if (!put) {
            return pass_error(std::move(put));
        }
    }
    return {};
}

Result<ObjId> append_entry(Document& document, const ObjId& list)
{
    // Inserting at the list's current length appends, so entries keep the order in which they were
    // added.
    auto entry = document.insert_object(list, document.length(list), ObjKind::Map);
    if (!entry) {
        return pass_error(std::move(entry));
    }
    return *entry;
}

Result<void> apply_add(const DbAction::AddConnection& add, Document& document)
{
    auto list = stored_list(document, doc_keys::connections, true);
    if (!list) {
        return pass_error(std::move(list));
    }
    // A stored entry with this id, whether removed or live, is only marked live. Its stored name,
    // host and other members stay as they are and the action's fields are ignored, so re-adding an
    // id never changes a connection's settings.
    if (const auto existing = stored_entry(document, **list, add.id)) {
        return put_all(document, *existing, {{doc_keys::removed, false}});
    }
    auto entry = append_entry(document, **list);
    if (!entry) {
        return pass_error(std::move(entry));
    }
    // The port is widened from a 32-bit unsigned value to a signed 64-bit scalar, so every port,
    // up to 4294967295, fits without changing sign.
    return put_all(document, *entry,
        {{doc_keys::id, add.id}, {doc_keys::name, add.name}, {doc_keys::engine, add.engine},
            {doc_keys::host, add.host}, {doc_keys::port, static_cast<std::int64_t>(add.port)},
            {doc_keys::database, add.database}, {doc_keys::user, add.user},
            {doc_keys::file_path, add.file_path}, {doc_keys::removed, false}});
}

// Puts members on the entry with this id when the list and the entry exist; succeeds without change
// otherwise.
Result<void> update_existing(Document& document, std::string_view root_key, std::string_view id,
    std::initializer_list<std::pair<std::string_view, vorn_ui::doc::Scalar>> members)
{
    auto list = stored_list(document, root_key, false);
    if (!list) {
        return pass_error(std::move(list));
    }
    // A missing list is not created for a removal or a rename; the action succeeds with nothing
    // written.
    if (!*list) {
        return {};
    }
    const auto entry = stored_entry(document, **list, id);
    // An unknown id is likewise a success with no change, so repeating a removal is harmless.
    if (!entry) {
        return {};
    }
    return put_all(document, *entry, members);
}

Result<void> apply_save(const DbAction::SaveQuery& save, Document& document)
{
    auto list = stored_list(document, doc_keys::saved_queries, true);
    if (!list) {
        return pass_error(std::move(list));
    }
    // Saving over an existing id keeps the entry's position and id, clears its removed flag and
    // replaces its name and SQL, so re-saving a removed query brings it back with the new text.
    if (const auto existing = stored_entry(document, **list, save.id)) {
        return put_all(document, *existing,
            {{doc_keys::removed, false}, {doc_keys::name, save.name}, {doc_keys::sql, save.sql}});
    }
    auto entry = append_entry(document, **list);
    if (!entry) {
        return pass_error(std::move(entry));
    }
    return put_all(document, *entry,
        {{doc_keys::id, save.id}, {doc_keys::name, save.name}, {doc_keys::sql, save.sql},
            {doc_keys::removed, false}});
}

// Merges the lambdas given to std::visit into one overload set, with one lambda per variant
// alternative.
template <typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
// Lets Overloaded { ... } deduce its base types from the lambdas' closure types.
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

} // namespace

// Names, debug text, encoding and decoding all come from action_codec, so the variant names and
// field order declared there hold for every form.
std::string_view db_action_name(const DbAction& action)
{
    return action_codec.name_of(action.value);
}

std::string db_action_debug_text(const DbAction& action)
{
    return action_codec.debug_text(action.value);
}

std::string encode_db_action_payload(const DbAction& action)
{
    return action_codec.encode(action.value);
}

vorn_actions::EncodedAction encode_db_action(const DbAction& action)
{
    return vorn_actions::EncodedAction {std::string(db_action_kind), encode_db_action_payload(action)};
}

Result<DbAction> decode_db_action(std::string_view text)
{
    auto decoded = action_codec.decode(text);
    if (!decoded) {
        return pass_error(std::move(decoded));
    }
    return DbAction {std::move(*decoded)};
}

Result<void> apply_db_action(const DbAction& action, Document& document)
{
    // std::visit needs a callable for every alternative, so a new DbAction variant fails to
    // compile until it is handled here.
    return std::visit(Overloaded {
                          [&](const DbAction::AddConnection& add) { return apply_add(add, document); },
                          [&](const DbAction::RemoveConnection& remove) {
                              return update_existing(
                                  document, doc_keys::connections, remove.id, {{doc_keys::removed, true}});
                          },
                          [&](const DbAction::RenameConnection& rename) {
                              return update_existing(document, doc_keys::connections, rename.id,
                                  {{doc_keys::name, rename.name}});
                          },
                          [&](const DbAction::SaveQuery& save) { return apply_save(save, document); },
                          [&](const DbAction::RemoveQuery& remove) {
                              return update_existing(
                                  document, doc_keys::saved_queries, remove.id, {{doc_keys::removed, true}});
                          },
                      },
        action.value);
}

DbActionObject::DbActionObject(DbAction action)
    : m_action(std::move(action))
{ }

std::string DbActionObject::debug_text() const
{
    return db_action_debug_text(m_action);
}

Result<void> DbActionObject::apply(vorn_ui::doc::Document& document) const
{
    return apply_db_action(m_action, document);
}

vorn_actions::ActionDecoder db_action_decoder()
{
    // Each call of this lambda decodes one payload into a fresh DbActionObject and passes any
    // decode error on unchanged.
    return [](std::string_view payload_text) -> Result<std::unique_ptr<vorn_actions::Action>> {
        auto decoded = decode_db_action(payload_text);
        if (!decoded) {
            return pass_error(std::move(decoded));
        }
        return std::make_unique<DbActionObject>(std::move(*decoded));
    };
}

tl::expected<void, vorn_actions::ActionError> register_db_action_kind(vorn_actions::ActionRegistry& registry)
{
    return registry.register_kind(std::string(db_action_kind), db_action_decoder());
}

DbAction add_connection_action(const ConnectionRecord& record)
{
    // The id goes out as the 36-character lower-case text that stored ids are compared against,
    // and the engine goes out as its identifier text.
    return DbAction {DbAction::AddConnection {record.id.to_string(), record.name,
        std::string(engine_identifier(record.engine)), record.host, record.port, record.database, record.user,
        record.file_path}};
}

std::string dispatch_label(std::string_view payload_text)
{
    // A payload from encode_db_action, such as {"RemoveQuery":{"id":"..."}}, is an object with one
    // member, so its label is the humanized variant name.
    const auto parsed = payload::parse(payload_text);
    if (parsed && parsed->is_object() && parsed->size() == 1) {
        return vorn_actions::context::humanize_identifier(parsed->begin().key());
    }
    if (parsed && parsed->is_string()) {
        return vorn_actions::context::humanize_identifier(parsed->get<std::string>());
    }
    // Invalid JSON, numbers, arrays and objects with zero or several members all fall back to this
    // label.
    return "Update";
}

vorn_actions::ActionContext db_action_context(std::string label)
{
    vorn_actions::ActionContext context;
    context.label = std::move(label);
    context.source
        = vorn_actions::ActionSource {std::string(db_action_source_id), std::string(db_action_source_name)};
    return context;
}

void dispatch_db_action(vorn_actions::ActionHost& host, Document& document, const DbAction& action)
{
    namespace bound_dispatch = vorn_ui::bound_dispatch;
    // Encoding first gives the label, the journal capture and the executor the same payload text.
    const vorn_actions::EncodedAction encoded = encode_db_action(action);
    const auto base = db_action_context(dispatch_label(encoded.payload));
    // The before state must be captured before the executor changes the document. It may be empty,
    // and in that case nothing is reported afterwards.
    auto before = bound_dispatch::typed_action_before(document, encoded);
    // While the host has an invocation in progress, its context enriches the base context;
    // otherwise the base is used as it is.
    const auto context = host.context() ? base.enriched_by(*host.context()) : base;

    const DbActionObject object(action);
    const auto dispatched = vorn_actions::executor::dispatch_by_with_context(
        document, object, encoded, host.transport(), document.actor_id().bytes, context);
    // On failure the host receives the error and the encoded kind, and no journal report is made.
    if (!dispatched) {
        host.note_failed(dispatched.error(), encoded.kind);
        return;
    }
    // The journal report pairs the before state with the document's settled heads after the
    // change.
    host.note_dispatched();
    if (before) {
        bound_dispatch::report_typed_action(
            std::move(*before), bound_dispatch::settled_heads(document), context);
    }
}

} // namespace db_client
