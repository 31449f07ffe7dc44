/*
 * Draws rectangles, rounded rectangles, lines and circles on a cairo context, and keeps a bounded
 * stack of clip and layer frames over that context. Each draw call sets the source colour, builds
 * a fresh path, then fills or strokes it. Calls with an empty shape, a non-positive width or a
 * fully transparent colour are skipped. Each push saves the cairo state, starts an offscreen group
 * for a layer, and records the frame kind. A pop acts only when its kind matches the top frame,
 * and pushes past max_depth are only counted so that their pops are absorbed.
 */
#include "vorn_ui/scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <cairo.h>

namespace vorn_ui {

namespace {

// Maps NaN to 0 before clamping, because std::clamp leaves NaN unchanged: every comparison with
// NaN is false. For example, 1.7 becomes 1, -0.2 becomes 0 and NaN becomes 0.
double clamp_unit(double value)
{
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

} // namespace

Scene::Scene(cairo_t* cr)
    : m_cr(cr)
{ }

Scene::~Scene()
{
    // Clearing the overflow count first stops the pops below from being absorbed as overflow, so
    // each real frame is unwound with the pop of its own kind and every cairo_save is restored.
    m_overflow = 0;
    while (m_depth > 0) {
        if (m_frames[m_depth - 1] == Frame::Clip) {
            pop_clip();
        } else {
            pop_layer();
        }
    }
}

void Scene::set_color(Color color)
{
    // Color channels run from 0 to 255, and cairo takes fractions of 1, so an alpha of 128 becomes
    // about 0.502.
    cairo_set_source_rgba(m_cr, color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0);
}

void Scene::rounded_path(const Rect& rect, double radius)
{
    const double w = rect.width();
    const double h = rect.height();
    // The radius is capped at half the shorter side, and NaN becomes 0. On a 100 by 40 rect, a
    // radius of 30 becomes 20, so each short end is a half circle. The outer max keeps the upper
    // bound at 0 when the rect has a negative size.
    double r = std::isnan(radius) ? 0.0 : std::clamp(radius, 0.0, std::max(0.0, std::min(w, h) / 2.0));
    cairo_new_path(m_cr);
    if (r <= 0.0) {
        cairo_rectangle(m_cr, rect.x0, rect.y0, w, h);
        return;
    }
    constexpr double pi = std::numbers::pi;
    cairo_new_sub_path(m_cr);
    // Cairo's y axis points down, so the arcs run clockwise: top-right corner from -pi/2 to 0,
    // then bottom-right, bottom-left and top-left. Cairo joins each arc to the previous one with a
    // straight edge.
    cairo_arc(m_cr, rect.x1 - r, rect.y0 + r, r, -pi / 2.0, 0.0);
    cairo_arc(m_cr, rect.x1 - r, rect.y1 - r, r, 0.0, pi / 2.0);
    cairo_arc(m_cr, rect.x0 + r, rect.y1 - r, r, pi / 2.0, pi);
    cairo_arc(m_cr, rect.x0 + r, rect.y0 + r, r, pi, 3.0 * pi / 2.0);
    cairo_close_path(m_cr);
}

void Scene::fill_rect(const Rect& rect, Color color)
{
    // is_empty covers zero and negative sizes, so nothing is filled for those.
    if (rect.is_empty() || color.a == 0) {
        return;
    }
    set_color(color);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, rect.x0, rect.y0, rect.width(), rect.height());
    cairo_fill(m_cr);
}

void Scene::stroke_rect(const Rect& rect, Color color, double width)
{
    // A zero radius makes rounded_path emit a plain cairo rectangle.
    stroke_rounded_rect(rect, 0.0, color, width);
}

void Scene::fill_rounded_rect(const Rect& rect, double radius, Color color)
{
    if (rect.is_empty() || color.a == 0) {
        return;
    }
    set_color(color);
    rounded_path(rect, radius);
    cairo_fill(m_cr);
}

void Scene::stroke_rounded_rect(const Rect& rect, double radius, Color color, double width)
{
    // A zero width or height is still stroked and shows as a line, but a negative one is not.
    // Writing !(width > 0.0) also rejects a NaN width.
    if (rect.width() < 0.0 || rect.height() < 0.0 || !(width > 0.0) || color.a == 0) {
        return;
    }
    set_color(color);
    rounded_path(rect, radius);
    cairo_set_line_width(m_cr, width);
    cairo_stroke(m_cr);
}

void Scene::line(Point from, Point to, Color color, double width)
{
    if (!(width > 0.0) || color.a == 0) {
        return;
    }
    set_color(color);
    cairo_new_path(m_cr);
    cairo_move_to(m_cr, from.x, from.y);
    cairo_line_to(m_cr, to.x, to.y);
    cairo_set_line_width(m_cr, width);
    // A butt cap ends the stroke exactly at both points, so the line does not reach past either
    // end by half its width.
    cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(m_cr);
}

void Scene::fill_circle(Point center, double radius, Color color)
{
    if (!(radius > 0.0) || color.a == 0) {
        return;
    }
    set_color(color);
    cairo_new_path(m_cr);
    cairo_arc(m_cr, center.x, center.y, radius, 0.0, 2.0 * std::numbers::pi);
    cairo_fill(m_cr);
}

void Scene::stroke_circle(Point center, double radius, Color color, double width)
{
    if (!(radius > 0.0) || !(width > 0.0) || color.a == 0) {
        return;
    }
    set_color(color);
    cairo_new_path(m_cr);
    cairo_arc(m_cr, center.x, center.y, radius, 0.0, 2.0 * std::numbers::pi);
    cairo_set_line_width(m_cr, width);
    cairo_stroke(m_cr);
}

void Scene::push_clip(const Rect& rect)
{
    push_rounded_clip(rect, 0.0);
}

void Scene::push_rounded_clip(const Rect& rect, double radius)
{
    // Past the nesting limit a push is counted but ignored, and so is its matching pop: a runaway
    // widget cannot grow the stack without bound, and the frames below it stay balanced.
    if (m_depth >= max_depth) {
        ++m_overflow;
        return;
    }
    cairo_save(m_cr);
    // An empty rect becomes a zero-size clip, so nothing drawn until the matching pop shows.
    // rounded_path is not given a rect with a negative size here.
    if (rect.is_empty()) {
        cairo_new_path(m_cr);
        cairo_rectangle(m_cr, rect.x0, rect.y0, 0.0, 0.0);
    } else {
        rounded_path(rect, radius);
    }
    // The state was saved first, so the cairo_restore in pop_clip brings back the clip as it was
    // before this push. The new clip intersects the old one.
    cairo_clip(m_cr);
    m_frames[m_depth++] = Frame::Clip;
}

void Scene::pop_clip()
{
    // Restores only when a Clip frame was really removed. A pop that was absorbed as overflow, or
    // that met a Layer frame, leaves the cairo state alone.
    if (pop_frame(Frame::Clip)) {
        cairo_restore(m_cr);
    }
}

void Scene::push_layer(double opacity)
{
    if (m_depth >= max_depth) {
        ++m_overflow;
        return;
    }
    cairo_save(m_cr);
    // Drawing goes to an offscreen group from here until pop_layer, so the opacity applies to the
    // composited result and not to each shape.
    cairo_push_group(m_cr);
    // The opacity travels with the frame so pop_layer knows what to paint with.
    m_opacities[m_depth] = clamp_unit(opacity);
    m_frames[m_depth++] = Frame::Layer;
}

void Scene::pop_layer()
{
    // Repeats the checks in pop_frame instead of calling it, because the opacity must be read from
    // the frame before m_depth drops.
    if (m_overflow > 0) {
        --m_overflow;
        return;
    }
    if (m_depth == 0 || m_frames[m_depth - 1] != Frame::Layer) {
        return;
    }
    const double opacity = m_opacities[m_depth - 1];
    --m_depth;
    // The group was pushed after the save, so it is popped and painted first, and the restore
    // comes last. Painting with opacity 0.5 blends the whole group at half strength.
    cairo_pop_group_to_source(m_cr);
    cairo_paint_with_alpha(m_cr, opacity);
    cairo_restore(m_cr);
}

// Returns true only when the top frame has the requested kind. A mismatch leaves the stack
// unchanged, so a pop_clip on a layer is ignored and is not taken as the layer's pop.
bool Scene::pop_frame(Frame kind)
{
    if (m_overflow > 0) {
        --m_overflow;
        return false;
    }
    if (m_depth == 0 || m_frames[m_depth - 1] != kind) {
        return false;
    }
    --m_depth;
    return true;
}

Rect Scene::clip_bounds() const
{
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
    // The extents are in the current user space and reflect every active clip.
    cairo_clip_extents(m_cr, &x0, &y0, &x1, &y1);
    return Rect {x0, y0, x1, y1};
}

} // namespace vorn_ui
