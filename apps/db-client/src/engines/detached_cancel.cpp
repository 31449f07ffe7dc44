#include "engines/detached_cancel.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <vorn_base/thread_name.h>

namespace db_client {

// Shared by the handle and its delivery thread; whatever the delivery captured goes with the last of
// them.
struct DetachedCancel::Delivery {
    std::string thread_name;
    std::function<void()> deliver;
    std::atomic<bool> fired = false;
    std::mutex mutex;
    std::condition_variable delivered_changed;
    bool delivered = false;

    void mark_delivered()
    {
        {
            std::lock_guard lock(mutex);
            delivered = true;
        }
        delivered_changed.notify_all();
    }
};

DetachedCancel::DetachedCancel(std::string thread_name, std::function<void()> deliver)
    : m_delivery(std::make_shared<Delivery>())
{
    m_delivery->thread_name = std::move(thread_name);
    m_delivery->deliver = std::move(deliver);
}

void DetachedCancel::fire()
{
    if (m_delivery->fired.exchange(true)) {
        return;
    }
    try {
        std::thread([delivery = m_delivery] {
            vorn::name_this_thread(delivery->thread_name);
            try {
                delivery->deliver();
            } catch (...) {
                // A delivery that failed leaves the statement running; there is no one to tell.
            }
            delivery->mark_delivered();
        }).detach();
    } catch (...) {
        // The system refused a thread: no request will be sent, so nothing is pending.
        m_delivery->mark_delivered();
    }
}

void DetachedCancel::wait_until_delivered()
{
    if (!m_delivery->fired.load()) {
        return;
    }
    std::unique_lock lock(m_delivery->mutex);
    m_delivery->delivered_changed.wait(lock, [&] { return m_delivery->delivered; });
}

} // namespace db_client
