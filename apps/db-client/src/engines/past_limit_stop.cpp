#include "engines/past_limit_stop.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "engines/detached_cancel.h"
#include "engines/engine.h"

namespace db_client {

// Shared by the statement and the delivery thread, which waits on it for the rest of the result.
struct PastLimitStop::State {
    std::mutex mutex;
    std::condition_variable ended;
    bool statement_ended = false;
    bool sent = false;
};

PastLimitStop::PastLimitStop(std::string thread_name, std::function<void()> deliver)
    : m_thread_name(std::move(thread_name))
    , m_deliver(std::move(deliver))
{ }

PastLimitStop::~PastLimitStop()
{
    static_cast<void>(settle());
}

void PastLimitStop::limit_reached()
{
    if (!m_deliver || m_cancel || m_settled) {
        return;
    }
    m_state = std::make_shared<State>();
    // The delivery waits for the rest of the statement and sends the cancellation only when it did
    // not end in time.
    auto wait_then_deliver = [state = m_state, deliver = std::move(m_deliver)] {
        {
            std::unique_lock lock(state->mutex);
            const bool ended = state->ended.wait_for(
                lock, std::chrono::milliseconds(DRAIN_PAST_LIMIT_MS), [&] { return state->statement_ended; });
            if (ended) {
                return;
            }
            // Marked before sending: once the statement ends it waits for this delivery anyway.
            state->sent = true;
        }
        deliver();
    };
    m_cancel = std::make_shared<DetachedCancel>(m_thread_name, std::move(wait_then_deliver));
    // A refused thread marks the delivery done at once and the rest is simply read to its end.
    m_cancel->fire();
}

bool PastLimitStop::settle()
{
    if (m_settled) {
        return m_sent;
    }
    m_settled = true;
    if (!m_cancel) {
        return false;
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->statement_ended = true;
    }
    m_state->ended.notify_all();
    m_cancel->wait_until_delivered();
    std::lock_guard lock(m_state->mutex);
    m_sent = m_state->sent;
    return m_sent;
}

} // namespace db_client
