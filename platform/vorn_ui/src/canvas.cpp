/*
 * Creates a Cairo ARGB32 image surface sized from a logical size times a scale, plus a drawing
 * context already scaled so that drawing uses logical units, and a Scene built on that context.
 * Buffers of at least one huge page come from an aligned anonymous mapping, which is attached to
 * the surface and unmapped when Cairo destroys it; smaller buffers, or any failure along that
 * path, fall back to Cairo's own allocation. Reading back goes through `pixels`, `pixel` and
 * `write_png`, each of which flushes first. The scene is destroyed before the context it draws on.
 */
#include "vorn_ui/canvas.h"

#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <sys/mman.h>

#include <fmt/format.h>

namespace vorn_ui {

namespace {

// Cairo refuses image surfaces wider or taller than this.
constexpr double max_surface_side = 32767.0;

// Large canvases (a full window is several megabytes) come from their own mapping on 2 MiB boundaries
// and ask for huge pages: fresh memory is otherwise mapped one 4 KiB page at a time as it is first
// painted, a thousand page faults before the first frame is shown. Where the system does not give
// huge pages this is an ordinary zero-filled mapping, so nothing depends on getting them.
constexpr std::size_t huge_page_bytes = std::size_t {2} << 20;

// Holds the whole mapping as `mmap` returned it, not the aligned start, so `munmap` releases
// exactly that range.
struct PixelMapping {
    void* address = nullptr;
    std::size_t length = 0;
};

// Only its address is used: it is the key under which the mapping record is attached to a surface.
const cairo_user_data_key_t pixel_mapping_key {};

// Cairo calls this when the surface is destroyed; it unmaps the memory and frees the record handed
// over by `create_pixels`.
void release_pixel_mapping(void* data)
{
    auto* mapping = static_cast<PixelMapping*>(data);
    ::munmap(mapping->address, mapping->length);
    delete mapping;
}

// Rounds up to a multiple of `unit`, which must be nonzero: round_up(5, 4) is 8 and round_up(8, 4)
// stays 8.
std::size_t round_up(std::size_t bytes, std::size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

// May return a surface in an error state, as Cairo reports failures that way rather than with
// null; the caller checks the status.
cairo_surface_t* create_pixels(int width, int height)
{
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    // A non-positive stride gives 0 bytes, so that case takes the plain path and Cairo reports the
    // error itself.
    const std::size_t bytes
        = stride > 0 ? static_cast<std::size_t>(stride) * static_cast<std::size_t>(height) : 0;
    // Below one huge page the buffer is small enough that Cairo's own allocation is used.
    if (bytes < huge_page_bytes) {
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    // One spare huge page leaves room to start on a boundary.
    const std::size_t used = round_up(bytes, huge_page_bytes);
    // For example, 1920x1080 has a stride of 7680 and 8,294,400 bytes, which round up to 8,388,608
    // (four huge pages); with the spare page, 10,485,760 bytes are mapped.
    const std::size_t length = used + huge_page_bytes;
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) {
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    // `mmap` returns a page-aligned address, so fewer than `huge_page_bytes` are skipped here, and
    // `used` bytes from `start` still fit inside the spare page.
    auto* start = reinterpret_cast<unsigned char*>(
        round_up(reinterpret_cast<std::uintptr_t>(address), huge_page_bytes));
#ifdef MADV_HUGEPAGE
    ::madvise(start, used, MADV_HUGEPAGE);
#endif
    // The record stays owned here until Cairo accepts it as user data, so every early return frees
    // it.
    auto mapping = std::make_unique<PixelMapping>(PixelMapping {address, length});
    cairo_surface_t* surface
        = cairo_image_surface_create_for_data(start, CAIRO_FORMAT_ARGB32, width, height, stride);
    // If either step fails, Cairo never took the record: the surface is destroyed, the mapping is
    // unmapped, and the `unique_ptr` frees the record.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS
        || cairo_surface_set_user_data(surface, &pixel_mapping_key, mapping.get(), release_pixel_mapping)
            != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        ::munmap(address, length);
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    // From here on Cairo owns the record and frees it through `release_pixel_mapping`.
    mapping.release();
    return surface;
}

// Counts the physical pixels for one side: 100.5 at scale 2 gives 201, and 100 at 1.5 gives 150.
// The 1e-9 keeps a product such as 150.0000000001 from rounding up to 151. Zero, negative or NaN
// gives 1, so a surface always has at least one pixel.
int physical_side(double logical, double scale)
{
    const double side = std::ceil(logical * scale - 1e-9);
    if (!(side >= 1.0)) {
        return 1;
    }
    return static_cast<int>(std::min(side, max_surface_side));
}

} // namespace

vorn::Result<Canvas> Canvas::create(Size logical_size, double scale)
{
    // Rejects NaN, infinities and a scale of zero or less; a negative size gets through and
    // `physical_side` turns it into 1.
    if (!(scale > 0.0) || !std::isfinite(scale) || !std::isfinite(logical_size.width)
        || !std::isfinite(logical_size.height)) {
        return vorn::fail("canvas size or scale is not a finite positive number");
    }
    // Checked before anything is allocated, so an oversized request fails with a message instead
    // of being clamped in `physical_side`.
    if (logical_size.width * scale > max_surface_side || logical_size.height * scale > max_surface_side) {
        return vorn::fail(fmt::format("canvas of {}x{} logical pixels at scale {} is too large",
            logical_size.width, logical_size.height, scale));
    }
    Canvas canvas;
    canvas.m_scale = scale;
    canvas.m_logical = logical_size;
    // Cairo returns an error surface rather than null, so its status is what decides failure.
    canvas.m_surface.reset(
        create_pixels(physical_side(logical_size.width, scale), physical_side(logical_size.height, scale)));
    if (cairo_surface_status(canvas.m_surface.get()) != CAIRO_STATUS_SUCCESS) {
        return vorn::fail(fmt::format("cannot create a drawing surface: {}",
            cairo_status_to_string(cairo_surface_status(canvas.m_surface.get()))));
    }
    canvas.m_cr.reset(cairo_create(canvas.m_surface.get()));
    if (cairo_status(canvas.m_cr.get()) != CAIRO_STATUS_SUCCESS) {
        return vorn::fail("cannot create a drawing context");
    }
    // Applied once, so everything drawn through the scene is in logical units, while `pixel_width`
    // and `pixel_height` report physical pixels.
    cairo_scale(canvas.m_cr.get(), scale, scale);
    canvas.m_scene = std::make_unique<Scene>(canvas.m_cr.get());
    return canvas;
}

// Moving the `unique_ptr`s leaves the context object at its address, so the scene built on it
// stays valid.
Canvas::Canvas(Canvas&&) noexcept = default;
Canvas& Canvas::operator=(Canvas&&) noexcept = default;

Canvas::~Canvas()
{
    // The scene unwinds its open clips and layers against the context, so it goes first.
    m_scene.reset();
}

// SOURCE replaces every pixel, alpha included, instead of blending over it; the clip is reset so
// the whole surface is covered, and save/restore hands the operator, clip and source back
// unchanged. Channels 0–255 map to 0–1.
void Canvas::clear(Color color)
{
    cairo_t* cr = m_cr.get();
    cairo_save(cr);
    cairo_reset_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0);
    cairo_paint(cr);
    cairo_restore(cr);
}

int Canvas::pixel_width() const
{
    return cairo_image_surface_get_width(m_surface.get());
}

int Canvas::pixel_height() const
{
    return cairo_image_surface_get_height(m_surface.get());
}

int Canvas::stride() const
{
    return cairo_image_surface_get_stride(m_surface.get());
}

// The flush puts any pending drawing into memory before it is read; the buffer stays owned by the
// surface.
const std::uint8_t* Canvas::pixels()
{
    cairo_surface_flush(m_surface.get());
    return cairo_image_surface_get_data(m_surface.get());
}

// Out of range, or fully transparent, gives transparent black. A pixel is a native-endian
// premultiplied 32-bit word, copied out to avoid an unaligned read; for alpha 128 and a stored red
// of 64, (64·255 + 64) / 128 = 128, and the cap keeps a rounded result at 255 or below.
Color Canvas::pixel(int x, int y)
{
    if (x < 0 || y < 0 || x >= pixel_width() || y >= pixel_height()) {
        return Color {0, 0, 0, 0};
    }
    const std::uint8_t* row = pixels() + static_cast<std::ptrdiff_t>(y) * stride();
    std::uint32_t argb = 0;
    std::memcpy(&argb, row + static_cast<std::ptrdiff_t>(x) * 4, sizeof argb);
    const auto a = static_cast<std::uint8_t>(argb >> 24);
    if (a == 0) {
        return Color {0, 0, 0, 0};
    }
    auto unpremultiply = [a](std::uint32_t channel) {
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255u, (channel * 255u + a / 2u) / a));
    };
    return Color {unpremultiply((argb >> 16) & 0xFFu), unpremultiply((argb >> 8) & 0xFFu),
        unpremultiply(argb & 0xFFu), a};
}

// The flush makes sure pending drawing is in the file.
vorn::Result<void> Canvas::write_png(const std::string& path)
{
    cairo_surface_flush(m_surface.get());
    const cairo_status_t status = cairo_surface_write_to_png(m_surface.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        return vorn::fail(fmt::format("cannot write PNG file {}: {}", path, cairo_status_to_string(status)));
    }
    return {};
}

} // namespace vorn_ui
