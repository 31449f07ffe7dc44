#pragma once

// The 2D vector scene that widgets draw into. A Scene is a thin painter over a Cairo context whose
// user space is logical pixels: the owner of the surface applies the window scale factor before handing
// the scene out, so widgets never see physical pixels. Clip and opacity layers nest; each push must be
// matched by a pop, and the scope guards below do that automatically.

#include <cstddef>

#include "vorn_ui/color.h"
#include "vorn_ui/geometry.h"

using cairo_t = struct _cairo;

namespace vorn_ui {

/// Painter over a borrowed Cairo context. Not copyable; it must not outlive the context.
class Scene {
public:
    /// Wraps `cr`, which stays owned by the caller. Drawing starts with no clip and full opacity.
    explicit Scene(cairo_t* cr);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    /// Fills `rect` with `color`.
    void fill_rect(const Rect& rect, Color color);
    /// Strokes the outline of `rect` with a line `width` wide centred on its edges.
    void stroke_rect(const Rect& rect, Color color, double width);
    /// Fills `rect` with corners of `radius`, which is clamped to half the smaller side.
    void fill_rounded_rect(const Rect& rect, double radius, Color color);
    /// Strokes a rounded rectangle; the radius is clamped as for fill_rounded_rect.
    void stroke_rounded_rect(const Rect& rect, double radius, Color color, double width);
    /// Draws a straight line from `from` to `to` with butt caps.
    void line(Point from, Point to, Color color, double width);
    /// Fills a circle of `radius` around `center`.
    void fill_circle(Point center, double radius, Color color);
    /// Strokes a circle of `radius` around `center`.
    void stroke_circle(Point center, double radius, Color color, double width);

    /// Restricts drawing to `rect` (intersected with any clip already in force) until pop_clip.
    void push_clip(const Rect& rect);
    /// Restricts drawing to a rounded rectangle until pop_clip.
    void push_rounded_clip(const Rect& rect, double radius);
    /// Ends the innermost clip; does nothing when no clip is open.
    void pop_clip();

    /// Starts a layer whose content is composited at `opacity` (clamped to 0..1) on pop_layer.
    void push_layer(double opacity);
    /// Ends the innermost layer; does nothing when no layer is open.
    void pop_layer();

    /// The rectangle drawing is currently clipped to, in logical pixels.
    Rect clip_bounds() const;

    /// The number of clips and layers currently open.
    std::size_t depth() const { return m_depth; }

    /// The Cairo context, for the text renderer and other painters of this toolkit.
    cairo_t* cairo() const { return m_cr; }

private:
    enum class Frame : unsigned char { Clip, Layer };
    void set_color(Color color);
    void rounded_path(const Rect& rect, double radius);
    bool pop_frame(Frame kind);

    cairo_t* m_cr;
    std::size_t m_depth = 0;
    std::size_t m_overflow = 0;
    static constexpr std::size_t max_depth = 64;
    Frame m_frames[max_depth] = {};
    double m_opacities[max_depth] = {};
};

/// Opens a clip for the lifetime of the guard.
class ClipScope {
public:
    ClipScope(Scene& scene, const Rect& rect)
        : m_scene(scene)
    {
        m_scene.push_clip(rect);
    }
    ~ClipScope() { m_scene.pop_clip(); }
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

private:
    Scene& m_scene;
};

/// Opens an opacity layer for the lifetime of the guard.
class LayerScope {
public:
    LayerScope(Scene& scene, double opacity)
        : m_scene(scene)
    {
        m_scene.push_layer(opacity);
    }
    ~LayerScope() { m_scene.pop_layer(); }
    LayerScope(const LayerScope&) = delete;
    LayerScope& operator=(const LayerScope&) = delete;

private:
    Scene& m_scene;
};

} // namespace vorn_ui
