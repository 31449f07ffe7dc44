#pragma once

// An off-screen drawing target: a Cairo ARGB32 image surface at physical resolution with a Scene in
// logical pixels. The window presents a Canvas each frame; tests and screenshots read it directly.

#include <cstdint>
#include <memory>
#include <string>

#include <cairo.h>

#include <vorn_base/c_handle.h>
#include <vorn_base/result.h>

#include "vorn_ui/color.h"
#include "vorn_ui/geometry.h"
#include "vorn_ui/scene.h"

namespace vorn_ui {

/// Owns an image surface of `logical size × scale` physical pixels and the context drawing into it.
class Canvas {
public:
    /// Creates a transparent canvas; sizes are rounded up to whole physical pixels, at least 1 × 1.
    /// Fails when the surface cannot be allocated (for example absurd sizes).
    static vorn::Result<Canvas> create(Size logical_size, double scale);

    Canvas(Canvas&&) noexcept;
    Canvas& operator=(Canvas&&) noexcept;
    ~Canvas();

    /// The scene over this canvas, in logical pixels.
    Scene& scene() { return *m_scene; }

    /// Clears every pixel to `color`, ignoring clips.
    void clear(Color color);

    /// Physical width and height in pixels.
    int pixel_width() const;
    int pixel_height() const;
    /// Bytes per row of the pixel data.
    int stride() const;
    /// The scale from logical to physical pixels.
    double scale() const { return m_scale; }
    /// The logical size the canvas was created for.
    Size logical_size() const { return m_logical; }

    /// Flushes pending drawing and returns the pixel rows (premultiplied native-endian ARGB32).
    const std::uint8_t* pixels();

    /// The colour at physical pixel (x, y), un-premultiplied; transparent black outside the canvas.
    Color pixel(int x, int y);

    /// Writes the canvas as a PNG file; fails with a message naming the path.
    vorn::Result<void> write_png(const std::string& path);

    /// The underlying surface, for presenting.
    cairo_surface_t* surface() const { return m_surface.get(); }

private:
    Canvas() = default;

    std::unique_ptr<cairo_surface_t, vorn::Free<cairo_surface_destroy>> m_surface;
    std::unique_ptr<cairo_t, vorn::Free<cairo_destroy>> m_cr;
    std::unique_ptr<Scene> m_scene;
    double m_scale = 1.0;
    Size m_logical;
};

} // namespace vorn_ui
