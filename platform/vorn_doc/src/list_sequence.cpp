/*
 * Keeps one list's elements, deleted ones included, in document order as a vector of
 * heap-allocated chunks, with a hash index from element id to the chunk that holds it. Inserts
 * find their anchor through the index, shift at most one chunk's elements, and split a chunk that
 * grows too large, renumbering the chunks after it. Removal only clears the visible flag, so a
 * deleted element stays indexed and can still anchor later inserts. Per-chunk visible counts let
 * position lookups skip whole chunks.
 */
#include "list_sequence.h"

#include <algorithm>
#include <functional>

namespace vorn_ui::doc {

std::size_t OpIdHash::operator()(const OpId& id) const noexcept
{
    // Starts from the counter and folds in each actor byte with a multiplier of 131, so the actor
    // also shapes the hash.
    std::size_t hash = std::hash<std::uint64_t> {}(id.counter);
    for (const std::uint8_t byte : id.actor.bytes) {
        hash = hash * 131 + byte;
    }
    return hash;
}

bool ListSequence::insert_after(const OpId& after, ListElem elem)
{
    // Checked first so that a duplicate insert leaves the elements and every count untouched.
    if (m_index.contains(elem.id)) {
        return false;
    }
    std::size_t chunk_index = 0;
    std::size_t at = 0;
    // Counter 0 names the list head, so the search starts at position 0 of chunk 0; an empty list
    // keeps these zeros and gets its first chunk below.
    if (after.counter != 0) {
        const auto found = m_index.find(after);
        if (found == m_index.end()) {
            return false;
        }
        const Chunk& chunk = *found->second;
        const auto it = std::find_if(chunk.elems.begin(), chunk.elems.end(),
            [&after](const ListElem& candidate) { return candidate.id == after; });
        chunk_index = chunk.index;
        at = static_cast<std::size_t>(it - chunk.elems.begin()) + 1;
    }
    // Skip the elements with higher ids that follow: they win the tie, and so do their descendants.
    while (chunk_index < m_chunks.size()) {
        const std::vector<ListElem>& elems = m_chunks[chunk_index]->elems;
        while (at < elems.size() && elems[at].id > elem.id) {
            ++at;
        }
        // Stopping inside a chunk, or at the end of the last chunk, fixes the slot; reaching the
        // end of an inner chunk continues at the start of the next, where the next element in
        // document order lives.
        if (at < elems.size() || chunk_index + 1 == m_chunks.size()) {
            break;
        }
        ++chunk_index;
        at = 0;
    }
    if (m_chunks.empty()) {
        m_chunks.push_back(std::make_unique<Chunk>());
        chunk_index = 0;
        at = 0;
    } else if (chunk_index == m_chunks.size()) {
        chunk_index = m_chunks.size() - 1;
        at = m_chunks.back()->elems.size();
    }
    insert_at(chunk_index, at, std::move(elem));
    return true;
}

bool ListSequence::push_back(ListElem elem)
{
    if (m_index.contains(elem.id)) {
        return false;
    }
    // Unlike insert_at, this fills chunks to exactly max_chunk and then opens a fresh one, since
    // an append never shifts elements.
    if (m_chunks.empty() || m_chunks.back()->elems.size() >= max_chunk) {
        m_chunks.push_back(std::make_unique<Chunk>());
        m_chunks.back()->index = m_chunks.size() - 1;
    }
    Chunk& chunk = *m_chunks.back();
    if (elem.visible) {
        ++chunk.visible;
        ++m_visible;
    }
    m_index.emplace(elem.id, &chunk);
    chunk.elems.push_back(std::move(elem));
    ++m_size;
    return true;
}

void ListSequence::insert_at(std::size_t chunk_index, std::size_t at, ListElem elem)
{
    Chunk& chunk = *m_chunks[chunk_index];
    if (elem.visible) {
        ++chunk.visible;
        ++m_visible;
    }
    ++m_size;
    m_index.emplace(elem.id, &chunk);
    // Counts the elements the vector insert shifts right: inserting at 10 in a 40-element chunk
    // adds 30.
    m_moved += chunk.elems.size() - at;
    chunk.elems.insert(chunk.elems.begin() + static_cast<std::ptrdiff_t>(at), std::move(elem));
    if (chunk.elems.size() > max_chunk) {
        split(chunk_index);
    }
}

void ListSequence::split(std::size_t chunk_index)
{
    Chunk& full = *m_chunks[chunk_index];
    auto second = std::make_unique<Chunk>();
    // With 65 elements, keep is 32: the first 32 stay and the last 33 move to the new chunk.
    const std::size_t keep = full.elems.size() / 2;
    second->elems.reserve(max_chunk);
    for (std::size_t i = keep; i < full.elems.size(); ++i) {
        ListElem& moving = full.elems[i];
        if (moving.visible) {
            ++second->visible;
        }
        // The index holds raw Chunk pointers, which stay valid when m_chunks reallocates because
        // each chunk lives behind a unique_ptr, but the moved elements now belong to the new
        // chunk.
        m_index[moving.id] = second.get();
        second->elems.push_back(std::move(moving));
    }
    m_moved += full.elems.size() - keep;
    full.visible -= second->visible;
    full.elems.erase(full.elems.begin() + static_cast<std::ptrdiff_t>(keep), full.elems.end());
    m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(chunk_index) + 1, std::move(second));
    // Every chunk after the new one moved up by one, and insert_after reads Chunk::index to know
    // where to continue.
    renumber(chunk_index + 1);
}

void ListSequence::renumber(std::size_t from)
{
    for (std::size_t i = from; i < m_chunks.size(); ++i) {
        m_chunks[i]->index = i;
    }
}

bool ListSequence::remove(const OpId& id)
{
    const auto found = m_index.find(id);
    if (found == m_index.end()) {
        return false;
    }
    Chunk& chunk = *found->second;
    const auto it = std::find_if(chunk.elems.begin(), chunk.elems.end(),
        [&id](const ListElem& candidate) { return candidate.id == id; });
    // The element stays in its chunk and in m_index, so later inserts can still anchor after it;
    // hiding it twice changes nothing and still returns true.
    if (it->visible) {
        it->visible = false;
        --chunk.visible;
        --m_visible;
    }
    return true;
}

const ListElem* ListSequence::visible_at(std::size_t index) const
{
    if (index >= m_visible) {
        return nullptr;
    }
    for (const auto& chunk : m_chunks) {
        // With chunks holding 10 and 5 visible elements, index 12 skips the first chunk and
        // returns the third visible element of the second.
        if (index >= chunk->visible) {
            index -= chunk->visible;
            continue;
        }
        for (const ListElem& elem : chunk->elems) {
            if (elem.visible && index-- == 0) {
                return &elem;
            }
        }
    }
    return nullptr;
}

std::vector<OpId> ListSequence::visible_ids(std::size_t index, std::size_t count) const
{
    std::vector<OpId> ids;
    for (const auto& chunk : m_chunks) {
        if (ids.size() == count) {
            break;
        }
        // Whole chunks are skipped only before the first id is taken; after that every chunk is
        // walked until count ids are gathered or the list ends.
        if (ids.empty() && index >= chunk->visible) {
            index -= chunk->visible;
            continue;
        }
        for (const ListElem& elem : chunk->elems) {
            if (ids.size() == count) {
                break;
            }
            if (!elem.visible) {
                continue;
            }
            if (index > 0) {
                --index;
                continue;
            }
            ids.push_back(elem.id);
        }
    }
    return ids;
}

std::size_t ListSequence::retained_bytes() const
{
    // An estimate from capacities and type sizes, not what the allocator actually holds.
    std::size_t bytes = m_chunks.capacity() * sizeof(std::unique_ptr<Chunk>);
    for (const auto& chunk : m_chunks) {
        bytes += sizeof(Chunk) + chunk->elems.capacity() * sizeof(ListElem);
    }
    // An index node holds the key, the pointer and the bucket links.
    bytes += m_index.size() * (sizeof(OpId) + sizeof(Chunk*) + 2 * sizeof(void*))
        + m_index.bucket_count() * sizeof(void*);
    return bytes;
}

} // namespace vorn_ui::doc
