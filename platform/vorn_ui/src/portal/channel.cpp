/*
 * Passes one outcome from a dialog's PickSender to its PickReceiver through a shared PickChannel,
 * whose fields are all read and written under its mutex. The outcome is set at most once, either
 * as the answer or as PickGone when the sender is destroyed unanswered. The receiver is woken
 * through the stored waker and the condition variable. A receiver dropped before any outcome marks
 * the channel abandoned and runs the sender's hook under the lock, which is why clear_abandon_hook
 * can promise the hook is finished.
 */
#include "channel.h"

namespace vorn_ui::portal {

PickSender::PickSender(std::shared_ptr<detail::PickChannel> channel)
    : m_channel(std::move(channel))
{ }

PickSender::~PickSender()
{
    // A moved-from sender has no channel. Otherwise an unanswered channel is finished with
    // PickGone, while finish leaves an existing answer untouched.
    if (m_channel) {
        finish(PickGone {});
    }
}

void PickSender::answer(PickAnswer answer)
{
    finish(std::move(answer));
}

// The first outcome wins; later calls return without changing anything. Clearing on_abandon means
// the hook can no longer run once an outcome exists. The waker is copied under the lock, but
// notifying and waking happen after it is released.
void PickSender::finish(PickPoll outcome)
{
    Waker waker;
    {
        std::lock_guard lock(m_channel->mutex);
        if (m_channel->outcome) {
            return;
        }
        m_channel->outcome = std::move(outcome);
        m_channel->on_abandon = nullptr;
        waker = m_channel->waker;
    }
    m_channel->answered.notify_all();
    waker.wake();
}

bool PickSender::abandoned() const
{
    std::lock_guard lock(m_channel->mutex);
    return m_channel->abandoned;
}

void PickSender::on_abandon(std::function<void()> hook)
{
    std::lock_guard lock(m_channel->mutex);
    // If the receiver is already gone, the hook runs at once under the channel's lock. Because
    // std::mutex is not recursive, the hook must not call this sender's locking methods.
    if (m_channel->abandoned) {
        hook();
        return;
    }
    m_channel->on_abandon = std::move(hook);
}

void PickSender::clear_abandon_hook()
{
    std::lock_guard lock(m_channel->mutex);
    // abandon runs the hook while holding this same lock, so taking the lock here waits out a hook
    // that is still running.
    m_channel->on_abandon = nullptr;
}

PickReceiver::PickReceiver(std::shared_ptr<detail::PickChannel> channel)
    : m_channel(std::move(channel))
{ }

PickReceiver::PickReceiver(PickReceiver&&) noexcept = default;

PickReceiver& PickReceiver::operator=(PickReceiver&& other) noexcept
{
    if (this != &other) {
        // Abandons the channel this receiver held before taking over the other's, so the old
        // sender still learns that its receiver is gone.
        abandon();
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

PickReceiver::~PickReceiver()
{
    abandon();
}

void PickReceiver::abandon()
{
    if (!m_channel) {
        return;
    }
    // The hook runs under the channel's lock so the dialog side can retire it safely (a child
    // process it would signal is reaped only after the hook is cleared).
    {
        std::lock_guard lock(m_channel->mutex);
        if (!m_channel->outcome && !m_channel->abandoned) {
            m_channel->abandoned = true;
            if (m_channel->on_abandon) {
                auto hook = std::move(m_channel->on_abandon);
                m_channel->on_abandon = nullptr;
                hook();
            }
        }
    }
    // Released only after the lock: this may be the last owner of the channel and its mutex.
    m_channel.reset();
}

PickPoll PickReceiver::try_receive()
{
    if (!m_channel) {
        return PickGone {};
    }
    std::lock_guard lock(m_channel->mutex);
    if (m_channel->outcome) {
        // Returns a copy and leaves the outcome in place, so repeated polls keep returning the
        // same answer.
        return *m_channel->outcome;
    }
    return PickWaiting {};
}

PickPoll PickReceiver::wait_for(std::chrono::milliseconds timeout)
{
    if (!m_channel) {
        return PickGone {};
    }
    std::unique_lock lock(m_channel->mutex);
    // The predicate covers spurious wake-ups and also an outcome set before the wait began; on
    // timeout the result is PickWaiting.
    m_channel->answered.wait_for(lock, timeout, [&] { return m_channel->outcome.has_value(); });
    if (m_channel->outcome) {
        return *m_channel->outcome;
    }
    return PickWaiting {};
}

PickPair make_pick_pair(Waker waker)
{
    // Both ends share one channel; the waker is stored there for finish to use.
    auto channel = std::make_shared<detail::PickChannel>(std::move(waker));
    return PickPair {PickSender(channel), PickReceiver(channel)};
}

} // namespace vorn_ui::portal
