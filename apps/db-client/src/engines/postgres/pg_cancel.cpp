// Cancelling a PostgreSQL statement: the server's cancel request, sent with the connection's cancel
// token over a connection of its own from a short-lived detached thread (engines/detached_cancel.h).
// A failure is ignored: the statement then simply runs on.

#include <memory>

#include "engines/detached_cancel.h"
#include "engines/postgres/pg_connection.h"
#include "engines/postgres/pg_engine.h"

namespace db_client::pg_detail {

std::shared_ptr<CancelHandle> PgConnection::cancel_handle()
{
    // The token is taken now, on the worker thread, and owned by the delivery from then on.
    std::shared_ptr<PGcancel> token(PQgetCancel(m_conn.get()), PQfreeCancel);
    return std::make_shared<DetachedCancel>(PG_CANCEL_THREAD_NAME, [token] {
        if (!token) {
            return;
        }
        char error[256];
        // Nothing useful can be done with a failure: the statement simply runs on.
        static_cast<void>(PQcancel(token.get(), error, sizeof error));
    });
}

} // namespace db_client::pg_detail
