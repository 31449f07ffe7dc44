#pragma once

// Reading back what was drawn: a PNG the program wrote (its --screenshot option or the automation's
// screenshot command) with its pixels un-premultiplied, and the colour arithmetic the checks on drawn
// images share: how far apart two colours are, and a translucent colour laid over an opaque ground.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <cairo.h>

#include <vorn_ui/color.h>
#include <vorn_ui/geometry.h>

namespace db_client::testing {

/// The largest difference of the red, green and blue channels of two colours (alpha is not compared).
inline int distance(vorn_ui::Color a, vorn_ui::Color b)
{
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

/// The opaque colour of `over`, at its alpha, composited on an opaque `ground`.
inline vorn_ui::Color composite(vorn_ui::Color ground, vorn_ui::Color over)
{
    const double a = over.a / 255.0;
    const auto channel = [a](std::uint8_t g, std::uint8_t o) {
        return static_cast<std::uint8_t>(std::lround(g + (o - g) * a));
    };
    return vorn_ui::Color::rgb(
        channel(ground.r, over.r), channel(ground.g, over.g), channel(ground.b, over.b));
}

/// A PNG read back. ok() is false when the file is missing or not a PNG; every read outside the image
/// gives a fully transparent black.
class Image {
public:
    explicit Image(const std::filesystem::path& path)
        : m_surface(cairo_image_surface_create_from_png(path.c_str()))
    { }
    bool ok() const { return cairo_surface_status(m_surface.get()) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(m_surface.get()); }
    int height() const { return cairo_image_surface_get_height(m_surface.get()); }

    /// The pixel holding (x, y), un-premultiplied.
    vorn_ui::Color at(double x, double y) const
    {
        const int px = static_cast<int>(std::floor(x));
        const int py = static_cast<int>(std::floor(y));
        if (px < 0 || py < 0 || px >= width() || py >= height()) {
            return vorn_ui::Color {0, 0, 0, 0};
        }
        cairo_surface_flush(m_surface.get());
        const unsigned char* data = cairo_image_surface_get_data(m_surface.get());
        const int stride = cairo_image_surface_get_stride(m_surface.get());
        std::uint32_t argb = 0;
        std::memcpy(&argb, data + py * stride + px * 4, sizeof argb);
        const auto a = static_cast<std::uint8_t>(argb >> 24);
        const auto channel = [a](std::uint32_t v) {
            const std::uint32_t c = v & 0xFFU;
            return static_cast<std::uint8_t>(
                a == 0 ? 0 : std::min<std::uint32_t>(255U, (c * 255U + a / 2U) / a));
        };
        return vorn_ui::Color {channel(argb >> 16), channel(argb >> 8), channel(argb), a};
    }

    /// How many pixels of `region` (stepped a pixel at a time from its top left) lie within `tolerance`
    /// of `colour`.
    int count_near(const vorn_ui::Rect& region, vorn_ui::Color colour, int tolerance = 40) const
    {
        int count = 0;
        for (double y = region.y0; y < region.y1; ++y) {
            for (double x = region.x0; x < region.x1; ++x) {
                count += distance(at(x, y), colour) <= tolerance ? 1 : 0;
            }
        }
        return count;
    }

private:
    struct SurfaceFree {
        void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    };
    std::unique_ptr<cairo_surface_t, SurfaceFree> m_surface;
};

/// The closest any pixel within `reach` columns and rows of (x, y) comes to `color`: a thin stroke at a
/// fractional position is spread over two pixels.
inline int distance_near(const Image& image, double x, double y, vorn_ui::Color color, int reach = 1)
{
    int best = 255;
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            best = std::min(best, distance(image.at(x + dx, y + dy), color));
        }
    }
    return best;
}

/// The closest a pixel within `reach` rows above or below (x, y) comes to `color`: a horizontal line at
/// a fractional position is spread over two rows.
inline int distance_near_rows(const Image& image, double x, double y, vorn_ui::Color color, int reach = 2)
{
    int best = 255;
    for (int dy = -reach; dy <= reach; ++dy) {
        best = std::min(best, distance(image.at(x, y + dy), color));
    }
    return best;
}

/// True when some pixel of the rectangle from (x0, y0) to (x1, y1) differs clearly from `ground`:
/// something is drawn there.
inline bool has_ink(const Image& image, double x0, double y0, double x1, double y1, vorn_ui::Color ground)
{
    for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
        for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) {
            if (distance(image.at(x, y), ground) > 24) {
                return true;
            }
        }
    }
    return false;
}

} // namespace db_client::testing
