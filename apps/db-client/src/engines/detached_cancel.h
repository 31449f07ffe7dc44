#pragma once

// The cancel handle of the server engines. Stopping a statement on a server needs a connection of its
// own (PostgreSQL's cancel request, MySQL's KILL QUERY), which may take as long as a connect timeout;
// CancelHandle::fire must return at once, so the delivery runs on a short-lived detached thread. The
// thread owns everything the delivery needs, so it is safe after the connection, the handle and even
// the worker are gone.

#include <functional>
#include <memory>
#include <string>

#include "engines/engine.h"

namespace db_client {

/// A cancel handle that delivers its cancellation on a detached thread of its own.
class DetachedCancel final : public CancelHandle {
public:
    /// `deliver` sends the cancellation; it runs on a thread named `thread_name`, must own (by its
    /// captures) everything it touches, and ignores its own failures: the statement then simply runs
    /// on.
    DetachedCancel(std::string thread_name, std::function<void()> deliver);

    /// Starts the delivery thread the first time it is called; later calls do nothing. Returns at once.
    /// When the system refuses a thread, nothing is sent and nothing is left pending.
    void fire() override;

    /// Returns once a fired delivery has finished (or at once when none was fired).
    void wait_until_delivered() override;

private:
    struct Delivery;

    std::shared_ptr<Delivery> m_delivery;
};

} // namespace db_client
