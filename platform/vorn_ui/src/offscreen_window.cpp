/*
 * Provides a window backend with no display. The only events it produces are a wake, when its
 * shared WakeChannel fires, and a quit, when a quit signal arrives. wait polls first and blocks on
 * the channel only when nothing is pending. Frames stay in the loop's canvas and the clipboard
 * lives in this process.
 */
#include "offscreen_window.h"

#include <algorithm>

namespace vorn_ui::detail {

namespace {

class OffscreenWindow final : public WindowBackend {
public:
    OffscreenWindow(std::shared_ptr<WakeChannel> channel, Size logical, double scale)
        : m_channel(std::move(channel))
        , m_signals(m_channel)
        , m_logical(logical)
        , m_scale(scale)
    { }

    Size logical_size() const override { return m_logical; }
    double scale() const override { return m_scale; }
    Waker waker() const override { return m_channel->waker(); }
    Clipboard& clipboard() override { return m_clipboard; }
    std::string name() const override { return "offscreen"; }

    std::vector<BackendEvent> wait(std::optional<double> timeout_seconds) override
    {
        auto events = poll();
        if (events.empty()) {
            // Blocks until the wake channel becomes readable or the timeout passes, then polls
            // once more; the result can still be empty after a timeout.
            wait_readable(*m_channel, -1, timeout_seconds);
            events = poll();
        }
        return events;
    }

    std::vector<BackendEvent> poll() override
    {
        std::vector<BackendEvent> events;
        if (m_channel->take()) {
            events.emplace_back(BackendWake {});
        }
        if (m_signals.take()) {
            events.emplace_back(BackendQuit {});
        }
        return events;
    }

    // Nobody sees this window: the frame stays in the canvas.
    void present(Canvas&) override { }

private:
    std::shared_ptr<WakeChannel> m_channel;
    QuitSignals m_signals;
    Size m_logical;
    double m_scale = 1.0;
    InProcessClipboard m_clipboard;
};

} // namespace

// Fails only when the wake channel cannot be created. Each side is clamped to at least 1 logical
// pixel, and the environment's scale applies only for high-DPI windows.
vorn::Result<std::unique_ptr<WindowBackend>> open_offscreen_window(const WindowOptions& options)
{
    auto channel = WakeChannel::create();
    if (!channel) {
        return vorn::fail(channel.error());
    }
    const Size logical {std::max(1.0, static_cast<double>(options.size.width)),
        std::max(1.0, static_cast<double>(options.size.height))};
    const double scale = options.high_dpi ? scale_from_environment() : 1.0;
    return std::unique_ptr<WindowBackend>(new OffscreenWindow(std::move(*channel), logical, scale));
}

} // namespace vorn_ui::detail
