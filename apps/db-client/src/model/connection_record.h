#pragma once

#include <cstdint>
#include <string>

#include "model/engine_kind.h"
#include "base/uuid.h"

namespace db_client {

/// One connection as the session knows it: the fields stored in the workspace document, plus the
/// password (kept in this process's memory only, never written anywhere) and two runtime flags.
struct ConnectionRecord {
    Uuid id;
    std::string name;
    EngineKind engine = EngineKind::PostgreSQL;
    std::string host;
    /// 0 means the engine's default port.
    std::uint16_t port = 0;
    std::string database;
    std::string user;
    /// Never stored in the document, never logged.
    std::string password;
    /// SQLite database file; ":memory:" names a private in-memory database.
    std::string file_path;
    /// Open the built-in sample database instead, whatever the engine says.
    bool is_sample = false;
    /// Runtime only: the worker holds a live connection for this record.
    bool connected = false;
};

} // namespace db_client
