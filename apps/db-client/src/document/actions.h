#pragma once

// The document actions: the only changes ever made to the stored connections and saved queries of the
// workspace document. Each is a typed `DbAction`, encoded as compact JSON of kind "db_client.action",
// applied by the framework's executor, and recorded in the framework's activity journal.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result_type.h"
#include "document/workspace_document.h"
#include "model/connection_record.h"
#include "vorn_actions/action.h"
#include "vorn_actions/context.h"
#include "vorn_actions/encoded_action.h"
#include "vorn_actions/error.h"
#include "vorn_actions/host.h"
#include "vorn_actions/registry.h"

namespace db_client {

/// The kind under which document actions are encoded and registered.
inline constexpr std::string_view db_action_kind = "db_client.action";

/// The reverse-domain identifier and name of the source that document actions carry in their context.
inline constexpr std::string_view db_action_source_id = "app.dbclient.Database";
inline constexpr std::string_view db_action_source_name = "Database";

/// One change to the stored connections or saved queries. Ids are UUIDs in their 36-character
/// hyphenated lower-case form, compared as stored text. There is no password anywhere in an action.
struct DbAction {
    /// Adds a connection entry, or brings back a removed one with the same id (keeping its stored
    /// members). Adding the id of a live entry changes nothing.
    struct AddConnection {
        std::string id;
        std::string name;
        std::string engine;
        std::string host;
        std::uint32_t port = 0;
        std::string database;
        std::string user;
        std::string file_path;

        friend bool operator==(const AddConnection&, const AddConnection&) = default;
    };
    /// Marks a connection entry removed.
    struct RemoveConnection {
        std::string id;

        friend bool operator==(const RemoveConnection&, const RemoveConnection&) = default;
    };
    /// Renames a connection entry, removed or not.
    struct RenameConnection {
        std::string id;
        std::string name;

        friend bool operator==(const RenameConnection&, const RenameConnection&) = default;
    };
    /// Adds a saved query, or replaces the name and SQL of the entry with this id and makes it live.
    struct SaveQuery {
        std::string id;
        std::string name;
        std::string sql;

        friend bool operator==(const SaveQuery&, const SaveQuery&) = default;
    };
    /// Marks a saved-query entry removed.
    struct RemoveQuery {
        std::string id;

        friend bool operator==(const RemoveQuery&, const RemoveQuery&) = default;
    };

    using Variant = std::variant<AddConnection, RemoveConnection, RenameConnection, SaveQuery, RemoveQuery>;
    Variant value;

    friend bool operator==(const DbAction&, const DbAction&) = default;
};

/// The variant's name: "AddConnection", "RemoveConnection", "RenameConnection", "SaveQuery" or
/// "RemoveQuery".
std::string_view db_action_name(const DbAction& action);

/// The variant's name and fields, for logs and test output.
std::string db_action_debug_text(const DbAction& action);

/// The compact JSON payload: `{"<variant>":{<fields in declaration order>}}`. Never fails; invalid
/// UTF-8 in a text is written as U+FFFD.
std::string encode_db_action_payload(const DbAction& action);

/// The action encoded under "db_client.action".
vorn_actions::EncodedAction encode_db_action(const DbAction& action);

/// Reads a payload. Member order is free and unknown inner members (such as "password") are ignored;
/// a missing field, a field of the wrong type, a port outside 0..4294967295, an unknown variant, a
/// repeated member or invalid JSON is an error saying so. An inner value that is not an object is
/// refused as "... expected struct variant DbAction::<variant>".
Result<DbAction> decode_db_action(std::string_view payload);

/// Applies the action to the document inside its open transaction. Removing or renaming an id that is
/// not stored (or when the list does not exist) succeeds without change. The first store error ends
/// the apply and is returned.
Result<void> apply_db_action(const DbAction& action, Document& document);

/// A `DbAction` as the executor sees it.
class DbActionObject final : public vorn_actions::Action {
public:
    explicit DbActionObject(DbAction action);

    const DbAction& action() const { return m_action; }

    std::string debug_text() const override;
    Result<void> apply(vorn_ui::doc::Document& document) const override;
    /// No: the framework commits document actions with the rest of the frame's changes.
    bool commits_immediately() const override { return false; }
    /// Yes: every document action writes to the document.
    bool mutates_document() const override { return true; }

private:
    DbAction m_action;
};

/// The decoder registered for "db_client.action".
vorn_actions::ActionDecoder db_action_decoder();

/// Registers "db_client.action" with its decoder; fails when the kind is already registered.
tl::expected<void, vorn_actions::ActionError> register_db_action_kind(vorn_actions::ActionRegistry& registry);

/// The `AddConnection` for a connection record: its id, name, engine identifier, host, port (widened),
/// database, user and file path. The password is not taken.
DbAction add_connection_action(const ConnectionRecord& record);

/// The label of a dispatched payload: the humanized name of its only member when it is an object with
/// exactly one member, the humanized text when it is a JSON string, else "Update".
std::string dispatch_label(std::string_view payload);

/// The context document actions carry: the label and the source "Database".
vorn_actions::ActionContext db_action_context(std::string label);

/// Dispatches a document action: encodes it, records the state before in the framework's journal,
/// runs the executor with the application's context (enriched by the host's context of an invocation
/// in progress), and reports the change after success. Failures are logged by the host as "action
/// dispatch failed" and leave the application state as it was; nothing is shown.
void dispatch_db_action(vorn_actions::ActionHost& host, Document& document, const DbAction& action);

} // namespace db_client
