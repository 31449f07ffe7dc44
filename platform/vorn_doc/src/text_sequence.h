#pragma once

// The elements of one text object in document order, deleted ones included, stored as runs.
//
// A run is a stretch of elements with consecutive ids of one actor (first, first + 1, ...), all visible
// or all deleted. A visible run holds its code points; a deleted run holds only its first id and its
// length, which is all that merging needs from it: a later insert or removal names an element by id,
// and an insert after a deleted element goes right after it. Removing an element splits its run where
// needed and merges the removed piece with a deleted neighbour whose ids continue it, so text that was
// typed and then deleted costs one small record per deleted stretch, not one per character. Typing that
// continues a visible run (the next id of the same actor, right after its end) extends the run.
//
// Runs live in chunks of at most `max_chunk` runs (a visible run holds at most `max_run` code points); each
// chunk knows how many visible code points it holds and how many UTF-8 bytes they take, so a code point
// position is found by walking the chunk counts and then one chunk. An index from element id to chunk (per
// actor, intervals of consecutive counters) finds the run an operation names without scanning the text.
//
// The visible text is kept materialised once read and patched in place by later edits, so reading it
// after a keystroke costs a copy, not a rebuild.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_doc/doc.h"

namespace vorn_ui::doc {

/// A stretch of elements with consecutive ids: visible ones with their code points, or deleted ones
/// reduced to their ids.
struct TextRun {
    OpId first;
    /// Elements in the run (ids first.counter .. first.counter + length - 1).
    std::uint64_t length = 0;
    /// The code points of a visible run; empty for a deleted one.
    std::u32string code_points;

    bool visible() const { return !code_points.empty(); }
    /// True when `id` is one of this run's elements.
    bool holds(const OpId& id) const
    {
        return id.actor == first.actor && id.counter >= first.counter && id.counter - first.counter < length;
    }
};

/// What a text object keeps in memory, counted by the object itself.
struct TextUsage {
    /// Visible code points.
    std::size_t live = 0;
    /// Deleted elements still known by id (counted, not stored one by one).
    std::size_t deleted = 0;
    /// Runs of deleted elements (each costs one record whatever its length).
    std::size_t deleted_runs = 0;
    /// Runs of visible elements.
    std::size_t visible_runs = 0;
    /// Bytes held by the runs, chunks, id index and cached text (allocated capacity, headers included).
    std::size_t retained_bytes = 0;
};

class TextSequence {
public:
    /// Chunks split when they would hold more than this many runs.
    static constexpr std::size_t max_chunk = 64;
    /// Visible runs hold at most this many code points, so that editing inside one moves few of them.
    static constexpr std::size_t max_run = 64;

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

    /// What this text keeps in memory.
    TextUsage usage() const;

    /// Calls `visit` with every run in document order.
    void for_each_run(const std::function<void(const TextRun&)>& visit) const;
    /// Appends a run at the end of the document order (rebuilding a text from its runs). A visible run
    /// must hold `length` code points. False (and nothing changes) for an empty run, a visible run whose
    /// code points do not match its length, or ids that are already elements of this text.
    bool append_run(TextRun run);

private:
    struct Chunk {
        std::vector<TextRun> runs;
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
    /// An element: run `run` of chunk `chunk`, `offset` elements into it. With offset == the run's
    /// length (or run == the chunk's run count) it names the gap after the run.
    struct Place {
        std::size_t chunk = 0;
        std::size_t run = 0;
        std::uint64_t offset = 0;
    };

    std::optional<Place> find(const OpId& id) const;
    Place place_of_visible(std::size_t index) const;
    std::size_t byte_offset(const Place& place) const;
    /// Splits the run at `place` so that an element boundary falls at place.offset; returns the index
    /// of the run that starts there (the run count when the place is at the chunk's end).
    std::size_t cut(std::size_t chunk_index, std::size_t run, std::uint64_t offset);
    /// Merges run `run` of `chunk` with its deleted neighbours whose ids continue it.
    void merge_deleted(Chunk& chunk, std::size_t run);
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

    /// Where the last edit landed: the next one usually names an element in the same or next run.
    mutable const Chunk* m_hint_chunk = nullptr;
    mutable std::size_t m_hint_run = 0;

    mutable std::string m_text;
    mutable bool m_text_valid = false;
    mutable std::size_t m_patched_bytes = 0;
};

} // namespace vorn_ui::doc
