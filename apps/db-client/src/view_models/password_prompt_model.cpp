/*
 * Implements the password prompt's state changes: open fills it for one connection,
 * mark_connecting and refuse move it between trying a password and waiting for another, and close
 * or dismiss reset it to a default-constructed model.
 */
#include "view_models/password_prompt_model.h"

#include <utility>

namespace db_client {

void PasswordPromptModel::open(
    const Uuid& connection_id, std::string user, std::string host, std::string message)
{
    m_connection_id = connection_id;
    m_user = std::move(user);
    m_host = std::move(host);
    m_message = std::move(message);
    m_open = true;
    m_connecting = false;
    m_dismissed_connect.reset();
}

void PasswordPromptModel::close()
{
    *this = PasswordPromptModel {};
}

void PasswordPromptModel::dismiss()
{
    // Captured before close, because close resets every field, including the dismissed connection;
    // only a connect still in flight is remembered.
    std::optional<Uuid> awaited;
    if (m_open && m_connecting) {
        awaited = m_connection_id;
    }
    close();
    m_dismissed_connect = awaited;
}

std::string PasswordPromptModel::title() const
{
    if (!m_open) {
        return {};
    }
    return "Password for " + m_user + "@" + m_host;
}

void PasswordPromptModel::mark_connecting()
{
    if (m_open) {
        m_connecting = true;
    }
}

void PasswordPromptModel::refuse(std::string message)
{
    if (!m_open) {
        return;
    }
    m_message = std::move(message);
    m_connecting = false;
}

} // namespace db_client
