// The run-length element sequence of a text object, its id index and its materialised text.

#include "text_sequence.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include <vorn_doc/utf8.h>

namespace vorn_ui::doc {

namespace {

// Moving bytes of the cached text is many times cheaper than rebuilding it from the runs, so the
// cache is patched until the edits since the last rebuild have moved this many times its size.
constexpr std::size_t patch_factor = 16;
// The slack lets small texts keep being patched. For a 1000-byte text, the cache is dropped once
// patched bytes exceed 16 × 1000 + 65536 = 81536.
constexpr std::size_t patch_slack = 64 * 1024;

// Rough size of one node of a std::map beyond its value (colour, parent and two child pointers).
constexpr std::size_t map_node_overhead = 32;

// The byte count of one code point's UTF-8 encoding, for example U+00E9 gives 2 and U+1F600 gives
// 4. Chunk byte totals and `byte_offset` use these counts to index `m_text`.
std::size_t utf8_length(char32_t code_point)
{
    if (code_point < 0x80) {
        return 1;
    }
    if (code_point < 0x800) {
        return 2;
    }
    return code_point < 0x10000 ? 3 : 4;
}

std::size_t utf8_length(std::u32string_view code_points)
{
    std::size_t bytes = 0;
    for (const char32_t code_point : code_points) {
        bytes += utf8_length(code_point);
    }
    return bytes;
}

void append_code_point(std::string& out, char32_t code_point)
{
    // ASCII is pushed directly as one byte; everything else is encoded by `append_utf8`.
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else {
        detail::append_utf8(out, code_point);
    }
}

OpId element_id(const TextRun& run, std::uint64_t offset)
{
    // A run's elements have consecutive counters from `run.first`. In a run starting at counter
    // 10, offset 3 is counter 13 with the same actor.
    return OpId {run.first.counter + offset, run.first.actor};
}

// True when `next` holds the ids right after `run`'s.
bool continues(const TextRun& run, const TextRun& next)
{
    // For example, a run at counter 10 with length 5 continues into a run of the same actor
    // starting at 15.
    return run.first.actor == next.first.actor && run.first.counter + run.length == next.first.counter;
}

// Gives a string's spare capacity back when it holds much more than its content.
void trim(std::u32string& code_points)
{
    // An empty string swaps in a fresh one to free its buffer entirely. Otherwise it shrinks only
    // when capacity exceeds 2 × size + 16; size 10 with capacity 40 shrinks, since 40 > 36.
    if (code_points.empty()) {
        std::u32string().swap(code_points);
    } else if (code_points.capacity() > 2 * code_points.size() + 16) {
        code_points.shrink_to_fit();
    }
}

} // namespace

std::optional<OpId> TextSequence::visible_id(std::size_t index) const
{
    // An index at or past the visible count has no id.
    if (index >= m_visible) {
        return std::nullopt;
    }
    const Place place = place_of_visible(index);
    return element_id(m_chunks[place.chunk]->runs[place.run], place.offset);
}

// Returns fewer ids than `count` when the text ends first. For example, with 10 visible elements,
// index 8 and count 5 give 2 ids.
std::vector<OpId> TextSequence::visible_ids(std::size_t index, std::size_t count) const
{
    std::vector<OpId> ids;
    if (index >= m_visible) {
        return ids;
    }
    count = std::min(count, m_visible - index);
    ids.reserve(count);
    Place place = place_of_visible(index);
    while (ids.size() < count && place.chunk < m_chunks.size()) {
        const std::vector<TextRun>& runs = m_chunks[place.chunk]->runs;
        // Deleted runs are passed over. `offset` is reset after each run, so only the starting run
        // is entered partway.
        for (; place.run < runs.size() && ids.size() < count; ++place.run) {
            const TextRun& run = runs[place.run];
            if (run.visible()) {
                for (; place.offset < run.length && ids.size() < count; ++place.offset) {
                    ids.push_back(element_id(run, place.offset));
                }
            }
            place.offset = 0;
        }
        ++place.chunk;
        place.run = 0;
    }
    return ids;
}

bool TextSequence::insert_after(const OpId& after, const OpId& first, std::u32string_view code_points)
{
    // An empty insert is a no-op that still reports success. A zero counter in `after` means
    // inserting at the very start, the default `Place`.
    if (code_points.empty()) {
        return true;
    }
    Place at;
    if (after.counter != 0) {
        const auto found = find(after);
        if (!found) {
            return false;
        }
        // The position right after the anchor element. It may equal the run's length; the loop
        // below handles that case.
        at = Place {found->chunk, found->run, found->offset + 1};
    }
    // Concurrent inserts after the same element that win the tie come first, and so does everything
    // inserted after them: all of those have higher ids than the new run. Within a run the ids only
    // grow, so once one element of a run is past, the rest of the run is too.
    while (at.chunk < m_chunks.size()) {
        const std::vector<TextRun>& runs = m_chunks[at.chunk]->runs;
        if (at.run >= runs.size()) {
            // At the end of a chunk, the walk moves to the next chunk only when its first run's
            // first id is higher than `first`. That whole run is then past, since ids within a run
            // only grow, so the walk resumes at run 1.
            if (at.chunk + 1 < m_chunks.size() && m_chunks[at.chunk + 1]->runs.front().first > first) {
                at = Place {at.chunk + 1, 1, 0};
                continue;
            }
            break;
        }
        const TextRun& run = runs[at.run];
        if (at.offset >= run.length) {
            at = Place {at.chunk, at.run + 1, 0};
            continue;
        }
        // An element with a higher id than `first` is passed together with the rest of its run.
        // The first element that is not higher marks where the new run goes.
        if (element_id(run, at.offset) > first) {
            at = Place {at.chunk, at.run + 1, 0};
            continue;
        }
        break;
    }
    // The sequence can only be empty here when inserting at the start, because `find` would have
    // failed for any anchor.
    if (m_chunks.empty()) {
        m_chunks.push_back(std::make_unique<Chunk>());
        at = Place {};
    }
    const std::size_t run_bytes = utf8_length(code_points);

    if (m_text_valid) {
        // Computed before any run changes, because `byte_offset` walks the runs up to `at`.
        const std::size_t byte_at = byte_offset(at);
        if (charge_patch(byte_at)) {
            std::string encoded;
            encoded.reserve(run_bytes);
            for (const char32_t code_point : code_points) {
                append_code_point(encoded, code_point);
            }
            m_text.insert(byte_at, encoded);
        }
    }

    Chunk& chunk = *m_chunks[at.chunk];
    // Typing goes on where the previous keystroke ended: the run it made grows (up to `max_run`)
    // instead of a new run starting. What does not fit goes in as new runs of at most `max_run`.
    std::size_t placed = 0;
    std::size_t taken = 0;
    const std::size_t before = at.offset > 0 ? at.run : at.run - 1; // wraps when at the chunk's start
    // With a nonzero offset, this tests whether the point is at the run's end. With offset 0, it
    // tests whether a run lies before it; when it is false, the wrapped `before` is never read.
    const bool at_run_end = at.offset > 0 ? at.offset == chunk.runs[at.run].length : at.run > 0;
    // For example, a visible run at counter 10 with length 5 grows when the new ids start at
    // counter 15.
    if (at_run_end && chunk.runs[before].visible() && chunk.runs[before].length < max_run
        && continues(chunk.runs[before], TextRun {first, code_points.size(), {}})) {
        TextRun& run = chunk.runs[before];
        // Takes only what fits below `max_run`; the remainder goes in as new runs.
        taken = std::min<std::size_t>(code_points.size(), max_run - run.length);
        run.code_points.append(code_points.substr(0, taken));
        run.length += taken;
        placed = before;
        at = Place {at.chunk, before + 1, 0};
    } else {
        // Otherwise the run is split at the insert point. `cut` returns the index where the new
        // runs belong.
        at.run = cut(at.chunk, at.run, at.offset);
        at.offset = 0;
    }
    if (taken < code_points.size()) {
        std::vector<TextRun> pieces;
        // Rounds up. If `max_run` were 100, 250 remaining code points would make 3 pieces.
        pieces.reserve((code_points.size() - taken + max_run - 1) / max_run);
        for (std::size_t from = taken; from < code_points.size(); from += max_run) {
            const std::u32string_view piece = code_points.substr(from, max_run);
            // Each piece starts at `first.counter + from`, so the ids stay consecutive across
            // pieces.
            pieces.push_back(TextRun {OpId {first.counter + from, first.actor}, piece.size(),
                std::u32string(piece.begin(), piece.end())});
        }
        chunk.runs.insert(chunk.runs.begin() + static_cast<std::ptrdiff_t>(at.run),
            std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
        // The index of the run holding the last inserted element, kept for the hint.
        placed = at.run + pieces.size() - 1;
    }
    chunk.visible += code_points.size();
    chunk.bytes += run_bytes;
    m_visible += code_points.size();
    m_bytes += run_bytes;
    // The whole new id range is recorded as lying in this chunk, including any part that was
    // appended to the earlier run.
    index_range(first.actor, first.counter, first.counter + code_points.size(), &chunk);
    // After a split, the last element may sit in another chunk. The hint is cleared first so that
    // `find` locates it through the index rather than through a stale hint.
    if (chunk.runs.size() > max_chunk) {
        split(at.chunk);
        const OpId last {first.counter + code_points.size() - 1, first.actor};
        m_hint_chunk = nullptr;
        if (const auto place = find(last)) {
            m_hint_chunk = m_chunks[place->chunk].get();
            m_hint_run = place->run;
        }
    } else {
        // The hint points at the run holding the last inserted element, so the next keystroke's
        // `find(after)` hits it in the hint window.
        m_hint_chunk = &chunk;
        m_hint_run = placed;
    }
    return true;
}

bool TextSequence::remove(const OpId& id)
{
    // An unknown id returns false. Removing an element that is already deleted returns true and
    // changes no counts.
    const auto place = find(id);
    if (!place) {
        return false;
    }
    Chunk& chunk = *m_chunks[place->chunk];
    m_hint_chunk = &chunk;
    m_hint_run = place->run;
    if (!chunk.runs[place->run].visible()) {
        return true;
    }
    // Measured before the code point is dropped from the run.
    const std::size_t length = utf8_length(chunk.runs[place->run].code_points[place->offset]);
    if (m_text_valid) {
        const std::size_t byte_at = byte_offset(*place);
        if (charge_patch(byte_at)) {
            m_text.erase(byte_at, length);
            // The cache follows the text when much of it was deleted.
            if (m_text.capacity() > 2 * m_text.size() + 256) {
                m_text.shrink_to_fit();
            }
        }
    }
    std::vector<TextRun>& runs = chunk.runs;
    TextRun& run = runs[place->run];
    const TextRun removed {id, 1, {}};
    // For example, a deleted run at counter 10 with length 2 sits before a visible run starting at
    // 12. Deleting 12 makes the deleted run length 3, and the visible run then starts at 13.
    if (run.length > 1 && place->offset == 0 && place->run > 0 && !runs[place->run - 1].visible()
        && continues(runs[place->run - 1], removed)) {
        // Deleting forwards: the deleted run before grows and this one loses its first element.
        ++runs[place->run - 1].length;
        run.code_points.erase(0, 1);
        ++run.first.counter;
        --run.length;
        trim(run.code_points);
    } else if (run.length > 1 && place->offset + 1 == run.length && place->run + 1 < runs.size()
        && !runs[place->run + 1].visible() && continues(removed, runs[place->run + 1])) {
        // Deleting backwards: the deleted run after takes this one's last element.
        TextRun& next = runs[place->run + 1];
        // The deleted run after now starts one counter earlier, at the removed element's id.
        --next.first.counter;
        ++next.length;
        run.code_points.pop_back();
        --run.length;
        trim(run.code_points);
    } else {
        // The general case. Cutting before the element and again one past it isolates the element
        // as a run of length 1. Its code points are then dropped, and it is merged with deleted
        // neighbours whose ids continue it.
        const std::size_t at = cut(place->chunk, place->run, place->offset);
        cut(place->chunk, at, 1);
        std::u32string().swap(runs[at].code_points);
        merge_deleted(chunk, at);
    }
    // Every path above removes exactly one visible element, so the counts drop by one and by its
    // byte length.
    --chunk.visible;
    chunk.bytes -= length;
    --m_visible;
    m_bytes -= length;
    return true;
}

const std::string& TextSequence::text() const
{
    // The rebuild appends every run's code points in order; runs without code points add nothing.
    // `m_patched_bytes` resets, so patching starts fresh against the new size.
    if (!m_text_valid) {
        m_text.clear();
        m_text.reserve(m_bytes);
        for (const auto& chunk : m_chunks) {
            for (const TextRun& run : chunk->runs) {
                for (const char32_t code_point : run.code_points) {
                    append_code_point(m_text, code_point);
                }
            }
        }
        m_text_valid = true;
        m_patched_bytes = 0;
    }
    return m_text;
}

TextUsage TextSequence::usage() const
{
    TextUsage usage;
    usage.live = m_visible;
    // An estimate: the cached text counts only while it is valid, and code-point storage counts
    // only for visible runs.
    usage.retained_bytes = sizeof(TextSequence) + m_chunks.capacity() * sizeof(m_chunks.front())
        + (m_text_valid ? m_text.capacity() : 0);
    for (const auto& chunk : m_chunks) {
        usage.retained_bytes += sizeof(Chunk) + chunk->runs.capacity() * sizeof(TextRun);
        for (const TextRun& run : chunk->runs) {
            if (run.visible()) {
                ++usage.visible_runs;
                usage.retained_bytes += run.code_points.capacity() * sizeof(char32_t);
            } else {
                ++usage.deleted_runs;
                usage.deleted += run.length;
            }
        }
    }
    // Each actor costs one map node plus one node per span.
    for (const auto& [actor, spans] : m_index) {
        usage.retained_bytes += map_node_overhead + sizeof(actor) + sizeof(spans)
            + spans.size() * (map_node_overhead + sizeof(std::pair<const std::uint64_t, Span>));
    }
    return usage;
}

void TextSequence::for_each_run(const std::function<void(const TextRun&)>& visit) const
{
    for (const auto& chunk : m_chunks) {
        for (const TextRun& run : chunk->runs) {
            visit(run);
        }
    }
}

bool TextSequence::append_run(TextRun run)
{
    // Rejects empty runs, counter 0 (`insert_after` uses 0 to mean the start), ids whose end would
    // overflow, and visible runs whose code points do not match their length.
    if (run.length == 0 || run.first.counter == 0
        || run.first.counter > std::numeric_limits<std::uint64_t>::max() - run.length
        || (run.visible() && run.code_points.size() != run.length)) {
        return false;
    }
    // Ids already known would make two elements answer to one id.
    const auto spans = m_index.find(run.first.actor);
    if (spans != m_index.end()) {
        const std::uint64_t end = run.first.counter + run.length;
        // The span with the greatest start below the new run's end overlaps if it ends past the
        // run's start. For example, an existing [5,10) and a new run 8..12 are rejected because 10
        // > 8.
        auto it = spans->second.lower_bound(end);
        if (it != spans->second.begin() && std::prev(it)->second.end > run.first.counter) {
            return false;
        }
    }
    // Any append drops the cached text and frees it; `text()` rebuilds it on demand.
    m_text_valid = false;
    std::string().swap(m_text);
    const bool visible = run.visible();
    for (std::uint64_t from = 0; from < run.length;) {
        const std::uint64_t length
            = visible ? std::min<std::uint64_t>(max_run, run.length - from) : run.length;
        TextRun piece {OpId {run.first.counter + from, run.first.actor}, length, {}};
        if (visible) {
            piece.code_points = run.code_points.substr(from, length);
        }
        // A new chunk starts once the last chunk holds `max_chunk / 2` runs, so loaded chunks
        // leave room for later inserts.
        if (m_chunks.empty() || m_chunks.back()->runs.size() >= max_chunk / 2) {
            m_chunks.push_back(std::make_unique<Chunk>());
            m_chunks.back()->index = m_chunks.size() - 1;
        }
        Chunk& chunk = *m_chunks.back();
        if (visible) {
            const std::size_t bytes = utf8_length(piece.code_points);
            chunk.visible += length;
            chunk.bytes += bytes;
            m_visible += length;
            m_bytes += bytes;
        }
        index_range(piece.first.actor, piece.first.counter, piece.first.counter + length, &chunk);
        chunk.runs.push_back(std::move(piece));
        from += length;
    }
    return true;
}

std::optional<TextSequence::Place> TextSequence::find(const OpId& id) const
{
    if (m_hint_chunk != nullptr) {
        const std::vector<TextRun>& runs = m_hint_chunk->runs;
        // Looks only at the runs from the hint minus 2 to the hint plus 2.
        const std::size_t from = m_hint_run > 2 ? m_hint_run - 2 : 0;
        for (std::size_t i = from; i < runs.size() && i < m_hint_run + 3; ++i) {
            if (runs[i].holds(id)) {
                // Relies on `index` being current, which `renumber` keeps true after splits.
                return Place {m_hint_chunk->index, i, id.counter - runs[i].first.counter};
            }
        }
    }
    const auto spans = m_index.find(id.actor);
    if (spans == m_index.end()) {
        return std::nullopt;
    }
    // Steps to the span with the greatest start not above the counter; a counter at or past that
    // span's end is unknown.
    auto it = spans->second.upper_bound(id.counter);
    if (it == spans->second.begin()) {
        return std::nullopt;
    }
    --it;
    if (id.counter >= it->second.end) {
        return std::nullopt;
    }
    // The span names the chunk, which is then scanned run by run.
    const Chunk& chunk = *it->second.chunk;
    for (std::size_t i = 0; i < chunk.runs.size(); ++i) {
        if (chunk.runs[i].holds(id)) {
            return Place {chunk.index, i, id.counter - chunk.runs[i].first.counter};
        }
    }
    return std::nullopt;
}

TextSequence::Place TextSequence::place_of_visible(std::size_t index) const
{
    // The caller guarantees index < m_visible.
    std::size_t chunk_index = 0;
    // Whole chunks are skipped by their visible counts first. For example, with chunks holding 4
    // and 6 visible elements, index 5 lands in chunk 1 at index 1.
    while (index >= m_chunks[chunk_index]->visible) {
        index -= m_chunks[chunk_index]->visible;
        ++chunk_index;
    }
    const std::vector<TextRun>& runs = m_chunks[chunk_index]->runs;
    std::size_t run = 0;
    for (;; ++run) {
        if (runs[run].visible()) {
            if (index < runs[run].length) {
                break;
            }
            index -= runs[run].length;
        }
    }
    return Place {chunk_index, run, index};
}

std::size_t TextSequence::byte_offset(const Place& place) const
{
    // Sums the byte totals of earlier chunks, then the UTF-8 lengths within the chunk up to
    // `place.offset`. Runs without code points add nothing.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < place.chunk && i < m_chunks.size(); ++i) {
        bytes += m_chunks[i]->bytes;
    }
    if (place.chunk < m_chunks.size()) {
        const std::vector<TextRun>& runs = m_chunks[place.chunk]->runs;
        for (std::size_t i = 0; i < place.run && i < runs.size(); ++i) {
            bytes += utf8_length(runs[i].code_points);
        }
        if (place.run < runs.size()) {
            const std::u32string& code_points = runs[place.run].code_points;
            bytes += utf8_length(std::u32string_view(code_points).substr(0, place.offset));
        }
    }
    return bytes;
}

std::size_t TextSequence::cut(std::size_t chunk_index, std::size_t run_index, std::uint64_t offset)
{
    std::vector<TextRun>& runs = m_chunks[chunk_index]->runs;
    if (run_index >= runs.size() || offset == 0) {
        // Offset 0 splits nothing and returns `run_index`, clamped to the number of runs. An
        // offset at or past the run's length also splits nothing and returns the next index.
        return std::min(run_index, runs.size());
    }
    if (offset >= runs[run_index].length) {
        return run_index + 1;
    }
    TextRun& head = runs[run_index];
    // For example, a run at counter 10 with length 5 cut at 2 leaves a head at 10 with length 2
    // and a tail at 12 with length 3; the function returns `run_index + 1`.
    TextRun tail {element_id(head, offset), head.length - offset, {}};
    if (head.visible()) {
        const std::u32string_view rest = std::u32string_view(head.code_points).substr(offset);
        tail.code_points = std::u32string(rest.begin(), rest.end());
        head.code_points.resize(offset);
        trim(head.code_points);
    }
    head.length = offset;
    runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(run_index + 1), std::move(tail));
    return run_index + 1;
}

void TextSequence::merge_deleted(Chunk& chunk, std::size_t run)
{
    std::vector<TextRun>& runs = chunk.runs;
    // The next run is merged first, so `run` still names the same run when the previous one is
    // checked.
    if (run + 1 < runs.size() && !runs[run + 1].visible() && continues(runs[run], runs[run + 1])) {
        runs[run].length += runs[run + 1].length;
        runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(run + 1));
    }
    if (run > 0 && !runs[run - 1].visible() && continues(runs[run - 1], runs[run])) {
        runs[run - 1].length += runs[run].length;
        runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(run));
    }
    // The chunk gives memory back when merging has emptied most of it.
    if (runs.capacity() > 2 * runs.size() + 8) {
        // Shrinks when capacity exceeds 2 × size + 8.
        runs.shrink_to_fit();
    }
}

void TextSequence::index_range(const ActorId& actor, std::uint64_t start, std::uint64_t end, Chunk* chunk)
{
    // Points [start, end) of `actor` at `chunk`, overriding any earlier span for those ids. For
    // example, [0,100)→A with [40,60)→B added gives [0,40)→A, [40,60)→B and [60,100)→A.
    std::map<std::uint64_t, Span>& spans = m_index[actor];
    // Cut a span that straddles `start`, keeping what lies past `end`.
    auto it = spans.lower_bound(start);
    if (it != spans.begin()) {
        auto before = std::prev(it);
        if (before->second.end > start) {
            const Span straddling = before->second;
            before->second.end = start;
            if (straddling.end > end) {
                spans.emplace_hint(it, end, straddling);
            }
        }
    }
    // Drop the spans that start inside [start, end), keeping the part of the last one past `end`.
    it = spans.lower_bound(start);
    while (it != spans.end() && it->first < end) {
        const Span span = it->second;
        it = spans.erase(it);
        if (span.end > end) {
            spans.emplace_hint(it, end, span);
            break;
        }
    }
    // The key `start` is free now, because every span starting inside the range was erased.
    it = spans.emplace(start, Span {end, chunk}).first;
    if (it != spans.begin()) {
        auto before = std::prev(it);
        // A span just before that ends at `start` and names the same chunk is joined with this
        // one, so the index does not grow with every keystroke.
        if (before->second.end == start && before->second.chunk == chunk) {
            before->second.end = end;
            spans.erase(it);
            it = before;
        }
    }
    const auto after = std::next(it);
    // The same joining is done with a span that starts right where this one ends.
    if (after != spans.end() && after->first == it->second.end && after->second.chunk == chunk) {
        it->second.end = after->second.end;
        spans.erase(after);
    }
}

void TextSequence::index_chunk(Chunk& chunk)
{
    const std::vector<TextRun>& runs = chunk.runs;
    std::size_t run_start = 0;
    // Each maximal stretch of runs whose ids continue one another becomes a single `index_range`
    // call.
    for (std::size_t i = 1; i <= runs.size(); ++i) {
        if (i == runs.size() || !continues(runs[i - 1], runs[i])) {
            const OpId& first = runs[run_start].first;
            const std::uint64_t last = runs[i - 1].first.counter + runs[i - 1].length;
            index_range(first.actor, first.counter, last, &chunk);
            run_start = i;
        }
    }
}

void TextSequence::split(std::size_t chunk_index)
{
    Chunk& full = *m_chunks[chunk_index];
    const std::size_t total = full.runs.size();
    // Pieces about half full, so the next inserts fit without another split.
    const std::size_t pieces = std::max<std::size_t>(total / (max_chunk / 2), 2);
    const std::size_t base = total / pieces;
    const std::size_t extra = total % pieces;

    std::vector<std::unique_ptr<Chunk>> created;
    created.reserve(pieces - 1);
    // The remainder goes to the first pieces. With 10 runs and 3 pieces, the lengths are 4, 3 and
    // 3.
    std::size_t from = base + (extra > 0 ? 1 : 0);
    const std::size_t keep = from;
    for (std::size_t piece = 1; piece < pieces; ++piece) {
        const std::size_t length = base + (piece < extra ? 1 : 0);
        auto chunk = std::make_unique<Chunk>();
        chunk->runs.assign(std::make_move_iterator(full.runs.begin() + static_cast<std::ptrdiff_t>(from)),
            std::make_move_iterator(full.runs.begin() + static_cast<std::ptrdiff_t>(from + length)));
        for (const TextRun& run : chunk->runs) {
            if (run.visible()) {
                chunk->visible += run.length;
                chunk->bytes += utf8_length(run.code_points);
            }
        }
        full.visible -= chunk->visible;
        full.bytes -= chunk->bytes;
        created.push_back(std::move(chunk));
        from += length;
    }
    full.runs.erase(full.runs.begin() + static_cast<std::ptrdiff_t>(keep), full.runs.end());
    full.runs.shrink_to_fit();
    m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(chunk_index + 1),
        std::make_move_iterator(created.begin()), std::make_move_iterator(created.end()));
    // `find` reports `chunk.index`, so every chunk from the split onward must be renumbered.
    renumber(chunk_index);
    // Only the new chunks are re-indexed. Their spans override the old spans, while the ids kept
    // in `full` still point to it.
    for (std::size_t i = chunk_index + 1; i < chunk_index + pieces; ++i) {
        index_chunk(*m_chunks[i]);
    }
}

void TextSequence::renumber(std::size_t from)
{
    for (std::size_t i = from; i < m_chunks.size(); ++i) {
        m_chunks[i]->index = i;
    }
}

bool TextSequence::charge_patch(std::size_t at)
{
    // Charges the bytes after the edit point, which are the ones the insert or erase moves. An
    // edit at byte 200 of a 1000-byte text charges 800.
    m_patched_bytes += m_text.size() - std::min(at, m_text.size());
    if (m_patched_bytes > patch_factor * m_text.size() + patch_slack) {
        // Past the limit, the cache is dropped and its memory freed, and the caller skips the
        // patch; the next `text()` rebuilds it.
        m_text_valid = false;
        std::string().swap(m_text);
        return false;
    }
    return true;
}

} // namespace vorn_ui::doc
