// The search catalog.
//
// A refill builds a complete index away from the lock and swaps it in; a query copies the index handle
// under the shared lock and works on that, so it never waits for indexing and never sees half an index. The
// index keeps its postings in compressed form: every gram and every word has a dense id, and the documents of
// id `i` are the slice [offsets[i], offsets[i + 1]) of one shared array, in document order (a document whose
// text repeats an element appears there once per occurrence, next to itself). Words are kept sorted so that
// the words a query word is a prefix of form one run found by binary search.
//
// A query counts, per document, the distinct query words found exactly, the distinct query words found
// as exact or prefix matches, and the distinct query trigrams found; the counters live in a per-thread
// scratch area stamped with a query number, so counting neither clears nor allocates once the area has
// grown to the catalog's size.

#include "text_units.h"

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <vorn_search/search.h>

namespace vorn_ui {

namespace search_detail {

// Open-addressing map from a packed gram code to its dense id, ids given in order of first insertion.
class GramTable {
public:
    static constexpr std::uint32_t absent = UINT32_MAX;

    std::uint32_t find(std::uint64_t code) const
    {
        if (m_ids.empty()) {
            return absent;
        }
        for (std::size_t slot = slot_of(code);; slot = (slot + 1) & m_mask) {
            const std::uint32_t id = m_ids[slot];
            if (id == absent || m_codes[slot] == code) {
                return id;
            }
        }
    }

    /// The id of `code`, giving it the next id when it is new (`inserted` tells which).
    std::uint32_t insert(std::uint64_t code, bool& inserted)
    {
        if ((m_size + 1) * 2 > m_ids.size()) {
            grow();
        }
        for (std::size_t slot = slot_of(code);; slot = (slot + 1) & m_mask) {
            if (m_ids[slot] == absent) {
                m_codes[slot] = code;
                m_ids[slot] = static_cast<std::uint32_t>(m_size++);
                inserted = true;
                return m_ids[slot];
            }
            if (m_codes[slot] == code) {
                inserted = false;
                return m_ids[slot];
            }
        }
    }

    std::size_t size() const { return m_size; }

private:
    static std::uint64_t mix(std::uint64_t x)
    {
        x ^= x >> 33U;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33U;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33U;
        return x;
    }

    std::size_t slot_of(std::uint64_t code) const { return static_cast<std::size_t>(mix(code)) & m_mask; }

    void grow()
    {
        const std::size_t capacity = m_ids.empty() ? 256 : m_ids.size() * 2;
        std::vector<std::uint64_t> codes(capacity);
        std::vector<std::uint32_t> ids(capacity, absent);
        std::swap(codes, m_codes);
        std::swap(ids, m_ids);
        m_mask = capacity - 1;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == absent) {
                continue;
            }
            std::size_t slot = slot_of(codes[i]);
            while (m_ids[slot] != absent) {
                slot = (slot + 1) & m_mask;
            }
            m_codes[slot] = codes[i];
            m_ids[slot] = ids[i];
        }
    }

    std::vector<std::uint64_t> m_codes;
    std::vector<std::uint32_t> m_ids;
    std::size_t m_mask = 0;
    std::size_t m_size = 0;
};

// Where a document's strings lie in the index's text store, one after the other.
struct IndexedDocument {
    enum Field : std::size_t {
        Key,
        SearchText,
        Title,
        ProviderLabel,
        Target,
        Subtitle,
        Icon,
        Group,
        Shortcut,
        /// The normalised title, which the query is compared with to find the names it matches.
        NormalizedTitle,
        FieldCount
    };
    std::array<std::size_t, FieldCount + 1> bounds {};
    bool has_subtitle = false;
    std::int32_t priority = 0;
};

struct IndexData {
    /// In insertion order; a document's number is its position.
    std::vector<IndexedDocument> documents;
    /// The strings of every document, back to back (one allocation instead of several per document).
    std::string text;
    GramTable gram_ids;
    std::vector<std::size_t> gram_offsets {0};
    std::vector<std::uint32_t> gram_postings;
    /// Sorted; a word's id is its position.
    std::vector<std::string> tokens;
    std::vector<std::size_t> token_offsets {0};
    std::vector<std::uint32_t> token_postings;
    std::uint64_t total_characters = 0;
    /// Reused by `add_document` for the normalised title.
    std::string scratch;

    std::string_view field(const IndexedDocument& document, std::size_t which) const
    {
        return std::string_view(text).substr(
            document.bounds[which], document.bounds[which + 1] - document.bounds[which]);
    }

    void add_document(const SearchEntry& entry)
    {
        const SearchResult& result = entry.result;
        IndexedDocument document;
        const auto put = [&](std::size_t which, std::string_view value) {
            document.bounds[which] = text.size();
            text.append(value);
        };
        put(IndexedDocument::Key, entry.key);
        put(IndexedDocument::SearchText, entry.text);
        put(IndexedDocument::Title, result.title);
        put(IndexedDocument::ProviderLabel, result.provider_label);
        put(IndexedDocument::Target, result.target);
        put(IndexedDocument::Subtitle,
            result.subtitle ? std::string_view(*result.subtitle) : std::string_view());
        put(IndexedDocument::Icon, result.icon);
        put(IndexedDocument::Group, result.group);
        put(IndexedDocument::Shortcut, result.shortcut);
        document.bounds[IndexedDocument::NormalizedTitle] = text.size();
        normalize_into(scratch, result.title);
        text.append(scratch);
        document.bounds[IndexedDocument::FieldCount] = text.size();
        document.has_subtitle = result.subtitle.has_value();
        document.priority = entry.priority;
        documents.push_back(document);
    }

    /// Whether `entries` are exactly the entries this index was built from (scores aside, which the
    /// catalog sets itself).
    bool built_from(const std::vector<SearchEntry>& entries) const
    {
        if (entries.size() != documents.size()) {
            return false;
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const IndexedDocument& document = documents[i];
            const SearchEntry& entry = entries[i];
            const SearchResult& result = entry.result;
            if (document.has_subtitle != result.subtitle.has_value() || document.priority != entry.priority) {
                return false;
            }
            const auto same
                = [&](std::size_t which, std::string_view value) { return field(document, which) == value; };
            if (!same(IndexedDocument::Key, entry.key) || !same(IndexedDocument::SearchText, entry.text)
                || !same(IndexedDocument::Title, result.title)
                || !same(IndexedDocument::ProviderLabel, result.provider_label)
                || !same(IndexedDocument::Target, result.target)
                || (result.subtitle && !same(IndexedDocument::Subtitle, *result.subtitle))
                || !same(IndexedDocument::Icon, result.icon) || !same(IndexedDocument::Group, result.group)
                || !same(IndexedDocument::Shortcut, result.shortcut)) {
                return false;
            }
        }
        return true;
    }

    SearchResult result(std::uint32_t number, double score) const
    {
        const IndexedDocument& document = documents[number];
        SearchResult out;
        out.title = field(document, IndexedDocument::Title);
        out.provider_label = field(document, IndexedDocument::ProviderLabel);
        out.target = field(document, IndexedDocument::Target);
        if (document.has_subtitle) {
            out.subtitle = std::string(field(document, IndexedDocument::Subtitle));
        }
        out.icon = field(document, IndexedDocument::Icon);
        out.group = field(document, IndexedDocument::Group);
        out.shortcut = field(document, IndexedDocument::Shortcut);
        out.score = score;
        return out;
    }
};

// The set of keys seen so far in a refill: open addressing over views of the entries' keys, which
// outlive the refill. An empty view marks a free slot (empty keys are refused before they get here).
class KeySet {
public:
    explicit KeySet(std::size_t expected)
    {
        std::size_t capacity = 64;
        while (capacity < expected * 2) {
            capacity *= 2;
        }
        m_keys.resize(capacity);
        m_hashes.resize(capacity);
    }

    /// False when an equal key is already there.
    bool insert(std::string_view key)
    {
        if ((m_size + 1) * 2 > m_keys.size()) {
            grow();
        }
        const std::size_t hash = std::hash<std::string_view> {}(key);
        const std::size_t mask = m_keys.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            if (m_keys[slot].empty()) {
                m_keys[slot] = key;
                m_hashes[slot] = hash;
                ++m_size;
                return true;
            }
            if (m_hashes[slot] == hash && m_keys[slot] == key) {
                return false;
            }
        }
    }

private:
    void grow()
    {
        std::vector<std::string_view> keys(m_keys.size() * 2);
        std::vector<std::size_t> hashes(m_keys.size() * 2);
        std::swap(keys, m_keys);
        std::swap(hashes, m_hashes);
        const std::size_t mask = m_keys.size() - 1;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].empty()) {
                continue;
            }
            std::size_t slot = hashes[i] & mask;
            while (!m_keys[slot].empty()) {
                slot = (slot + 1) & mask;
            }
            m_keys[slot] = keys[i];
            m_hashes[slot] = hashes[i];
        }
    }

    std::vector<std::string_view> m_keys;
    std::vector<std::size_t> m_hashes;
    std::size_t m_size = 0;
};

} // namespace search_detail

struct SearchCatalog::Index : search_detail::IndexData { };

namespace {

using namespace search_detail;

// Element ids are 32-bit, and so are document numbers.
constexpr std::size_t largest_id = UINT32_MAX - 1;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept
    {
        return std::hash<std::string_view> {}(text);
    }
};

SearchCatalogError catalog_error(SearchCatalogError::Kind kind, std::string key = {})
{
    SearchCatalogError error;
    error.kind = kind;
    error.key = std::move(key);
    return error;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Lays out the postings of every element id: `element_ids` lists, document after document, the ids of
// each document's elements (document d owning [ends[d - 1], ends[d])), and `counts[i]` is how often id i
// occurs there.
void build_postings(const std::vector<std::size_t>& counts, const std::vector<std::uint32_t>& element_ids,
    const std::vector<std::size_t>& ends, std::vector<std::size_t>& offsets,
    std::vector<std::uint32_t>& postings)
{
    offsets.assign(counts.size() + 1, 0);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        offsets[i + 1] = offsets[i] + counts[i];
    }
    postings.resize(offsets.back());
    std::vector<std::size_t> next(offsets.begin(), offsets.end() - 1);
    std::size_t begin = 0;
    for (std::size_t doc = 0; doc < ends.size(); ++doc) {
        for (std::size_t k = begin; k < ends[doc]; ++k) {
            postings[next[element_ids[k]]++] = static_cast<std::uint32_t>(doc);
        }
        begin = ends[doc];
    }
}

// Builds the whole index for `entries`, checking each entry in turn; the first failure ends the build.
tl::expected<void, SearchCatalogError> build_index(
    IndexData& index, const std::vector<SearchEntry>& entries, std::uint64_t max_documents)
{
    using Kind = SearchCatalogError::Kind;
    const std::uint64_t number_limit = std::min<std::uint64_t>(max_documents, largest_id);

    std::vector<std::size_t> gram_counts;
    std::vector<std::uint32_t> doc_grams;
    std::vector<std::size_t> doc_gram_ends;
    std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> token_ids;
    std::vector<std::size_t> token_counts;
    std::vector<std::uint32_t> doc_tokens;
    std::vector<std::size_t> doc_token_ends;

    const std::size_t expected
        = static_cast<std::size_t>(std::min<std::uint64_t>(entries.size(), number_limit));
    index.documents.reserve(expected);
    doc_gram_ends.reserve(expected);
    doc_token_ends.reserve(expected);
    KeySet keys(expected);
    std::size_t text_size = 0;
    for (std::size_t i = 0; i < expected; ++i) {
        const SearchEntry& entry = entries[i];
        const SearchResult& result = entry.result;
        text_size += entry.key.size() + entry.text.size() + result.title.size() + result.provider_label.size()
            + result.target.size() + (result.subtitle ? result.subtitle->size() : 0) + result.icon.size()
            + result.group.size() + result.shortcut.size() + result.title.size();
    }
    index.text.reserve(text_size);
    // A text yields at most one gram and one word per byte.
    std::size_t search_text_size = 0;
    for (std::size_t i = 0; i < expected; ++i) {
        search_text_size += entries[i].text.size();
    }
    doc_grams.reserve(search_text_size);
    doc_tokens.reserve(search_text_size / 2 + expected);

    std::string normalized;
    for (const SearchEntry& entry : entries) {
        if (entry.key.empty()) {
            return tl::unexpected(catalog_error(Kind::EmptyKey));
        }
        const std::optional<vorn_actions::ActionAddress> address = entry.result.action_address();
        if (!address) {
            return tl::unexpected(catalog_error(Kind::NoAddress, entry.key));
        }
        if (address->resource_id != entry.key) {
            SearchCatalogError error = catalog_error(Kind::AddressMismatch, entry.key);
            error.target_resource = address->resource_id;
            return tl::unexpected(std::move(error));
        }

        normalize_into(normalized, entry.text);

        if (index.documents.size() >= number_limit) {
            return tl::unexpected(catalog_error(Kind::NumberOverflow, entry.key));
        }
        index.total_characters = saturating_add(index.total_characters, count_code_points(normalized));

        bool ids_exhausted = false;
        for_each_gram(normalized, [&](std::uint64_t code) {
            bool inserted = false;
            const std::uint32_t id = index.gram_ids.insert(code, inserted);
            if (inserted) {
                gram_counts.push_back(0);
            }
            ++gram_counts[id];
            doc_grams.push_back(id);
            ids_exhausted = ids_exhausted || index.gram_ids.size() >= largest_id;
        });
        doc_gram_ends.push_back(doc_grams.size());
        for_each_token(normalized, [&](std::string_view token) {
            std::uint32_t id = 0;
            if (const auto found = token_ids.find(token); found != token_ids.end()) {
                id = found->second;
            } else {
                id = static_cast<std::uint32_t>(token_ids.size());
                token_ids.emplace(std::string(token), id);
                token_counts.push_back(0);
            }
            ++token_counts[id];
            doc_tokens.push_back(id);
            ids_exhausted = ids_exhausted || token_ids.size() >= largest_id;
        });
        doc_token_ends.push_back(doc_tokens.size());
        if (ids_exhausted) {
            return tl::unexpected(catalog_error(Kind::NumberOverflow, entry.key));
        }

        if (!keys.insert(entry.key)) {
            return tl::unexpected(catalog_error(Kind::DuplicateKey, entry.key));
        }
        index.add_document(entry);
    }

    build_postings(gram_counts, doc_grams, doc_gram_ends, index.gram_offsets, index.gram_postings);

    // Words get their ids in sorted order, so that prefix matches form one run.
    std::vector<std::pair<std::string_view, std::uint32_t>> sorted;
    sorted.reserve(token_ids.size());
    for (const auto& [token, id] : token_ids) {
        sorted.emplace_back(token, id);
    }
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> sorted_id(sorted.size());
    std::vector<std::size_t> sorted_counts(sorted.size());
    index.tokens.reserve(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        sorted_id[sorted[i].second] = static_cast<std::uint32_t>(i);
        sorted_counts[i] = token_counts[sorted[i].second];
        index.tokens.emplace_back(sorted[i].first);
    }
    for (std::uint32_t& id : doc_tokens) {
        id = sorted_id[id];
    }
    build_postings(sorted_counts, doc_tokens, doc_token_ends, index.token_offsets, index.token_postings);
    return {};
}

struct Counters {
    std::uint32_t stamp = 0;
    std::uint32_t exact = 0;
    std::uint32_t prefix = 0;
    std::uint32_t grams = 0;
    std::uint32_t prefix_mark = 0;
};

struct Candidate {
    double score = 0.0;
    std::uint32_t document = 0;
    /// 2 when the document's title equals the query, 1 when the query starts it or one of its words,
    /// else 0.
    std::uint8_t name = 0;
    std::int32_t priority = 0;
};

// Named documents first, by priority among them; then by score, then in insertion order.
bool ranks_before(const Candidate& a, const Candidate& b)
{
    const bool a_named = a.name > 0;
    const bool b_named = b.name > 0;
    if (a_named != b_named) {
        return a_named;
    }
    if (a_named && a.priority != b.priority) {
        return a.priority > b.priority;
    }
    if (a.score != b.score) {
        return a.score > b.score;
    }
    return a.document < b.document;
}

// How the normalised query names a document's normalised title (see `Candidate::name`).
std::uint8_t name_match(std::string_view title, std::string_view query)
{
    if (title == query) {
        return 2;
    }
    if (title.starts_with(query)) {
        return 1;
    }
    for (std::size_t at = title.find(' '); at != std::string_view::npos; at = title.find(' ', at + 1)) {
        if (title.substr(at + 1).starts_with(query)) {
            return 1;
        }
    }
    return 0;
}

// Per-thread scratch space of the queries; it only grows.
struct QueryWork {
    std::string normalized;
    std::vector<std::string_view> tokens;
    std::vector<std::uint64_t> grams;
    std::vector<Counters> counters;
    std::vector<std::uint32_t> touched;
    std::vector<Candidate> candidates;
    std::uint32_t stamp = 0;

    void start(std::size_t documents)
    {
        touched.clear();
        if (counters.size() < documents) {
            counters.resize(documents);
        }
        if (++stamp == 0) {
            for (Counters& c : counters) {
                c.stamp = 0;
            }
            stamp = 1;
        }
    }

    Counters& touch(std::uint32_t document)
    {
        Counters& c = counters[document];
        if (c.stamp != stamp) {
            c = Counters {stamp, 0, 0, 0, 0};
            touched.push_back(document);
        }
        return c;
    }
};

QueryWork& query_work()
{
    thread_local QueryWork work;
    return work;
}

// Calls `visit(document)` once per document in a posting slice (a document may be listed repeatedly,
// always next to itself).
template <typename Visit>
void for_each_posted(
    const std::vector<std::uint32_t>& postings, std::size_t begin, std::size_t end, Visit&& visit)
{
    std::uint32_t previous = UINT32_MAX;
    for (std::size_t i = begin; i < end; ++i) {
        const std::uint32_t document = postings[i];
        if (document != previous) {
            visit(document);
        }
        previous = document;
    }
}

// Fills `work.candidates` with every document `query` matches, scored, in no particular order.
void rank(const IndexData& index, std::string_view query, QueryWork& work)
{
    work.candidates.clear();
    if (index.documents.empty()) {
        return;
    }
    normalize_into(work.normalized, query);
    if (work.normalized.empty()) {
        return;
    }

    work.tokens.clear();
    for_each_token(work.normalized, [&](std::string_view token) { work.tokens.push_back(token); });
    std::sort(work.tokens.begin(), work.tokens.end());
    work.tokens.erase(std::unique(work.tokens.begin(), work.tokens.end()), work.tokens.end());
    work.grams.clear();
    for_each_gram(work.normalized, [&](std::uint64_t code) { work.grams.push_back(code); });
    std::sort(work.grams.begin(), work.grams.end());
    work.grams.erase(std::unique(work.grams.begin(), work.grams.end()), work.grams.end());

    work.start(index.documents.size());
    for (std::size_t q = 0; q < work.tokens.size(); ++q) {
        const std::string_view word = work.tokens[q];
        const auto mark = static_cast<std::uint32_t>(q + 1);
        auto it = std::lower_bound(index.tokens.begin(), index.tokens.end(), word,
            [](const std::string& token, std::string_view wanted) {
                return std::string_view(token) < wanted;
            });
        for (; it != index.tokens.end() && std::string_view(*it).starts_with(word); ++it) {
            const bool exact = it->size() == word.size();
            const auto id = static_cast<std::size_t>(it - index.tokens.begin());
            for_each_posted(index.token_postings, index.token_offsets[id], index.token_offsets[id + 1],
                [&](std::uint32_t document) {
                    Counters& c = work.touch(document);
                    if (exact) {
                        ++c.exact;
                    }
                    if (c.prefix_mark != mark) {
                        c.prefix_mark = mark;
                        ++c.prefix;
                    }
                });
        }
    }
    for (const std::uint64_t code : work.grams) {
        const std::uint32_t id = index.gram_ids.find(code);
        if (id == GramTable::absent) {
            continue;
        }
        for_each_posted(index.gram_postings, index.gram_offsets[id], index.gram_offsets[id + 1],
            [&](std::uint32_t document) { ++work.touch(document).grams; });
    }

    // Exact word matches rank above prefix matches, which rank above trigram overlap; within each
    // tier, by the share of the query matched. Scores of different tiers never meet.
    const auto words = static_cast<double>(work.tokens.size());
    const auto grams = static_cast<double>(work.grams.size());
    for (const std::uint32_t document : work.touched) {
        const Counters& c = work.counters[document];
        double tier = 0.0;
        double share = 0.0;
        if (c.exact > 0) {
            tier = 2.0;
            share = (c.exact + 0.5 * (c.prefix - c.exact)) / words;
        } else if (c.prefix > 0) {
            tier = 1.0;
            share = c.prefix / words;
        } else if (c.grams > 0 && std::size_t {c.grams} * 3 >= work.grams.size()) {
            share = c.grams / grams;
        } else {
            continue;
        }
        const IndexedDocument& indexed = index.documents[document];
        const std::uint8_t name
            = name_match(index.field(indexed, IndexedDocument::NormalizedTitle), work.normalized);
        work.candidates.push_back(
            Candidate {tier + 0.5 * share + 3.0 * name, document, name, indexed.priority});
    }
}

} // namespace

SearchCatalog::SearchCatalog(std::string name)
    : m_name(std::move(name))
    , m_index(std::make_shared<Index>())
{ }

SearchCatalog::~SearchCatalog() = default;

tl::expected<void, SearchCatalogError> SearchCatalog::refill(const std::vector<SearchEntry>& entries)
{
    std::uint64_t max_documents = 0;
    std::shared_ptr<const Index> built;
    {
        const std::shared_lock lock(m_lock);
        max_documents = m_max_documents;
        built = m_index;
    }
    // The application refills after every change to its state, mostly with the same entries (typing
    // in the editor changes none of them): then the current index, which passed every check with these
    // very entries, is the index to keep, and only the generation moves on.
    if (!built->built_from(entries) || entries.size() > std::min<std::uint64_t>(max_documents, largest_id)) {
        auto index = std::make_shared<Index>();
        if (auto result = build_index(*index, entries, max_documents); !result) {
            return result;
        }
        built = std::move(index);
    }
    // The previous index is released after the lock, so a large one never holds up queries.
    {
        const std::unique_lock lock(m_lock);
        if (m_generation == UINT64_MAX) {
            return tl::unexpected(catalog_error(SearchCatalogError::Kind::GenerationOverflow));
        }
        ++m_generation;
        std::swap(m_index, built);
    }
    return {};
}

SearchPage SearchCatalog::query_page(std::string_view query, const std::optional<SearchCursor>& cursor,
    std::size_t limit, std::size_t page_size) const
{
    std::shared_ptr<const Index> index;
    std::uint64_t generation = 0;
    {
        const std::shared_lock lock(m_lock);
        index = m_index;
        generation = m_generation;
    }

    SearchPage page;
    if (cursor && cursor->generation != generation) {
        page.stale_cursor = true;
        return page;
    }
    if (limit == 0) {
        return page;
    }

    QueryWork& work = query_work();
    rank(*index, query, work);
    std::vector<Candidate>& candidates = work.candidates;
    const std::size_t total = std::min(candidates.size(), limit);
    page.total_matches = total;

    const std::uint64_t offset = cursor ? cursor->offset : 0;
    const std::size_t size = std::min(page_size, max_search_page);
    if (offset >= total || size == 0) {
        return page;
    }
    const auto begin = static_cast<std::size_t>(offset);
    const std::size_t end = begin + std::min(size, total - begin);
    if (end == candidates.size()) {
        std::sort(candidates.begin(), candidates.end(), ranks_before);
    } else {
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(end),
            candidates.end(), ranks_before);
    }

    page.results.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        page.results.push_back(index->result(candidates[i].document, candidates[i].score));
    }
    if (end < total) {
        page.next = SearchCursor {generation, end};
    }
    return page;
}

SearchStats SearchCatalog::stats() const
{
    const std::shared_lock lock(m_lock);
    SearchStats stats;
    stats.documents = m_index->documents.size();
    stats.distinct_grams = m_index->gram_ids.size();
    stats.distinct_tokens = m_index->tokens.size();
    stats.total_characters = m_index->total_characters;
    stats.generation = m_generation;
    return stats;
}

bool SearchCatalog::cursor_is_current(const SearchCursor& cursor) const
{
    const std::shared_lock lock(m_lock);
    return cursor.generation == m_generation;
}

std::uint64_t SearchCatalog::generation() const
{
    const std::shared_lock lock(m_lock);
    return m_generation;
}

void SearchCatalog::set_limits_for_testing(std::uint64_t max_documents, std::uint64_t generation)
{
    const std::unique_lock lock(m_lock);
    m_max_documents = max_documents;
    m_generation = generation;
}

} // namespace vorn_ui
