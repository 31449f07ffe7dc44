// The chunked element sequence of a text object, its id index and its materialised text.

#include "text_sequence.h"

#include <algorithm>
#include <iterator>

#include <vorn_doc/utf8.h>

namespace vorn_ui::doc {

namespace {

// Moving bytes of the cached text is many times cheaper than rebuilding it from the elements, so the
// cache is patched until the edits since the last rebuild have moved this many times its size.
constexpr std::size_t patch_factor = 16;
constexpr std::size_t patch_slack = 64 * 1024;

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

void append_code_point(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else {
        detail::append_utf8(out, code_point);
    }
}

} // namespace

std::optional<OpId> TextSequence::visible_id(std::size_t index) const
{
    if (index >= m_visible) {
        return std::nullopt;
    }
    const Place place = place_of_visible(index);
    return m_chunks[place.chunk]->elems[place.offset].id;
}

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
        const std::vector<TextElem>& elems = m_chunks[place.chunk]->elems;
        for (; place.offset < elems.size() && ids.size() < count; ++place.offset) {
            if (elems[place.offset].visible) {
                ids.push_back(elems[place.offset].id);
            }
        }
        ++place.chunk;
        place.offset = 0;
    }
    return ids;
}

bool TextSequence::insert_after(const OpId& after, const OpId& first, std::u32string_view code_points)
{
    if (code_points.empty()) {
        return true;
    }
    Place at;
    if (after.counter != 0) {
        const auto found = find(after);
        if (!found) {
            return false;
        }
        at = Place {found->chunk, found->offset + 1};
    }
    // Concurrent inserts after the same element that win the tie come first, and so does everything
    // inserted after them: all of those have higher ids than the new run.
    while (at.chunk < m_chunks.size()) {
        const std::vector<TextElem>& elems = m_chunks[at.chunk]->elems;
        if (at.offset < elems.size()) {
            if (elems[at.offset].id > first) {
                ++at.offset;
                continue;
            }
            break;
        }
        if (at.chunk + 1 < m_chunks.size() && m_chunks[at.chunk + 1]->elems.front().id > first) {
            at = Place {at.chunk + 1, 1};
            continue;
        }
        break;
    }
    if (m_chunks.empty()) {
        m_chunks.push_back(std::make_unique<Chunk>());
        at = Place {};
    }

    // The run's code points take the counters first, first + 1, ...; each follows the previous one and
    // nothing can sit between them, so the run goes in as one block.
    std::string encoded;
    std::vector<TextElem> run;
    run.reserve(code_points.size());
    OpId id = first;
    std::size_t run_bytes = 0;
    for (const char32_t code_point : code_points) {
        run.push_back(TextElem {id, code_point, true});
        run_bytes += utf8_length(code_point);
        ++id.counter;
    }

    if (m_text_valid) {
        const std::size_t byte_at = byte_offset(at);
        if (charge_patch(byte_at)) {
            encoded.reserve(run_bytes);
            for (const char32_t code_point : code_points) {
                append_code_point(encoded, code_point);
            }
            m_text.insert(byte_at, encoded);
        }
    }

    Chunk& chunk = *m_chunks[at.chunk];
    chunk.elems.insert(chunk.elems.begin() + static_cast<std::ptrdiff_t>(at.offset), run.begin(), run.end());
    chunk.visible += run.size();
    chunk.bytes += run_bytes;
    m_visible += run.size();
    m_bytes += run_bytes;
    index_range(first.actor, first.counter, first.counter + run.size(), &chunk);
    if (chunk.elems.size() > max_chunk) {
        split(at.chunk);
        const OpId last {first.counter + run.size() - 1, first.actor};
        if (const auto place = find(last)) {
            m_hint_chunk = m_chunks[place->chunk].get();
            m_hint_offset = place->offset;
        }
    } else {
        m_hint_chunk = &chunk;
        m_hint_offset = at.offset + run.size() - 1;
    }
    return true;
}

bool TextSequence::remove(const OpId& id)
{
    const auto place = find(id);
    if (!place) {
        return false;
    }
    Chunk& chunk = *m_chunks[place->chunk];
    TextElem& elem = chunk.elems[place->offset];
    m_hint_chunk = &chunk;
    m_hint_offset = place->offset;
    if (!elem.visible) {
        return true;
    }
    const std::size_t length = utf8_length(elem.code_point);
    if (m_text_valid) {
        const std::size_t byte_at = byte_offset(*place);
        if (charge_patch(byte_at)) {
            m_text.erase(byte_at, length);
        }
    }
    elem.visible = false;
    --chunk.visible;
    chunk.bytes -= length;
    --m_visible;
    m_bytes -= length;
    return true;
}

const std::string& TextSequence::text() const
{
    if (!m_text_valid) {
        m_text.clear();
        m_text.reserve(m_bytes);
        for (const auto& chunk : m_chunks) {
            for (const TextElem& elem : chunk->elems) {
                if (elem.visible) {
                    append_code_point(m_text, elem.code_point);
                }
            }
        }
        m_text_valid = true;
        m_patched_bytes = 0;
    }
    return m_text;
}

std::optional<TextSequence::Place> TextSequence::find(const OpId& id) const
{
    if (m_hint_chunk != nullptr) {
        const std::vector<TextElem>& elems = m_hint_chunk->elems;
        const std::size_t from = m_hint_offset > 2 ? m_hint_offset - 2 : 0;
        for (std::size_t i = from; i < elems.size() && i < m_hint_offset + 3; ++i) {
            if (elems[i].id == id) {
                return Place {m_hint_chunk->index, i};
            }
        }
    }
    const auto spans = m_index.find(id.actor);
    if (spans == m_index.end()) {
        return std::nullopt;
    }
    auto it = spans->second.upper_bound(id.counter);
    if (it == spans->second.begin()) {
        return std::nullopt;
    }
    --it;
    if (id.counter >= it->second.end) {
        return std::nullopt;
    }
    const Chunk& chunk = *it->second.chunk;
    for (std::size_t i = 0; i < chunk.elems.size(); ++i) {
        if (chunk.elems[i].id == id) {
            return Place {chunk.index, i};
        }
    }
    return std::nullopt;
}

TextSequence::Place TextSequence::place_of_visible(std::size_t index) const
{
    // The caller guarantees index < m_visible.
    std::size_t chunk_index = 0;
    while (index >= m_chunks[chunk_index]->visible) {
        index -= m_chunks[chunk_index]->visible;
        ++chunk_index;
    }
    const std::vector<TextElem>& elems = m_chunks[chunk_index]->elems;
    std::size_t offset = 0;
    for (;; ++offset) {
        if (elems[offset].visible) {
            if (index == 0) {
                break;
            }
            --index;
        }
    }
    return Place {chunk_index, offset};
}

std::size_t TextSequence::byte_offset(const Place& place) const
{
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < place.chunk && i < m_chunks.size(); ++i) {
        bytes += m_chunks[i]->bytes;
    }
    if (place.chunk < m_chunks.size()) {
        const std::vector<TextElem>& elems = m_chunks[place.chunk]->elems;
        for (std::size_t i = 0; i < place.offset && i < elems.size(); ++i) {
            if (elems[i].visible) {
                bytes += utf8_length(elems[i].code_point);
            }
        }
    }
    return bytes;
}

void TextSequence::index_range(const ActorId& actor, std::uint64_t start, std::uint64_t end, Chunk* chunk)
{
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
    it = spans.emplace(start, Span {end, chunk}).first;
    if (it != spans.begin()) {
        auto before = std::prev(it);
        if (before->second.end == start && before->second.chunk == chunk) {
            before->second.end = end;
            spans.erase(it);
            it = before;
        }
    }
    const auto after = std::next(it);
    if (after != spans.end() && after->first == it->second.end && after->second.chunk == chunk) {
        it->second.end = after->second.end;
        spans.erase(after);
    }
}

void TextSequence::index_chunk(Chunk& chunk)
{
    const std::vector<TextElem>& elems = chunk.elems;
    std::size_t run_start = 0;
    for (std::size_t i = 1; i <= elems.size(); ++i) {
        const bool continues = i < elems.size() && elems[i].id.actor == elems[i - 1].id.actor
            && elems[i].id.counter == elems[i - 1].id.counter + 1;
        if (!continues) {
            const OpId& first = elems[run_start].id;
            index_range(first.actor, first.counter, first.counter + (i - run_start), &chunk);
            run_start = i;
        }
    }
}

void TextSequence::split(std::size_t chunk_index)
{
    Chunk& full = *m_chunks[chunk_index];
    const std::size_t total = full.elems.size();
    // Pieces about half full, so the next inserts fit without another split.
    const std::size_t pieces = std::max<std::size_t>(total / (max_chunk / 2), 2);
    const std::size_t base = total / pieces;
    const std::size_t extra = total % pieces;

    std::vector<std::unique_ptr<Chunk>> created;
    created.reserve(pieces - 1);
    std::size_t from = base + (extra > 0 ? 1 : 0);
    const std::size_t keep = from;
    for (std::size_t piece = 1; piece < pieces; ++piece) {
        const std::size_t length = base + (piece < extra ? 1 : 0);
        auto chunk = std::make_unique<Chunk>();
        chunk->elems.assign(full.elems.begin() + static_cast<std::ptrdiff_t>(from),
            full.elems.begin() + static_cast<std::ptrdiff_t>(from + length));
        for (const TextElem& elem : chunk->elems) {
            if (elem.visible) {
                ++chunk->visible;
                chunk->bytes += utf8_length(elem.code_point);
            }
        }
        full.visible -= chunk->visible;
        full.bytes -= chunk->bytes;
        created.push_back(std::move(chunk));
        from += length;
    }
    full.elems.resize(keep);
    full.elems.shrink_to_fit();
    m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(chunk_index + 1),
        std::make_move_iterator(created.begin()), std::make_move_iterator(created.end()));
    renumber(chunk_index);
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
    m_patched_bytes += m_text.size() - std::min(at, m_text.size());
    if (m_patched_bytes > patch_factor * m_text.size() + patch_slack) {
        m_text_valid = false;
        m_text.clear();
        return false;
    }
    return true;
}

} // namespace vorn_ui::doc
