#pragma once

// The shared state between a dialog and its receiver. The dialog side holds a PickSender; the
// receiver side a PickReceiver. Whichever goes first tells the other: a sender that ends without
// answering leaves PickGone, a receiver that is dropped runs the sender's abandon hook (which closes
// the dialog).

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "vorn_ui/portal.h"

namespace vorn_ui::portal {

namespace detail {

struct PickChannel {
    explicit PickChannel(Waker waker_)
        : waker(std::move(waker_))
    { }

    std::mutex mutex;
    std::condition_variable answered;
    /// Set once: the answer, or PickGone.
    std::optional<PickPoll> outcome;
    bool abandoned = false;
    /// Called once when the receiver is dropped before the outcome is set.
    std::function<void()> on_abandon;
    Waker waker;
};

} // namespace detail

/// The dialog side of a channel. Answers at most once; ending without answering leaves PickGone.
class PickSender {
public:
    explicit PickSender(std::shared_ptr<detail::PickChannel> channel);
    PickSender(PickSender&&) noexcept = default;
    PickSender& operator=(PickSender&&) = delete;
    PickSender(const PickSender&) = delete;
    PickSender& operator=(const PickSender&) = delete;
    ~PickSender();

    /// Sets the answer and wakes the receiver's loop. Later answers are ignored.
    void answer(PickAnswer answer);

    /// True once the receiver was dropped: the answer is no longer wanted.
    bool abandoned() const;

    /// Runs `hook` when the receiver is dropped before an answer. Runs it at once when that already
    /// happened. Replaces an earlier hook.
    void on_abandon(std::function<void()> hook);

    /// Removes the hook; after this returns the hook is not running and will not run.
    void clear_abandon_hook();

private:
    void finish(PickPoll outcome);

    std::shared_ptr<detail::PickChannel> m_channel;
};

/// A connected sender and receiver.
struct PickPair {
    PickSender sender;
    PickReceiver receiver;
};
PickPair make_pick_pair(Waker waker);

} // namespace vorn_ui::portal
