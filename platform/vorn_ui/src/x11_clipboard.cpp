// The X11 window's clipboard: this window owns CLIPBOARD while it holds copied text and answers other
// clients' requests from its event handling; pasting asks the owner to convert the selection into a property
// of this window and waits for the answer for up to a second. Data from other clients is untrusted: it is
// size-checked, and invalid UTF-8 in it is replaced.

#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <vorn_doc/utf8.h>

#include "x11_display.h"

namespace vorn_ui::detail {

namespace {

/// How long a paste waits for the selection owner's answer.
constexpr double selection_wait_seconds = 1.0;
/// The most text a paste accepts from another client.
constexpr long max_pasted_bytes = 64L * 1024 * 1024;

struct PropertyProbe {
    Window window;
    Atom property;
};

Bool is_property_change(Display*, XEvent* event, XPointer probe_pointer)
{
    const auto* probe = reinterpret_cast<const PropertyProbe*>(probe_pointer);
    return event->type == PropertyNotify && event->xproperty.window == probe->window
        && event->xproperty.atom == probe->property;
}

} // namespace

std::string X11Clipboard::text()
{
    return m_window.clipboard_text();
}

void X11Clipboard::set_text(std::string_view text)
{
    m_window.set_clipboard_text(text);
}

Time X11Window::server_time()
{
    // An empty append to a property makes the server report a change, with its time.
    const unsigned char nothing = 0;
    XChangeProperty(m_display, m_window, m_atoms.time_probe, XA_INTEGER, 8, PropModeAppend, &nothing, 0);
    PropertyProbe probe {m_window, m_atoms.time_probe};
    XEvent event;
    XIfEvent(m_display, &event, &is_property_change, reinterpret_cast<XPointer>(&probe));
    return event.xproperty.time;
}

std::size_t X11Window::max_property_bytes() const
{
    long units = XExtendedMaxRequestSize(m_display);
    if (units <= 0) {
        units = XMaxRequestSize(m_display);
    }
    // Less the ChangeProperty request's own fields.
    return static_cast<std::size_t>(units) * 4 - 64;
}

void X11Window::set_clipboard_text(std::string_view text)
{
    m_selection_text = doc::detail::sanitize_utf8(text);
    // The time of the copy, not of the last event seen: a request naming an older time than another
    // client's ownership would be ignored, and the copy lost without a word.
    m_selection_time = server_time();
    XSetSelectionOwner(m_display, m_atoms.clipboard, m_window, m_selection_time);
    m_selection_owned = XGetSelectionOwner(m_display, m_atoms.clipboard) == m_window;
    if (!m_selection_owned) {
        m_selection_text.clear();
    }
}

void X11Window::answer_selection_request(const XSelectionRequestEvent& request)
{
    if (request.requestor == None) {
        return;
    }
    XEvent reply {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = m_display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const bool ours = request.selection == m_atoms.clipboard && m_selection_owned
        && (request.time == CurrentTime || !earlier(request.time, m_selection_time));
    // Requestors of old conventions give no property: the target names it then.
    const Atom property = request.property != None ? request.property : request.target;
    if (ours && write_selection(request.requestor, property, request.target)) {
        reply.xselection.property = property;
    }
    // A requestor that is gone by now makes an error, which the error handler drops.
    XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
    XFlush(m_display);
}

bool X11Window::write_selection(Window requestor, Atom property, Atom target)
{
    // Text larger than one request is refused rather than sent in pieces (the INCR protocol): the
    // limit is the server's request size, 16 MiB on current servers, far beyond what is copied here.
    const auto put_text = [&](Atom type, const std::string& text) {
        if (text.size() > max_property_bytes()) {
            return false;
        }
        XChangeProperty(m_display, requestor, property, type, 8, PropModeReplace,
            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        return true;
    };
    if (target == m_atoms.targets) {
        std::vector<long> targets {static_cast<long>(m_atoms.targets), static_cast<long>(m_atoms.timestamp),
            static_cast<long>(m_atoms.utf8_string), static_cast<long>(m_atoms.text)};
        if (to_latin1(m_selection_text)) {
            targets.push_back(static_cast<long>(XA_STRING));
        }
        XChangeProperty(m_display, requestor, property, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
        return true;
    }
    if (target == m_atoms.timestamp) {
        const long time = static_cast<long>(m_selection_time);
        XChangeProperty(m_display, requestor, property, XA_INTEGER, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(&time), 1);
        return true;
    }
    if (target == m_atoms.utf8_string || target == m_atoms.text) {
        // TEXT lets the owner choose the encoding.
        return put_text(m_atoms.utf8_string, m_selection_text);
    }
    if (target == XA_STRING) {
        const auto latin1 = to_latin1(m_selection_text);
        return latin1 && put_text(XA_STRING, *latin1);
    }
    return false;
}

std::string X11Window::clipboard_text()
{
    const Window owner = XGetSelectionOwner(m_display, m_atoms.clipboard);
    if (owner == m_window && m_selection_owned) {
        return m_selection_text;
    }
    if (owner == None || owner == m_window) {
        return {};
    }
    // Answers to an earlier paste that stopped waiting must not pass for this one's.
    XEvent stale;
    while (XCheckTypedWindowEvent(m_display, m_window, SelectionNotify, &stale) != False) { }
    std::string text;
    const Conversion utf8 = convert_selection(m_atoms.utf8_string, text);
    if (utf8 == Conversion::Refused) {
        convert_selection(XA_STRING, text);
    }
    return text;
}

X11Window::Conversion X11Window::convert_selection(Atom target, std::string& text)
{
    using Clock = std::chrono::steady_clock;
    XDeleteProperty(m_display, m_window, m_atoms.paste_property);
    // CurrentTime: an owner may refuse a request dated before it took the selection, and the last
    // event this window saw can be older than that.
    XConvertSelection(m_display, m_atoms.clipboard, target, m_atoms.paste_property, m_window, CurrentTime);
    const auto deadline = Clock::now() + std::chrono::duration<double>(selection_wait_seconds);
    // Only the answer is taken from the queue; every other event stays there for the loop.
    for (;;) {
        XEvent event;
        if (XCheckTypedWindowEvent(m_display, m_window, SelectionNotify, &event) != False) {
            const XSelectionEvent& answer = event.xselection;
            if (answer.selection != m_atoms.clipboard || answer.target != target) {
                continue;
            }
            if (answer.property != m_atoms.paste_property) {
                return Conversion::Refused;
            }
            return read_pasted_property(text);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return Conversion::NoAnswer;
        }
        pollfd readable {ConnectionNumber(m_display), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()));
    }
}

X11Window::Conversion X11Window::read_pasted_property(std::string& text)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(m_display, m_window, m_atoms.paste_property, 0,
        max_pasted_bytes / 4, True, AnyPropertyType, &type, &format, &count, &remaining, &data);
    const std::unique_ptr<unsigned char, vorn::Free<XFree>> owned(data);
    if (status != Success) {
        return Conversion::Refused;
    }
    if (remaining > 0 || type == m_atoms.incr) {
        // Larger than a paste takes, or sent in pieces (INCR), which this window does not read.
        XDeleteProperty(m_display, m_window, m_atoms.paste_property);
        return Conversion::NoAnswer;
    }
    if (format != 8 || (type != m_atoms.utf8_string && type != XA_STRING)) {
        return Conversion::Refused;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), count);
    text = type == XA_STRING ? latin1_to_utf8(bytes) : doc::detail::sanitize_utf8(bytes);
    return Conversion::Text;
}

} // namespace vorn_ui::detail
