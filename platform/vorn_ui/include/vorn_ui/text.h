#pragma once

// Text measuring and drawing over Pango. Laid-out text is kept in a bounded least-recently-used cache
// keyed by (text, font, size, weight, width, wrapping), so a frame that draws the same cells again does
// not shape them again. Everything here runs on the interface thread.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <glib-object.h>

#include <vorn_base/c_handle.h>

#include "vorn_ui/color.h"
#include "vorn_ui/geometry.h"

using PangoLayout = struct _PangoLayout;
using PangoContext = struct _PangoContext;
using PangoFontMap = struct _PangoFontMap;

namespace vorn_ui {

class Scene;

/// Which of the toolkit's two typefaces a text uses.
enum class FontFamily : std::uint8_t {
    Ui, ///< Inter when installed, else DejaVu Sans.
    Mono, ///< DejaVu Sans Mono, for code.
};

/// Font weight on the usual 100 to 900 scale.
enum class FontWeight : std::uint16_t { Regular = 400, Medium = 500, Semibold = 600, Bold = 700 };

/// Font, size in pixels and weight of a text.
struct TextStyle {
    double size = 13.0;
    FontWeight weight = FontWeight::Regular;
    FontFamily family = FontFamily::Ui;

    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

/// How a text laid out within a width treats lines that are too long.
enum class TextWrap : std::uint8_t {
    None, ///< Lines keep their length and may overflow the width.
    Elide, ///< Each paragraph is cut at the end with "…" to fit the width.
    Wrap, ///< Lines break between words, or inside a word longer than the width.
};

/// Size of laid-out text in logical pixels. `height` is the height of all lines; `baseline` the
/// distance from the top to the first line's baseline.
struct TextMetrics {
    double width = 0.0;
    double height = 0.0;
    double baseline = 0.0;
    int line_count = 0;
};

/// One laid-out text, shared by the cache and its users; immutable once built.
class TextLayout {
public:
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    /// The extents of the laid-out text.
    const TextMetrics& metrics() const { return m_metrics; }
    /// The text as laid out (invalid UTF-8 in the input is replaced by U+FFFD).
    const std::string& text() const { return m_text; }

    /// The caret rectangle before the byte at `byte_index` (clamped to the text), relative to the
    /// layout's top left; its width is 0.
    Rect caret_rect(std::size_t byte_index) const;

    /// The byte index of the caret position nearest to `point` (relative to the top left).
    std::size_t hit_test(Point point) const;

    /// The Pango layout, for the toolkit's painters.
    PangoLayout* pango() const { return m_layout.get(); }

private:
    friend class TextRenderer;
    TextLayout(std::unique_ptr<PangoLayout, vorn::Free<g_object_unref>> layout, std::string text);
    std::unique_ptr<PangoLayout, vorn::Free<g_object_unref>> m_layout;
    std::string m_text;
    TextMetrics m_metrics;
};

/// Measures, lays out and draws text, with a bounded cache of layouts.
class TextRenderer {
public:
    /// Capacity used when none is given: enough for a full results grid plus the rest of a window.
    static constexpr std::size_t default_cache_capacity = 4096;

    /// Creates a renderer with its own font map; `cache_capacity` of 0 disables caching.
    explicit TextRenderer(std::size_t cache_capacity = default_cache_capacity);
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    /// The laid-out form of `text`; with a width, lines are treated as `wrap` says. The same key
    /// returns the same layout object while it stays in the cache.
    std::shared_ptr<const TextLayout> layout(std::string_view text, const TextStyle& style,
        std::optional<double> width = std::nullopt, TextWrap wrap = TextWrap::None);

    /// Width and height of `text` on its own lines, without a width limit.
    TextMetrics measure(std::string_view text, const TextStyle& style);

    /// Extents of `text` laid out within `width`.
    TextMetrics measure_within(std::string_view text, const TextStyle& style, double width, TextWrap wrap);

    /// The line height of the style: the measured height of "Ag".
    double line_height(const TextStyle& style);

    /// Draws `text` with its top left at `origin`.
    void draw_text(Scene& scene, std::string_view text, const TextStyle& style, Point origin, Color color);

    /// Draws `text` laid out within `width` from `origin`; returns its extents.
    TextMetrics draw_text_within(Scene& scene, std::string_view text, const TextStyle& style, Point origin,
        double width, Color color, TextWrap wrap = TextWrap::Wrap);

    /// Draws an already laid-out text with its top left at `origin`.
    void draw_layout(Scene& scene, const TextLayout& layout, Point origin, Color color);

    /// `text` shortened at the end so that it and a trailing "…" fit `width`; the text itself when it
    /// fits, and "" when not even "…" fits. Never splits a UTF-8 character.
    std::string elide_to_width(std::string_view text, const TextStyle& style, double width);

    /// The family names in use for the UI and monospace faces.
    const std::string& ui_family() const { return m_ui_family; }
    const std::string& mono_family() const { return m_mono_family; }

    /// Cache bookkeeping, for tests and benchmarks.
    std::size_t cache_size() const { return m_lru.size(); }
    std::size_t cache_capacity() const { return m_capacity; }
    std::uint64_t cache_hits() const { return m_hits; }
    std::uint64_t cache_misses() const { return m_misses; }
    /// Turns the cache on or off; turning it off empties it.
    void set_cache_enabled(bool enabled);
    /// Drops every cached layout.
    void clear_cache();

private:
    struct Key {
        std::string text;
        std::int64_t size_units;
        std::int64_t width_units;
        FontWeight weight;
        FontFamily family;
        TextWrap wrap;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Entry {
        Key key;
        std::shared_ptr<const TextLayout> layout;
    };

    std::shared_ptr<const TextLayout> build(
        const std::string& text, const TextStyle& style, std::optional<double> width, TextWrap wrap) const;

    // The context is released before the font map it was made from.
    std::unique_ptr<PangoFontMap, vorn::Free<g_object_unref>> m_font_map;
    std::unique_ptr<PangoContext, vorn::Free<g_object_unref>> m_context;
    std::string m_ui_family;
    std::string m_mono_family;
    std::size_t m_capacity;
    bool m_cache_enabled;
    std::list<Entry> m_lru;
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> m_index;
    std::uint64_t m_hits = 0;
    std::uint64_t m_misses = 0;
};

} // namespace vorn_ui
