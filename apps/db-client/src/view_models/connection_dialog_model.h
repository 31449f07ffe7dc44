#pragma once

// The behaviour of the new-connection dialog: which engine is chosen, which fields show for it, which
// field has focus, the Tab order, and the record that Save builds. The text inputs themselves belong to
// the view; this model holds their texts so the rules can be tested without a window.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/connection_record.h"

namespace db_client {

enum class DialogField : std::uint8_t {
    Name = 0,
    Host = 1,
    Port = 2,
    Database = 3,
    User = 4,
    Password = 5,
    FilePath = 6,
};

inline constexpr std::size_t dialog_field_count = 7;

/// The fixed facts of one field: widget id, semantic key, visible label, accessibility label and the
/// text it starts with.
struct DialogFieldInfo {
    std::string_view input_id;
    std::string_view key;
    std::string_view label;
    std::string_view accessibility_label;
    std::string_view initial_text;
};

const DialogFieldInfo& dialog_field_info(DialogField field);

/// The field whose semantic key is `key` ("name", "host", "port", "database", "user", "password",
/// "file-path"), or nothing.
std::optional<DialogField> dialog_field_by_key(std::string_view key);

/// The fields shown for an engine, in order: Name and SQLite file path for SQLite; Name, Host, Port,
/// Database, User, Password for the server engines.
const std::vector<DialogField>& visible_dialog_fields(EngineKind engine);

/// Reads a port as typed: an optional leading "+", then decimal digits only, at most 65535. Anything
/// else (empty, spaces, letters, too large) gives nothing.
std::optional<std::uint16_t> parse_dialog_port(std::string_view text);

class ConnectionDialogModel {
public:
    ConnectionDialogModel();

    /// Opens with the defaults: PostgreSQL, the initial texts, focus on Name. Nothing typed earlier survives.
    void open();
    /// Closes and drops the focus (the entry is discarded).
    void close();
    bool is_open() const { return m_open; }
    /// Counts the openings, so a view holding its own copies of the texts knows when to start over.
    std::uint64_t generation() const { return m_generation; }

    /// Chooses an engine. Fills an empty port with that engine's default and moves the focus to Name when
    /// the focused field is not shown for the new engine.
    void set_engine(EngineKind engine);
    EngineKind engine() const { return m_engine; }

    void focus(std::optional<DialogField> field) { m_focused = field; }
    const std::optional<DialogField>& focused() const { return m_focused; }
    /// Focuses the next visible field, wrapping from the last to the first; with no focus, the first.
    void focus_next();

    const std::string& text(DialogField field) const { return m_texts[static_cast<std::size_t>(field)]; }
    void set_text(DialogField field, std::string text)
    {
        m_texts[static_cast<std::size_t>(field)] = std::move(text);
    }

    /// The record Save produces: a new id, the trimmed name ("Untitled" when blank), the texts as typed,
    /// and the port as typed or the engine's default (0 for SQLite) when it does not read.
    ConnectionRecord build_record() const;

private:
    std::array<std::string, dialog_field_count> m_texts;
    EngineKind m_engine = EngineKind::PostgreSQL;
    std::optional<DialogField> m_focused;
    bool m_open = false;
    std::uint64_t m_generation = 0;
};

} // namespace db_client
