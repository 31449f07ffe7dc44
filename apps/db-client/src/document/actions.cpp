#include "document/actions.h"

#include <array>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "model/engine_kind.h"
#include "document/payload_codec.h"
#include "vorn_actions/executor.h"
#include "vorn_ui/bound_dispatch.h"

namespace db_client {

namespace {

using payload::Json;
using vorn_ui::doc::ObjId;
using vorn_ui::doc::ObjKind;

constexpr std::array<std::string_view, 5> variant_names
    = {"AddConnection", "RemoveConnection", "RenameConnection", "SaveQuery", "RemoveQuery"};

std::string quoted(const std::string& text)
{
    return payload::dump_compact(Json(text));
}

// ---- encoding ----

Json fields(const DbAction::AddConnection& add)
{
    Json inner = Json::object();
    inner["id"] = add.id;
    inner["name"] = add.name;
    inner["engine"] = add.engine;
    inner["host"] = add.host;
    inner["port"] = add.port;
    inner["database"] = add.database;
    inner["user"] = add.user;
    inner["file_path"] = add.file_path;
    return inner;
}

Json fields(const DbAction::RemoveConnection& remove)
{
    return Json {{"id", remove.id}};
}

Json fields(const DbAction::RenameConnection& rename)
{
    Json inner = Json::object();
    inner["id"] = rename.id;
    inner["name"] = rename.name;
    return inner;
}

Json fields(const DbAction::SaveQuery& save)
{
    Json inner = Json::object();
    inner["id"] = save.id;
    inner["name"] = save.name;
    inner["sql"] = save.sql;
    return inner;
}

Json fields(const DbAction::RemoveQuery& remove)
{
    return Json {{"id", remove.id}};
}

// ---- decoding ----

Result<DbAction> decode_inner(std::size_t variant, const Json& inner)
{
    auto id = payload::string_field(inner, "id");
    if (!id)
        return fail(std::move(id.error()));
    switch (variant) {
    case 0: {
        DbAction::AddConnection add;
        add.id = std::move(*id);
        for (auto [field, target] : {std::pair {"name", &add.name}, std::pair {"engine", &add.engine},
                 std::pair {"host", &add.host}}) {
            auto text = payload::string_field(inner, field);
            if (!text)
                return fail(std::move(text.error()));
            *target = std::move(*text);
        }
        auto port = payload::unsigned_field(inner, "port", std::numeric_limits<std::uint32_t>::max(), "u32");
        if (!port)
            return fail(std::move(port.error()));
        add.port = static_cast<std::uint32_t>(*port);
        for (auto [field, target] : {std::pair {"database", &add.database}, std::pair {"user", &add.user},
                 std::pair {"file_path", &add.file_path}}) {
            auto text = payload::string_field(inner, field);
            if (!text)
                return fail(std::move(text.error()));
            *target = std::move(*text);
        }
        return DbAction {std::move(add)};
    }
    case 1:
        return DbAction {DbAction::RemoveConnection {std::move(*id)}};
    case 2: {
        auto name = payload::string_field(inner, "name");
        if (!name)
            return fail(std::move(name.error()));
        return DbAction {DbAction::RenameConnection {std::move(*id), std::move(*name)}};
    }
    case 3: {
        auto name = payload::string_field(inner, "name");
        if (!name)
            return fail(std::move(name.error()));
        auto sql = payload::string_field(inner, "sql");
        if (!sql)
            return fail(std::move(sql.error()));
        return DbAction {DbAction::SaveQuery {std::move(*id), std::move(*name), std::move(*sql)}};
    }
    default:
        return DbAction {DbAction::RemoveQuery {std::move(*id)}};
    }
}

// ---- applying ----

// The list under a root key, created (replacing any other value) when `create` is set and it is missing.
Result<std::optional<ObjId>> stored_list(Document& document, std::string_view root_key, bool create)
{
    const auto value = document.get(ObjId::root(), root_key);
    if (const auto list = value ? value->object_of(ObjKind::List) : std::nullopt)
        return std::optional<ObjId>(*list);
    if (!create)
        return std::optional<ObjId>();
    auto created = document.put_object(ObjId::root(), root_key, ObjKind::List);
    if (!created)
        return fail(std::move(created.error()));
    return std::optional<ObjId>(*created);
}

// The entry map with this id in the list, if any.
std::optional<ObjId> stored_entry(const Document& document, const ObjId& list, std::string_view id)
{
    const auto lookup = find_entry(document, list, id);
    if (!lookup.found)
        return std::nullopt;
    const auto element = document.get(list, lookup.index);
    return element ? element->object_of(ObjKind::Map) : std::nullopt;
}

// Puts members in order, stopping at the first store error.
Result<void> put_all(Document& document, const ObjId& entry,
    std::initializer_list<std::pair<std::string_view, vorn_ui::doc::Scalar>> members)
{
    for (const auto& [key, value] : members) {
        auto put = document.put(entry, key, value);
        if (!put)
            return fail(std::move(put.error()));
    }
    return {};
}

Result<ObjId> append_entry(Document& document, const ObjId& list)
{
    auto entry = document.insert_object(list, document.length(list), ObjKind::Map);
    if (!entry)
        return fail(std::move(entry.error()));
    return *entry;
}

Result<void> apply_add(const DbAction::AddConnection& add, Document& document)
{
    auto list = stored_list(document, doc_keys::connections, true);
    if (!list)
        return fail(std::move(list.error()));
    if (const auto existing = stored_entry(document, **list, add.id))
        return put_all(document, *existing, {{doc_keys::removed, false}});
    auto entry = append_entry(document, **list);
    if (!entry)
        return fail(std::move(entry.error()));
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
    if (!list)
        return fail(std::move(list.error()));
    if (!*list)
        return {};
    const auto entry = stored_entry(document, **list, id);
    if (!entry)
        return {};
    return put_all(document, *entry, members);
}

Result<void> apply_save(const DbAction::SaveQuery& save, Document& document)
{
    auto list = stored_list(document, doc_keys::saved_queries, true);
    if (!list)
        return fail(std::move(list.error()));
    if (const auto existing = stored_entry(document, **list, save.id))
        return put_all(document, *existing,
            {{doc_keys::removed, false}, {doc_keys::name, save.name}, {doc_keys::sql, save.sql}});
    auto entry = append_entry(document, **list);
    if (!entry)
        return fail(std::move(entry.error()));
    return put_all(document, *entry,
        {{doc_keys::id, save.id}, {doc_keys::name, save.name}, {doc_keys::sql, save.sql},
            {doc_keys::removed, false}});
}

template <typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

} // namespace

std::string_view db_action_name(const DbAction& action)
{
    return variant_names[action.value.index()];
}

std::string db_action_debug_text(const DbAction& action)
{
    return std::visit(
        Overloaded {
            [](const DbAction::AddConnection& add) {
                return fmt::format("AddConnection {{ id: {}, name: {}, engine: {}, host: {}, port: {}, "
                                   "database: {}, user: {}, file_path: {} }}",
                    quoted(add.id), quoted(add.name), quoted(add.engine), quoted(add.host), add.port,
                    quoted(add.database), quoted(add.user), quoted(add.file_path));
            },
            [](const DbAction::RemoveConnection& remove) {
                return fmt::format("RemoveConnection {{ id: {} }}", quoted(remove.id));
            },
            [](const DbAction::RenameConnection& rename) {
                return fmt::format(
                    "RenameConnection {{ id: {}, name: {} }}", quoted(rename.id), quoted(rename.name));
            },
            [](const DbAction::SaveQuery& save) {
                return fmt::format("SaveQuery {{ id: {}, name: {}, sql: {} }}", quoted(save.id),
                    quoted(save.name), quoted(save.sql));
            },
            [](const DbAction::RemoveQuery& remove) {
                return fmt::format("RemoveQuery {{ id: {} }}", quoted(remove.id));
            },
        },
        action.value);
}

std::string encode_db_action_payload(const DbAction& action)
{
    return payload::tagged(db_action_name(action),
        std::visit([](const auto& variant) { return fields(variant); }, action.value));
}

vorn_actions::EncodedAction encode_db_action(const DbAction& action)
{
    return vorn_actions::EncodedAction {std::string(db_action_kind), encode_db_action_payload(action)};
}

Result<DbAction> decode_db_action(std::string_view text)
{
    auto outer = payload::parse(text);
    if (!outer)
        return fail(std::move(outer.error()));
    auto variant = payload::variant_of(*outer, "DbAction", variant_names);
    if (!variant)
        return fail(std::move(variant.error()));
    return decode_inner(variant->index, *variant->inner);
}

Result<void> apply_db_action(const DbAction& action, Document& document)
{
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

tl::expected<void, std::string> DbActionObject::apply(vorn_ui::doc::Document& document) const
{
    return apply_db_action(m_action, document);
}

vorn_actions::ActionDecoder db_action_decoder()
{
    return [](std::string_view payload_text)
               -> tl::expected<std::unique_ptr<vorn_actions::Action>, std::string> {
        auto decoded = decode_db_action(payload_text);
        if (!decoded)
            return tl::unexpected(std::move(decoded.error()));
        return std::make_unique<DbActionObject>(std::move(*decoded));
    };
}

tl::expected<void, vorn_actions::ActionError> register_db_action_kind(vorn_actions::ActionRegistry& registry)
{
    return registry.register_kind(std::string(db_action_kind), db_action_decoder());
}

DbAction add_connection_action(const ConnectionRecord& record)
{
    return DbAction {DbAction::AddConnection {record.id.to_string(), record.name,
        std::string(engine_identifier(record.engine)), record.host, record.port, record.database, record.user,
        record.file_path}};
}

std::string dispatch_label(std::string_view payload_text)
{
    const auto parsed = payload::parse(payload_text);
    if (parsed && parsed->is_object() && parsed->size() == 1)
        return vorn_actions::context::humanize_identifier(parsed->begin().key());
    if (parsed && parsed->is_string())
        return vorn_actions::context::humanize_identifier(parsed->get<std::string>());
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
    const vorn_actions::EncodedAction encoded = encode_db_action(action);
    const auto base = db_action_context(dispatch_label(encoded.payload));
    auto before = bound_dispatch::typed_action_before(document, encoded);
    const auto context = host.context() ? base.enriched_by(*host.context()) : base;

    const DbActionObject object(action);
    const auto dispatched = vorn_actions::executor::dispatch_by_with_context(
        document, object, encoded, host.transport(), document.actor_id().bytes, context);
    if (!dispatched) {
        host.note_failed(dispatched.error(), encoded.kind);
        return;
    }
    host.note_dispatched();
    if (before)
        bound_dispatch::report_typed_action(
            std::move(*before), bound_dispatch::settled_heads(document), context);
}

} // namespace db_client
