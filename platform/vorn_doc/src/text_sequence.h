#pragma once

// The elements of one text object in document order, tombstones included.
//
// Elements live in chunks of at most `max_chunk` elements; each chunk knows how many of its elements are
// visible and how many UTF-8 bytes they take, so a code point position is found by walking the chunk
// counts and then one chunk. An index from element id to chunk (per actor, intervals of consecutive
// counters) finds the element an operation names without scanning the text. Elements are never taken
// out (removal only hides them), so a chunk only ever grows, and splits in two or more when full.
//
// The visible text is kept materialised once read and patched in place by later edits, so reading it
// after a keystroke costs a copy, not a rebuild.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_doc/doc.h"

namespace vorn_ui::doc {

/// One code point of a text object.
struct TextElem {
    OpId id;
    char32_t code_point = 0;
    bool visible = true;
};

class TextSequence {
public:
    /// Chunks split when an insert would take them past this many elements.
    static constexpr std::size_t max_chunk = 1024;

    TextSequence() = default;
    TextSequence(TextSequence&&) noexcept = default;
    TextSequence& operator=(TextSequence&&) noexcept = default;
    TextSequence(const TextSequence&) = delete;
    TextSequence& operator=(const TextSequence&) = delete;

    /// Visible code points.
    std::size_t visible() const { return m_visible; }

    /// The id of the visible element at code point position `index`; nullopt when index >= visible().
    std::optional<OpId> visible_id(std::size_t index) const;
    /// The ids of up to `count` visible elements from code point position `index` on.
    std::vector<OpId> visible_ids(std::size_t index, std::size_t count) const;

    /// Inserts `code_points` with the ids `first`, `first` + 1, ... after the element `after` (counter 0:
    /// at the start), past every element with an id higher than `first` that already follows it:
    /// concurrent inserts at the same place that win the tie, and what was typed after them. False (and
    /// nothing changes) when `after` is not an element of this text.
    bool insert_after(const OpId& after, const OpId& first, std::u32string_view code_points);
    /// Hides the element `id` (no-op when already hidden). False when it is not an element of this text.
    bool remove(const OpId& id);

    /// The visible text as UTF-8.
    const std::string& text() const;

private:
    struct Chunk {
        std::vector<TextElem> elems;
        std::size_t visible = 0;
        std::size_t bytes = 0;
        /// Position of this chunk in m_chunks.
        std::size_t index = 0;
    };
    /// A range of counters [start, end) of one actor whose elements all sit in `chunk`.
    struct Span {
        std::uint64_t end = 0;
        Chunk* chunk = nullptr;
    };
    struct Place {
        std::size_t chunk = 0;
        std::size_t offset = 0;
    };

    std::optional<Place> find(const OpId& id) const;
    Place place_of_visible(std::size_t index) const;
    std::size_t byte_offset(const Place& place) const;
    void index_range(const ActorId& actor, std::uint64_t start, std::uint64_t end, Chunk* chunk);
    void index_chunk(Chunk& chunk);
    void split(std::size_t chunk_index);
    void renumber(std::size_t from);
    /// Charges an in-place edit of the cached text at byte `at`; drops the cache when edits have moved
    /// more bytes than a rebuild would write.
    bool charge_patch(std::size_t at);

    std::vector<std::unique_ptr<Chunk>> m_chunks;
    std::map<ActorId, std::map<std::uint64_t, Span>> m_index;
    std::size_t m_visible = 0;
    std::size_t m_bytes = 0;

    /// Where the last edit landed: the next one usually names an element right next to it.
    mutable const Chunk* m_hint_chunk = nullptr;
    mutable std::size_t m_hint_offset = 0;

    mutable std::string m_text;
    mutable bool m_text_valid = false;
    mutable std::size_t m_patched_bytes = 0;
};

} // namespace vorn_ui::doc
