/*
 * Lays out, measures, draws and elides text with Pango on Cairo. TextRenderer owns a font map and
 * context set up for unhinted metrics, and builds PangoLayouts wrapped in TextLayout, which stores
 * the extents and maps between byte offsets and positions. layout keeps an LRU cache keyed by
 * text, size, width, weight, family and wrap; measure and the draw functions go through it, so
 * they share entries, while elide_to_width builds uncached layouts. Input is made valid UTF-8
 * first, so the byte offsets handed back refer to the validated text.
 */
#include "vorn_ui/text.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <glib.h>
#include <pango/pangocairo.h>

#include "vorn_ui/scene.h"

namespace vorn_ui {

namespace {

// This is the single-character ellipsis, not three dots.
constexpr const char* ellipsis = "\u2026";
// Sizes and widths are keyed in 1/64 px so that 12.5 and 12.50001 share an entry but 12 and 12.5 do not.
constexpr double key_units = 64.0;

// For example 12.5 becomes 800 and 12.50001 also becomes 800; a non-finite value becomes -1, the
// same value the cache key uses for no width.
std::int64_t to_key_units(double value)
{
    if (!std::isfinite(value)) {
        return -1;
    }
    return static_cast<std::int64_t>(std::llround(value * key_units));
}

// Pango requires valid UTF-8; anything else is replaced by U+FFFD rather than dropped.
std::string valid_utf8(std::string_view text)
{
    // Text that is already valid is only copied.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return std::string(text);
    }
    const std::unique_ptr<gchar, vorn::Free<g_free>> fixed(
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return std::string(fixed.get());
}

// Compares each listed family name exactly but without regard to case; only the array is freed
// here, and the families stay owned by the map.
bool has_family(PangoFontMap* map, const char* wanted)
{
    PangoFontFamily** raw_families = nullptr;
    int count = 0;
    pango_font_map_list_families(map, &raw_families, &count);
    const std::unique_ptr<PangoFontFamily*, vorn::Free<g_free>> families(raw_families);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
        found = g_ascii_strcasecmp(pango_font_family_get_name(families.get()[i]), wanted) == 0;
    }
    return found;
}

// Limits sizes to 1 through 1000 px, so 0.5 becomes 1; NaN or infinity falls back to 13.
double sanitize_size(double size)
{
    return std::isfinite(size) ? std::clamp(size, 1.0, 1000.0) : 13.0;
}

} // namespace

// Extents and baseline come in Pango units and are divided by PANGO_SCALE into pixels; the logical
// rectangle includes line spacing, not only the ink.
TextLayout::TextLayout(std::unique_ptr<PangoLayout, vorn::Free<g_object_unref>> layout, std::string text)
    : m_layout(std::move(layout))
    , m_text(std::move(text))
{
    PangoRectangle logical {};
    pango_layout_get_extents(m_layout.get(), nullptr, &logical);
    m_metrics.width = static_cast<double>(logical.width) / PANGO_SCALE;
    m_metrics.height = static_cast<double>(logical.height) / PANGO_SCALE;
    m_metrics.baseline = static_cast<double>(pango_layout_get_baseline(m_layout.get())) / PANGO_SCALE;
    m_metrics.line_count = pango_layout_get_line_count(m_layout.get());
}

TextLayout::~TextLayout() = default;

// Returns a zero-width rectangle from the top of the caret to its bottom. The index is first
// clamped to the text length and then moved back off continuation bytes (10xxxxxx); for example in
// a two-byte "é", index 1 moves back to 0.
Rect TextLayout::caret_rect(std::size_t byte_index) const
{
    std::size_t index = std::min(byte_index, m_text.size());
    // Move back to the start of a UTF-8 character so Pango is never handed a position inside one.
    while (
        index > 0 && index < m_text.size() && (static_cast<unsigned char>(m_text[index]) & 0xC0u) == 0x80u) {
        --index;
    }
    PangoRectangle strong {};
    pango_layout_get_cursor_pos(m_layout.get(), static_cast<int>(index), &strong, nullptr);
    const double x = static_cast<double>(strong.x) / PANGO_SCALE;
    const double y = static_cast<double>(strong.y) / PANGO_SCALE;
    return Rect {x, y, x, y + static_cast<double>(strong.height) / PANGO_SCALE};
}

std::size_t TextLayout::hit_test(Point point) const
{
    int index = 0;
    int trailing = 0;
    // Coordinates are limited to ±1e6 so that multiplying by PANGO_SCALE still fits in an int;
    // non-finite coordinates count as 0.
    const double x = std::isfinite(point.x) ? std::clamp(point.x, -1e6, 1e6) : 0.0;
    const double y = std::isfinite(point.y) ? std::clamp(point.y, -1e6, 1e6) : 0.0;
    pango_layout_xy_to_index(m_layout.get(), static_cast<int>(std::lround(x * PANGO_SCALE)),
        static_cast<int>(std::lround(y * PANGO_SCALE)), &index, &trailing);
    // A negative index from Pango is clamped to 0. For example, a point on the right half of a
    // two-byte first character gives index 0 and trailing 1, and the result is byte 2.
    auto position = static_cast<std::size_t>(std::max(index, 0));
    // `trailing` counts characters past `index`; step over that many UTF-8 characters.
    for (int i = 0; i < trailing && position < m_text.size(); ++i) {
        position = static_cast<std::size_t>(g_utf8_next_char(m_text.data() + position) - m_text.data());
    }
    return std::min(position, m_text.size());
}

// Starts from the text's hash and mixes in every other field of the key, so keys that differ only
// in size, width, weight, family or wrap hash differently.
std::size_t TextRenderer::KeyHash::operator()(const Key& key) const
{
    std::size_t h = std::hash<std::string> {}(key.text);
    auto combine = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    combine(std::hash<std::int64_t> {}(key.size_units));
    combine(std::hash<std::int64_t> {}(key.width_units));
    combine(static_cast<std::size_t>(key.weight));
    combine(static_cast<std::size_t>(key.family));
    combine(static_cast<std::size_t>(key.wrap));
    return h;
}

// A capacity of 0 turns the cache off for good; set_cache_enabled cannot turn it back on.
TextRenderer::TextRenderer(std::size_t cache_capacity)
    : m_capacity(cache_capacity)
    , m_cache_enabled(cache_capacity > 0)
{
    m_font_map.reset(pango_cairo_font_map_new());
    m_context.reset(pango_font_map_create_context(m_font_map.get()));
    // Metrics are measured unhinted so that a text has the same logical width at every scale factor.
    const std::unique_ptr<cairo_font_options_t, vorn::Free<cairo_font_options_destroy>> options(
        cairo_font_options_create());
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(m_context.get(), options.get());
    // Unrounded glyph positions keep fractional advances, so widths do not snap to whole pixels.
    pango_context_set_round_glyph_positions(m_context.get(), FALSE);
    // The UI family is chosen once here, from what the font map lists; the preferred family is
    // used when it is installed.
    m_ui_family = has_family(m_font_map.get(), "Inter") ? "Inter" : "DejaVu Sans";
    m_mono_family = "DejaVu Sans Mono";
}

TextRenderer::~TextRenderer()
{
    // The index is cleared first because its values are iterators into m_lru.
    m_index.clear();
    m_lru.clear();
}

// Always builds a fresh, uncached layout. A width is applied only when it is finite and wrap is
// not None; Elide then ends the text with an ellipsis, and the other wrap mode breaks at words and
// falls back to characters. The length is capped at G_MAXINT because Pango takes an int.
std::shared_ptr<const TextLayout> TextRenderer::build(
    const std::string& text, const TextStyle& style, std::optional<double> width, TextWrap wrap) const
{
    std::unique_ptr<PangoLayout, vorn::Free<g_object_unref>> owned_layout(pango_layout_new(m_context.get()));
    PangoLayout* layout = owned_layout.get();
    {
        const std::unique_ptr<PangoFontDescription, vorn::Free<pango_font_description_free>> font(
            pango_font_description_new());
        pango_font_description_set_family(
            font.get(), style.family == FontFamily::Mono ? m_mono_family.c_str() : m_ui_family.c_str());
        pango_font_description_set_absolute_size(font.get(), sanitize_size(style.size) * PANGO_SCALE);
        pango_font_description_set_weight(font.get(), static_cast<PangoWeight>(style.weight));
        pango_layout_set_font_description(layout, font.get());
    }
    if (width && std::isfinite(*width) && wrap != TextWrap::None) {
        const double limit = std::clamp(*width, 0.0, 1e6);
        pango_layout_set_width(layout, static_cast<int>(std::lround(limit * PANGO_SCALE)));
        if (wrap == TextWrap::Elide) {
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        } else {
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        }
    }
    pango_layout_set_text(
        layout, text.data(), static_cast<int>(std::min<std::size_t>(text.size(), G_MAXINT)));
    // TextLayout keeps its own copy of the text for mapping byte offsets.
    return std::shared_ptr<const TextLayout>(new TextLayout(std::move(owned_layout), text));
}

std::shared_ptr<const TextLayout> TextRenderer::layout(
    std::string_view text, const TextStyle& style, std::optional<double> width, TextWrap wrap)
{
    std::string valid = valid_utf8(text);
    // Normalising first means every call with no wrapping shares one cache key whatever width was
    // passed, and a non-finite width always means no wrapping.
    if (!width || !std::isfinite(*width)) {
        wrap = TextWrap::None;
    }
    if (wrap == TextWrap::None) {
        width.reset();
    }
    if (!m_cache_enabled) {
        ++m_misses;
        return build(valid, style, width, wrap);
    }
    // The key stores the sanitised size, so sizes that clamp to the same value share an entry; no
    // width is stored as -1.
    Key key {std::move(valid), to_key_units(sanitize_size(style.size)), width ? to_key_units(*width) : -1,
        style.weight, style.family, wrap};
    if (auto found = m_index.find(key); found != m_index.end()) {
        ++m_hits;
        // A hit moves to the front of the list; splice keeps the iterator stored in m_index valid.
        m_lru.splice(m_lru.begin(), m_lru, found->second);
        return found->second->layout;
    }
    ++m_misses;
    auto built = build(key.text, style, width, wrap);
    m_lru.push_front(Entry {key, built});
    m_index.emplace(std::move(key), m_lru.begin());
    // The least recently used entries at the back are evicted until the size is back within
    // capacity.
    while (m_lru.size() > m_capacity) {
        m_index.erase(m_lru.back().key);
        m_lru.pop_back();
    }
    return built;
}

TextMetrics TextRenderer::measure(std::string_view text, const TextStyle& style)
{
    return layout(text, style)->metrics();
}

TextMetrics TextRenderer::measure_within(
    std::string_view text, const TextStyle& style, double width, TextWrap wrap)
{
    return layout(text, style, width, wrap)->metrics();
}

double TextRenderer::line_height(const TextStyle& style)
{
    return measure("Ag", style).height;
}

void TextRenderer::draw_layout(Scene& scene, const TextLayout& text_layout, Point origin, Color color)
{
    if (color.a == 0) {
        return;
    }
    cairo_t* cr = scene.cairo();
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0);
    cairo_move_to(cr, origin.x, origin.y);
    pango_cairo_show_layout(cr, text_layout.pango());
    cairo_restore(cr);
}

void TextRenderer::draw_text(
    Scene& scene, std::string_view text, const TextStyle& style, Point origin, Color color)
{
    draw_layout(scene, *layout(text, style), origin, color);
}

TextMetrics TextRenderer::draw_text_within(Scene& scene, std::string_view text, const TextStyle& style,
    Point origin, double width, Color color, TextWrap wrap)
{
    auto laid_out = layout(text, style, width, wrap);
    draw_layout(scene, *laid_out, origin, color);
    return laid_out->metrics();
}

std::string TextRenderer::elide_to_width(std::string_view text, const TextStyle& style, double width)
{
    std::string valid = valid_utf8(text);
    // Negative widths and NaN both fail this test and give an empty string.
    if (!(width >= 0.0)) {
        return {};
    }
    if (build(valid, style, std::nullopt, TextWrap::None)->metrics().width <= width) {
        return valid;
    }
    // When the ellipsis alone is too wide, nothing fits, so the result is empty.
    if (build(ellipsis, style, std::nullopt, TextWrap::None)->metrics().width > width) {
        return {};
    }
    // Character boundaries of the text; binary search for the longest prefix that fits with "…".
    std::vector<std::size_t> boundaries;
    for (const char* p = valid.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        boundaries.push_back(static_cast<std::size_t>(p - valid.c_str()));
    }
    // low is the number of characters known to fit with the ellipsis, and 0 is known to fit from
    // the check above. Rounding mid up keeps low = mid moving forward: with 10 characters the
    // first try keeps 5.
    std::size_t low = 0;
    std::size_t high = boundaries.size();
    while (low < high) {
        const std::size_t mid = (low + high + 1) / 2;
        // The first `mid` characters end where character `mid` starts.
        std::string candidate = valid.substr(0, mid < boundaries.size() ? boundaries[mid] : valid.size());
        candidate += ellipsis;
        if (build(candidate, style, std::nullopt, TextWrap::None)->metrics().width <= width) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    // Cutting at a character boundary keeps multi-byte characters whole.
    std::string result = valid.substr(0, low < boundaries.size() ? boundaries[low] : valid.size());
    // Trailing spaces before the ellipsis read as a gap; drop them.
    while (!result.empty() && result.back() == ' ') {
        result.pop_back();
    }
    return result + ellipsis;
}

// Enabling only works with a nonzero capacity; disabling also empties the cache, so stale entries
// are not served after it is turned back on.
void TextRenderer::set_cache_enabled(bool enabled)
{
    m_cache_enabled = enabled && m_capacity > 0;
    if (!m_cache_enabled) {
        clear_cache();
    }
}

void TextRenderer::clear_cache()
{
    m_index.clear();
    m_lru.clear();
}

} // namespace vorn_ui
