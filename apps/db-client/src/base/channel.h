#pragma once

// An unbounded first-in-first-out channel between threads: a mutex, a condition variable and a
// queue, reached through sender and receiver handles that share that state. Senders may be copied;
// the channel closes for the receiver when the last sender is gone (values already queued are still
// delivered), and it closes for senders when the receiver is gone (send then reports false).
//
//     auto [requests_out, requests_in] = make_channel<Request>();
//     requests_out.send(Request {...});          // interface thread
//     while (auto request = requests_in.recv())  // worker thread; ends when every sender is gone
//         ...

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace db_client {

namespace channel_detail {

template <typename T>
struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

} // namespace channel_detail

/// The sending end. Copies are further senders of the same channel; a moved-from sender is inert.
template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<channel_detail::State<T>> state)
        : m_state(std::move(state))
    { }
    Sender(const Sender& other)
        : m_state(other.m_state)
    {
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            ++m_state->senders;
        }
    }
    Sender(Sender&& other) noexcept
        : m_state(std::move(other.m_state))
    { }
    Sender& operator=(Sender other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() { release(); }

    /// Queues a value for the receiver and never blocks. False (and the value is dropped) when the
    /// receiver is gone or this sender is inert.
    bool send(T value)
    {
        if (!m_state) {
            return false;
        }
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->receiver_alive) {
                return false;
            }
            m_state->queue.push_back(std::move(value));
        }
        m_state->ready.notify_one();
        return true;
    }

private:
    void release() noexcept
    {
        if (!m_state) {
            return;
        }
        bool last = false;
        {
            std::lock_guard lock(m_state->mutex);
            last = --m_state->senders == 0;
        }
        if (last) {
            m_state->ready.notify_all();
        }
        m_state.reset();
    }

    std::shared_ptr<channel_detail::State<T>> m_state;
};

/// The receiving end; there is exactly one per channel. Move-only; a moved-from receiver is inert.
template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state)
        : m_state(std::move(state))
    { }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept
        : m_state(std::move(other.m_state))
    { }
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Receiver() { release(); }

    /// The oldest queued value, without waiting; nothing when the queue is empty.
    std::optional<T> try_recv()
    {
        if (!m_state) {
            return std::nullopt;
        }
        std::lock_guard lock(m_state->mutex);
        return pop_locked();
    }

    /// The oldest queued value, waiting for one to arrive. Nothing once the queue is empty and every
    /// sender is gone: no value can arrive any more.
    std::optional<T> recv()
    {
        if (!m_state) {
            return std::nullopt;
        }
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        return pop_locked();
    }

private:
    std::optional<T> pop_locked()
    {
        if (m_state->queue.empty()) {
            return std::nullopt;
        }
        std::optional<T> value(std::move(m_state->queue.front()));
        m_state->queue.pop_front();
        return value;
    }

    void release() noexcept
    {
        if (!m_state) {
            return;
        }
        std::deque<T> abandoned;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_alive = false;
            abandoned.swap(m_state->queue);
        }
        // The abandoned values are destroyed here, outside the lock.
        m_state.reset();
    }

    std::shared_ptr<channel_detail::State<T>> m_state;
};

/// Creates a channel with one sender and its receiver.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel()
{
    auto state = std::make_shared<channel_detail::State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace db_client
