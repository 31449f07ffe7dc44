#pragma once

// The clipboard widgets copy to and paste from. Under a real display it is the system clipboard;
// in a window without one (the offscreen window of tests and automation) an in-process clipboard stands in.

#include <string>
#include <string_view>

namespace vorn_ui {

/// Text clipboard; used only on the interface thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    /// The clipboard's text, or "" when it holds none.
    virtual std::string text() = 0;
    /// Replaces the clipboard's content with `text`.
    virtual void set_text(std::string_view text) = 0;
};

/// A clipboard that lives in this process only.
class InProcessClipboard final : public Clipboard {
public:
    std::string text() override { return m_text; }
    void set_text(std::string_view text) override { m_text = std::string(text); }

private:
    std::string m_text;
};

} // namespace vorn_ui
