#pragma once

#include <algorithm>

namespace vorn_ui {

/// A position in logical pixels.
struct Point {
    double x = 0.0;
    double y = 0.0;

    friend bool operator==(const Point&, const Point&) = default;
};

/// A width and height in logical pixels.
struct Size {
    double width = 0.0;
    double height = 0.0;

    friend bool operator==(const Size&, const Size&) = default;
};

/// An axis-aligned rectangle (x0, y0) to (x1, y1) in logical pixels; x1 >= x0 and y1 >= y0 for a
/// well-formed rectangle, and a degenerate one is simply empty.
struct Rect {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;

    /// A rectangle from its origin and size.
    static constexpr Rect from_origin_size(Point origin, Size size)
    {
        return Rect {origin.x, origin.y, origin.x + size.width, origin.y + size.height};
    }

    constexpr double width() const { return x1 - x0; }
    constexpr double height() const { return y1 - y0; }
    constexpr Size size() const { return Size {width(), height()}; }
    constexpr Point origin() const { return Point {x0, y0}; }
    constexpr Point center() const { return Point {(x0 + x1) / 2.0, (y0 + y1) / 2.0}; }

    /// True when the rectangle covers no area.
    constexpr bool is_empty() const { return !(x1 > x0 && y1 > y0); }

    /// Half-open containment: the left and top edges belong to the rectangle, the right and bottom not.
    constexpr bool contains(Point p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }

    /// The rectangle shrunk by dx on both sides and dy at top and bottom (negative values grow it).
    constexpr Rect inset(double dx, double dy) const { return Rect {x0 + dx, y0 + dy, x1 - dx, y1 - dy}; }

    /// The overlap of two rectangles; empty (possibly degenerate) when they do not meet.
    constexpr Rect intersect(const Rect& o) const
    {
        return Rect {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace vorn_ui
