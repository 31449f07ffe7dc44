/*
 * Implements the new-connection dialog's rules on top of a fixed table of field facts. The table
 * is indexed by DialogField value and supplies widget ids, keys and starting texts. The list of
 * fields each engine shows drives both the Tab order and the refocusing after an engine change.
 * The model keeps one text per field, reset from the table on construction and on each open.
 * build_record turns those texts into a ConnectionRecord with a fresh id, a fallback name and a
 * parsed or default port.
 */
#include "view_models/connection_dialog_model.h"

#include <algorithm>

namespace db_client {

namespace {

// The entries must stay in DialogField's numeric order: dialog_field_info indexes this array by
// the enum value, and dialog_field_by_key casts a position back to the enum.
constexpr std::array<DialogFieldInfo, dialog_field_count> field_infos = {{
    {"db_connection_name", "name", "Name", "Connection name", "New connection"},
    {"db_connection_host", "host", "Host", "Host", "localhost"},
    {"db_connection_port", "port", "Port", "Port", "5432"},
    {"db_connection_database", "database", "Database", "Database", ""},
    {"db_connection_user", "user", "User", "User", ""},
    {"db_connection_password", "password", "Password", "Password", ""},
    {"db_connection_file_path", "file-path", "SQLite file path", "SQLite file path", ""},
}};

// Strips the six ASCII whitespace characters from both ends without copying; a name of only spaces
// comes out empty, which build_record then replaces with "Untitled".
std::string_view trim_spaces(std::string_view text)
{
    const auto is_space
        = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

const DialogFieldInfo& dialog_field_info(DialogField field)
{
    // at() throws rather than reading past the table when a value outside the seven fields is cast
    // to DialogField.
    return field_infos.at(static_cast<std::size_t>(field));
}

std::optional<DialogField> dialog_field_by_key(std::string_view key)
{
    for (std::size_t i = 0; i < field_infos.size(); ++i) {
        if (field_infos[i].key == key) {
            return static_cast<DialogField>(i);
        }
    }
    return std::nullopt;
}

const std::vector<DialogField>& visible_dialog_fields(EngineKind engine)
{
    static const std::vector<DialogField> file_fields = {DialogField::Name, DialogField::FilePath};
    static const std::vector<DialogField> server_fields = {DialogField::Name, DialogField::Host,
        DialogField::Port, DialogField::Database, DialogField::User, DialogField::Password};
    // Any engine other than SQLite gets the server list.
    return engine == EngineKind::SQLite ? file_fields : server_fields;
}

std::optional<std::uint16_t> parse_dialog_port(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Checking after each digit keeps the 32-bit accumulator below 655360, so even a long string
    // cannot overflow it: "65536" is refused at its fifth digit, "+80" gives 80, and "+" alone is
    // empty after the prefix and gives nothing.
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

ConnectionDialogModel::ConnectionDialogModel()
{
    for (std::size_t i = 0; i < field_infos.size(); ++i) {
        m_texts[i] = std::string(field_infos[i].initial_text);
    }
}

void ConnectionDialogModel::open()
{
    // Everything is reset on each open, so a cancelled entry never carries into the next one; the
    // generation bump tells the view to reload its own copies of the texts.
    m_engine = EngineKind::PostgreSQL;
    for (std::size_t i = 0; i < field_infos.size(); ++i) {
        m_texts[i] = std::string(field_infos[i].initial_text);
    }
    m_open = true;
    ++m_generation;
    m_focused = DialogField::Name;
}

void ConnectionDialogModel::close()
{
    m_open = false;
    m_focused.reset();
}

void ConnectionDialogModel::set_engine(EngineKind engine)
{
    m_engine = engine;
    std::string& port = m_texts[static_cast<std::size_t>(DialogField::Port)];
    // Only an empty port is filled, so a typed port survives an engine switch; going from
    // PostgreSQL to MySQL keeps the PostgreSQL default already in the field, and SQLite leaves the
    // port untouched.
    if (engine == EngineKind::PostgreSQL && port.empty()) {
        port = "5432";
    } else if (engine == EngineKind::MySQL && port.empty()) {
        port = "3306";
    }
    const auto& visible = visible_dialog_fields(engine);
    // For example, with FilePath focused, choosing PostgreSQL hides that field, so focus returns
    // to Name, which every engine shows.
    if (m_focused && std::find(visible.begin(), visible.end(), *m_focused) == visible.end()) {
        m_focused = DialogField::Name;
    }
}

void ConnectionDialogModel::focus_next()
{
    const auto& visible = visible_dialog_fields(m_engine);
    if (!m_focused) {
        m_focused = visible.front();
        return;
    }
    // A focused field missing from the visible list (which focus() allows) is handled like the
    // last field and wraps to the first.
    const auto current = std::find(visible.begin(), visible.end(), *m_focused);
    if (current == visible.end() || std::next(current) == visible.end()) {
        m_focused = visible.front();
    } else {
        m_focused = *std::next(current);
    }
}

ConnectionRecord ConnectionDialogModel::build_record() const
{
    ConnectionRecord record;
    // Each call draws a new version-4 id, so two saves of the same texts give two distinct
    // records.
    record.id = Uuid::generate_v4();
    const std::string_view name = trim_spaces(text(DialogField::Name));
    record.name = name.empty() ? std::string("Untitled") : std::string(name);
    record.engine = m_engine;
    record.host = text(DialogField::Host);
    record.database = text(DialogField::Database);
    record.user = text(DialogField::User);
    record.password = text(DialogField::Password);
    record.file_path = text(DialogField::FilePath);
    // A port that does not parse falls back to the engine's default, or to 0 when the engine has
    // none, as with SQLite per the header.
    record.port
        = parse_dialog_port(text(DialogField::Port)).value_or(engine_default_port(m_engine).value_or(0));
    return record;
}

} // namespace db_client
