#pragma once

// Fixtures for the action resource and search tests: a document-mode workspace over a real session,
// worker and SQLite database and a real in-memory workspace document, plus helpers to invoke specs.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/actions.h"
#include "document/db_operation.h"
#include "search/action_resources.h"
#include "search/search_index.h"
#include "state/operation_execution.h"
#include "state/workspace_state.h"

namespace db_client::resource_test {

inline WorkspaceState make_empty_state()
{
    auto created = WorkspaceState::create_empty();
    if (!created) {
        throw std::runtime_error("cannot start a session: " + created.error());
    }
    return std::move(*created);
}

/// A document-mode workspace attached to its own document. Not movable: the state points at the
/// document.
class SharedWorkspace {
public:
    SharedWorkspace()
        : state(make_empty_state())
    {
        state.attach_document(&document);
    }
    SharedWorkspace(const SharedWorkspace&) = delete;
    SharedWorkspace& operator=(const SharedWorkspace&) = delete;

    /// Stores a connection in the document (as the connection dialog would) and returns its id. A
    /// sample connection opens the built-in sample database.
    Uuid add_connection(std::string name, bool sample, std::string database = {})
    {
        ConnectionRecord record;
        record.id = Uuid::generate_v4();
        record.name = std::move(name);
        record.engine = EngineKind::SQLite;
        record.file_path = ":memory:";
        record.database = std::move(database);
        EXPECT_TRUE(apply_db_action(add_connection_action(record), document));
        if (sample) {
            const auto list = document.get(vorn_ui::doc::ObjId::root(), doc_keys::connections)
                                  ->object_of(vorn_ui::doc::ObjKind::List);
            const EntryLookup entry = find_entry(document, *list, record.id.to_string());
            const auto map = document.get(*list, entry.index)->object_of(vorn_ui::doc::ObjKind::Map);
            EXPECT_TRUE(document.put(*map, doc_keys::is_sample, true));
        }
        return record.id;
    }

    /// Makes the connection active and opens it, then runs frames until it answered.
    void connect(const Uuid& id)
    {
        state.connect_after_add = id;
        frame();
        state.session.wait_for_replies();
        frame();
        ASSERT_TRUE(state.session.is_connected());
    }

    /// Runs a statement on the active connection and applies its answer.
    void run(const std::string& sql)
    {
        const ConnectionRecord* active = state.session.active_connection();
        ASSERT_NE(active, nullptr);
        ASSERT_TRUE(execute_operation(
            state, DbClientOperation {DbClientOperation::RunQuery {active->id.to_string(), sql}}));
        state.session.wait_for_replies();
        frame();
    }

    /// Saves a query in the document; returns its id.
    std::string save_query(std::string name, std::string sql)
    {
        std::string id = Uuid::generate_v4().to_string();
        EXPECT_TRUE(
            apply_db_action(DbAction {DbAction::SaveQuery {id, std::move(name), std::move(sql)}}, document));
        return id;
    }

    /// The resource with this id as the root widget's lookup finds it: the workspace resource, or one
    /// stored by the last search refresh.
    std::optional<vorn_actions::ActionResource> find_resource(std::string_view id) const
    {
        return db_client::find_resource(state.session, state.search_state.get(), &document, id);
    }

    /// The workspace resource as built now.
    vorn_actions::ActionResource workspace() const { return workspace_resource(state.session, &document); }

    /// One frame's update, with the document's open transaction committed afterwards as the framework
    /// does.
    void frame()
    {
        state.update(0);
        document.commit();
    }

    Document document;
    WorkspaceState state;
};

/// The ids of a resource's specs, in order.
inline std::vector<std::string> action_ids(const vorn_actions::ActionResource& resource)
{
    std::vector<std::string> ids;
    for (const auto& spec : resource.actions) {
        ids.push_back(spec.id());
    }
    return ids;
}

/// The resource with this id among built resource items, with the specs it offers; none when absent.
inline std::optional<vorn_actions::ActionResource> find_item(
    const std::vector<ResourceItem>& items, std::string_view id)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].resource.id == id) {
            return offered_resource(items, i);
        }
    }
    return std::nullopt;
}

/// Invokes a spec that yields a runtime operation and decodes it.
inline std::optional<DbClientOperation> invoke_operation(
    const vorn_actions::ActionSpec& spec, const vorn_actions::ActionArgs& args = {})
{
    const auto encoded = spec.invoke(args);
    if (!encoded) {
        ADD_FAILURE() << spec.id() << ": " << encoded.error().message();
        return std::nullopt;
    }
    EXPECT_EQ(encoded->kind, db_operation_kind);
    auto decoded = decode_db_operation(encoded->payload);
    EXPECT_TRUE(decoded.has_value()) << encoded->payload;
    return decoded ? std::optional<DbClientOperation>(std::move(*decoded)) : std::nullopt;
}

/// Invokes a spec that yields a document action and decodes it.
inline std::optional<DbAction> invoke_document_action(
    const vorn_actions::ActionSpec& spec, const vorn_actions::ActionArgs& args = {})
{
    const auto encoded = spec.invoke(args);
    if (!encoded) {
        ADD_FAILURE() << spec.id() << ": " << encoded.error().message();
        return std::nullopt;
    }
    EXPECT_EQ(encoded->kind, db_action_kind);
    auto decoded = decode_db_action(encoded->payload);
    EXPECT_TRUE(decoded.has_value()) << encoded->payload;
    return decoded ? std::optional<DbAction>(std::move(*decoded)) : std::nullopt;
}

} // namespace db_client::resource_test
