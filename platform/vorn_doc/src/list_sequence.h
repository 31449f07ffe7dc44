#pragma once

// The elements of one list object in document order, deleted ones included.
//
// Elements live in chunks of at most `max_chunk`; each chunk knows how many of its elements are
// visible, and an index from element id to chunk finds the element an operation names without
// scanning the list. An insert therefore moves at most a chunk's elements (plus half a chunk when it
// splits), wherever it lands: a change that inserts a hundred thousand elements at the head costs
// time in proportion to its size, not to its size squared.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vorn_doc/doc.h"

namespace vorn_ui::doc {

/// One element of a list: the insert that created it, its value, and whether it is still there.
struct ListElem {
    OpId id;
    Value value;
    bool visible = true;
};

struct OpIdHash {
    std::size_t operator()(const OpId& id) const noexcept;
};

class ListSequence {
public:
    /// Chunks split when they would hold more than this many elements.
    static constexpr std::size_t max_chunk = 64;

    ListSequence() = default;
    ListSequence(ListSequence&&) noexcept = default;
    ListSequence& operator=(ListSequence&&) noexcept = default;
    ListSequence(const ListSequence&) = delete;
    ListSequence& operator=(const ListSequence&) = delete;

    /// Elements, deleted ones included.
    std::size_t size() const { return m_size; }
    /// Visible elements.
    std::size_t visible() const { return m_visible; }
    /// True when `id` is an element of this list.
    bool contains(const OpId& id) const { return m_index.contains(id); }

    /// Inserts `elem` after the element `after` (counter 0: at the start), past every element with a
    /// higher id that already follows it: concurrent inserts at the same place that win the tie, and
    /// what was inserted after them. False (and nothing changes) when `after` is not an element of
    /// this list or `elem`'s id already is.
    bool insert_after(const OpId& after, ListElem elem);
    /// Hides the element `id` (no-op when already hidden). False when it is not an element of this list.
    bool remove(const OpId& id);
    /// Appends an element at the end of the document order (rebuilding a list). False when its id is
    /// already an element of this list.
    bool push_back(ListElem elem);

    /// The visible element at position `index`, or null when index >= visible().
    const ListElem* visible_at(std::size_t index) const;
    /// The ids of up to `count` visible elements from position `index` on.
    std::vector<OpId> visible_ids(std::size_t index, std::size_t count) const;

    /// Calls `visit` with every element in document order.
    template <typename Visit>
    void for_each(const Visit& visit) const
    {
        for (const auto& chunk : m_chunks) {
            for (const ListElem& elem : chunk->elems) {
                visit(elem);
            }
        }
    }

    /// Bytes held by the elements, chunks and id index (allocated capacity, headers included).
    std::size_t retained_bytes() const;
    /// Elements moved within or between chunks by inserts so far (the work inserts cost).
    std::uint64_t moved() const { return m_moved; }

private:
    struct Chunk {
        std::vector<ListElem> elems;
        std::size_t visible = 0;
        /// Position of this chunk in m_chunks.
        std::size_t index = 0;
    };

    // Inserts `elem` at position `at` of chunk `chunk_index` and splits the chunk when it is full.
    void insert_at(std::size_t chunk_index, std::size_t at, ListElem elem);
    void split(std::size_t chunk_index);
    void renumber(std::size_t from);

    std::vector<std::unique_ptr<Chunk>> m_chunks;
    std::unordered_map<OpId, Chunk*, OpIdHash> m_index;
    std::size_t m_size = 0;
    std::size_t m_visible = 0;
    std::uint64_t m_moved = 0;
};

} // namespace vorn_ui::doc
