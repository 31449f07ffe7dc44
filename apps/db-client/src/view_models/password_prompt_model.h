#pragma once

// The behaviour of the password prompt: the small card that asks for a connection's password when the
// server wanted one this process does not have, or refused the one it had. The card is open for one
// connection; while the password typed into it is being tried it is marked connecting; a refusal puts
// the server's own text under the title and keeps the card open for another try. The masked text field
// belongs to the view and is the only copy of what is typed; this model never holds a password.

#include <optional>
#include <string>

#include "base/uuid.h"

namespace db_client {

class PasswordPromptModel {
public:
    /// Opens the prompt for one connection, titled with its user and host; `message` is the text shown
    /// under the title (empty when the server merely asked for a password, the server's refusal text
    /// when it refused one). Not connecting. Reopening for another connection replaces everything.
    void open(const Uuid& connection_id, std::string user, std::string host, std::string message = {});

    /// Closes the prompt and forgets the connection, its user, host and message.
    void close();

    /// Closes the prompt at the user's request (Cancel). When a submitted password's connect is still
    /// in flight, its answer must not bring the prompt back: `dismissed_connect` names that connection
    /// until the answer has been seen (`forget_dismissed`) or the prompt opens again.
    void dismiss();
    const std::optional<Uuid>& dismissed_connect() const { return m_dismissed_connect; }
    void forget_dismissed() { m_dismissed_connect.reset(); }

    bool is_open() const { return m_open; }

    /// "Password for {user}@{host}"; empty when closed.
    std::string title() const;

    /// The server's refusal text for the last password tried, or empty.
    const std::string& message() const { return m_message; }

    /// A submitted password's connect is in flight.
    bool connecting() const { return m_connecting; }

    /// The connection the prompt asks for; the nil id when closed.
    const Uuid& connection_id() const { return m_connection_id; }

    /// Marks a submitted password's connect as in flight; nothing when closed.
    void mark_connecting();

    /// The connect with the submitted password was refused: shows `message`, clears connecting and
    /// keeps the prompt open. Nothing when closed.
    void refuse(std::string message);

private:
    Uuid m_connection_id;
    std::string m_user;
    std::string m_host;
    std::string m_message;
    bool m_open = false;
    bool m_connecting = false;
    std::optional<Uuid> m_dismissed_connect;
};

} // namespace db_client
