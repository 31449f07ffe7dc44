// The X11 window's frames: the canvas rows go to the window in PutImage requests, wrapped and not copied
// (Xlib cuts an image larger than a request into several), or through one shared memory segment when the
// server is on this machine. Each present waits for the server to finish with the frame, which keeps the
// segment free to be written again and keeps a busy loop from queueing frames faster than they show.

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "x11_display.h"

namespace vorn_ui::detail {

void X11Window::present(Canvas& canvas)
{
    // While the window is being resized the canvas may be of the old size: draw what both cover.
    const int width = std::min(canvas.pixel_width(), m_width);
    const int height = std::min(canvas.pixel_height(), m_height);
    if (width <= 0 || height <= 0) {
        return;
    }
    if (m_transfer != X11FrameTransfer::SharedMemory
        || !present_shared(canvas.pixels(), canvas.stride(), width, height)) {
        present_in_requests(canvas, width, height);
    }
    XSync(m_display, False);
}

void X11Window::present_in_requests(Canvas& canvas, int width, int height)
{
    XImage image {};
    image.width = canvas.pixel_width();
    image.height = canvas.pixel_height();
    image.xoffset = 0;
    image.format = ZPixmap;
    // Wrapped, not copied; XPutImage only reads it.
    image.data = const_cast<char*>(reinterpret_cast<const char*>(canvas.pixels()));
    image.byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = m_depth;
    image.bytes_per_line = canvas.stride();
    image.bits_per_pixel = 32;
    image.red_mask = 0xFF0000;
    image.green_mask = 0xFF00;
    image.blue_mask = 0xFF;
    if (XInitImage(&image) == 0) {
        return;
    }
    XPutImage(m_display, m_window, m_gc, &image, 0, 0, 0, 0, static_cast<unsigned>(width),
        static_cast<unsigned>(height));
}

bool X11Window::present_shared(const std::uint8_t* pixels, int stride, int width, int height)
{
    if (!prepare_shared_image(width, height)) {
        // The server cannot share memory with this process after all: requests from now on.
        drop_shared_image();
        release_segment();
        m_transfer = X11FrameTransfer::Requests;
        return false;
    }
    XImage* image = m_shared.image;
    const auto row_bytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
            pixels + static_cast<std::ptrdiff_t>(y) * stride, row_bytes);
    }
    XShmPutImage(m_display, m_window, m_gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
        static_cast<unsigned>(height), False);
    return true;
}

bool X11Window::prepare_shared_image(int width, int height)
{
    if (m_shared.image != nullptr && m_shared.image->width == width && m_shared.image->height == height) {
        return true;
    }
    drop_shared_image();
    XImage* image = XShmCreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, nullptr,
        &m_shared.info, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image == nullptr) {
        return false;
    }
    const auto bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
    if (bytes > m_shared.capacity && !attach_segment(bytes)) {
        XDestroyImage(image);
        return false;
    }
    image->data = m_shared.info.shmaddr;
    m_shared.image = image;
    return true;
}

bool X11Window::attach_segment(std::size_t bytes)
{
    release_segment();
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        return false;
    }
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        ::shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    m_shared.info.shmid = id;
    m_shared.info.shmaddr = static_cast<char*>(address);
    m_shared.info.readOnly = False;
    const unsigned long first = NextRequest(m_display);
    const bool sent = XShmAttach(m_display, &m_shared.info) != False;
    XSync(m_display, False);
    // Marked for removal now: the segment goes when both sides have detached, even after a crash.
    ::shmctl(id, IPC_RMID, nullptr);
    m_shared.attached = sent && !failed_since(m_display, first);
    m_shared.capacity = bytes;
    if (!m_shared.attached || !server_shares_segment()) {
        release_segment();
        return false;
    }
    return true;
}

bool X11Window::server_shares_segment()
{
    // A server in another IPC namespace (a container sharing only the X socket) attaches whatever
    // segment has the same id there. The server paints one pixel into the segment; it must show here.
    constexpr unsigned long probe_colour = 0x5A3C1E;
    const Pixmap probe = XCreatePixmap(m_display, m_window, 1, 1, static_cast<unsigned>(m_depth));
    XGCValues values {};
    values.foreground = probe_colour;
    GC gc = XCreateGC(m_display, probe, GCForeground, &values);
    XFillRectangle(m_display, probe, gc, 0, 0, 1, 1);
    bool shared = false;
    XImage* image = XShmCreateImage(
        m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, nullptr, &m_shared.info, 1, 1);
    if (image != nullptr) {
        image->data = m_shared.info.shmaddr;
        std::memset(image->data, 0, 4);
        const unsigned long first = NextRequest(m_display);
        XShmGetImage(m_display, probe, image, 0, 0, AllPlanes);
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, image->data, sizeof pixel);
        shared = !failed_since(m_display, first) && (pixel & 0xFFFFFF) == probe_colour;
        image->data = nullptr;
        XDestroyImage(image);
    }
    XFreeGC(m_display, gc);
    XFreePixmap(m_display, probe);
    return shared;
}

void X11Window::drop_shared_image()
{
    if (m_shared.image != nullptr) {
        m_shared.image->data = nullptr; // the segment is not the image's to free
        XDestroyImage(m_shared.image);
        m_shared.image = nullptr;
    }
}

void X11Window::release_segment()
{
    if (m_shared.info.shmaddr != nullptr) {
        if (m_shared.attached) {
            XShmDetach(m_display, &m_shared.info);
            XSync(m_display, False);
        }
        ::shmdt(m_shared.info.shmaddr);
    }
    m_shared.info = XShmSegmentInfo {0, -1, nullptr, False};
    m_shared.attached = false;
    m_shared.capacity = 0;
}

} // namespace vorn_ui::detail
