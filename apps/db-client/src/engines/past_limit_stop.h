#pragma once

// Stopping the rest of a result that nobody will see. Once a result is full, its statement still sends
// every remaining row, and reading them all can take hours on a huge table. A PastLimitStop gives the
// rest DRAIN_PAST_LIMIT_MS (engine.h) to arrive; when it has not, it sends the server's cancellation
// from a short-lived detached thread (the same delivery as the user's cancel, engines/detached_cancel.h)
// while the statement's own connection keeps reading, so the stream ends at the next row the server
// checks and the connection stays in step. A result that ends within the time is never stopped, and a
// stop that was sent has landed by the time settle() returns, so it can never hit the next statement.

#include <functional>
#include <memory>
#include <string>

namespace db_client {

class DetachedCancel;

/// The stop of one statement past its result limits.
class PastLimitStop {
public:
    /// A stop that sends `deliver` (the server's cancellation; it runs on a thread named `thread_name`
    /// and must own what it touches) when the rest takes too long. An empty `deliver` never stops
    /// anything: the rest is read to its end.
    PastLimitStop(std::string thread_name, std::function<void()> deliver);

    /// Settles a stop that is still pending, so nothing outlives the statement.
    ~PastLimitStop();

    PastLimitStop(const PastLimitStop&) = delete;
    PastLimitStop& operator=(const PastLimitStop&) = delete;

    /// The result is full: from now on the rest of the statement may take DRAIN_PAST_LIMIT_MS before it
    /// is stopped. Returns at once; later calls do nothing. Does nothing for a stop without delivery
    /// or when the system refuses a thread (the rest is then read to its end).
    void limit_reached();

    /// The statement has ended (every result has been read): calls off a stop that has not been sent
    /// and waits until one that was sent has been delivered. True when the cancellation was sent, so
    /// that an error ending the statement may be this stop's own. Later calls give the same answer.
    bool settle();

private:
    struct State;

    std::string m_thread_name;
    std::function<void()> m_deliver;
    std::shared_ptr<State> m_state;
    std::shared_ptr<DetachedCancel> m_cancel;
    bool m_settled = false;
    bool m_sent = false;
};

} // namespace db_client
