#pragma once

// Search: text normalisation, the catalog that indexes an application's searchable entries (trigram
// and token postings, ranking, paging with generation-checked cursors, statistics), and the provider
// interface through which the command palette and automation query an application.
//
// Needs no window: the catalog lives in the `vorn_search` library, which applications may link
// from code that links no UI library.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <span>

#include <tl/expected.hpp>
#include <vorn_actions/action_spec.h>
#include <vorn_actions/address.h>
#include <vorn_actions/resource.h>

namespace vorn_ui {

/// One search hit as the surfaces show it.
struct SearchResult {
    std::string title;
    /// The label of the provider that produced it ("Database").
    std::string provider_label;
    /// Where choosing the result leads. An action target is the byte 0x01, "action", the byte 0x1F,
    /// then `ActionAddress::encode` of (resource id, action id); see `action_target`.
    std::string target;
    std::optional<std::string> subtitle;
    /// Optional extras a provider may fill; empty when unused.
    std::string icon;
    /// The group a surface lists the result under; the provider's name when empty.
    std::string group;
    /// The keys that do the same in the window ("Ctrl+S"), shown beside the result; empty when none.
    std::string shortcut;
    /// The ranking score of the hit; set by the catalog, higher first.
    double score = 0.0;

    /// The action address an action target names; none for any other target.
    std::optional<vorn_actions::ActionAddress> action_address() const;

    /// The target string for an action address.
    static std::string action_target(std::string_view resource_id, std::string_view action_id);

    friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

/// NFKC, case folding, combining marks removed, runs of white space (ASCII tab to carriage return and
/// space, U+0085, and the Unicode space, line and paragraph separators) collapsed to one space and
/// trimmed. Invalid UTF-8 bytes are replaced by U+FFFD first, so the result is always valid UTF-8.
std::string normalize_search_text(std::string_view text);

/// The character trigrams of a normalised text, in order of appearance: for each white-space separated
/// word, one gram per code point position (a word of fewer than three code points yields itself), so
/// grams never span white space. A repeated gram is listed each time it occurs. Bytes that are not
/// valid UTF-8 count as U+FFFD.
std::vector<std::string> index_grams(std::string_view normalized);

/// The words of a normalised text, in order of appearance: runs of letters and digits (by Unicode
/// category), each carrying any combining marks that follow it. Everything else separates words; bytes
/// that are not valid UTF-8 too. A repeated word is listed each time it occurs.
std::vector<std::string> index_tokens(std::string_view normalized);

/// A position in a query's ranked results, valid for the catalog generation it was taken from.
struct SearchCursor {
    std::uint64_t generation = 0;
    std::uint64_t offset = 0;
    friend bool operator==(const SearchCursor&, const SearchCursor&) = default;
};

/// One page of a query's results.
struct SearchPage {
    std::vector<SearchResult> results;
    /// Where the next page starts; none on the last page.
    std::optional<SearchCursor> next;
    /// How many entries matched in all (within the query's limit).
    std::uint64_t total_matches = 0;
    /// True when the cursor given was taken from an older generation; the page is then empty.
    bool stale_cursor = false;
};

/// Statistics of a catalog's current contents.
struct SearchStats {
    std::uint64_t documents = 0;
    std::uint64_t distinct_grams = 0;
    std::uint64_t distinct_tokens = 0;
    /// Sum of the character counts of all normalised texts, saturating.
    std::uint64_t total_characters = 0;
    std::uint64_t generation = 0;
    friend bool operator==(const SearchStats&, const SearchStats&) = default;
};

/// Why a refill was refused. The catalog keeps its previous contents.
struct SearchCatalogError {
    enum class Kind {
        EmptyKey,
        NoAddress,
        AddressMismatch,
        NumberOverflow,
        GenerationOverflow,
        DuplicateKey
    };
    Kind kind = Kind::EmptyKey;
    /// The entry's key, when the error concerns one.
    std::string key;
    /// For an address mismatch: the resource id the entry's target names instead.
    std::string target_resource;
    /// A readable message naming the problem and the key.
    std::string message() const;
};

/// One searchable entry: its key (unique), the text it is found by, and the result it yields. The
/// result's target must be an action target whose resource id equals the key.
struct SearchEntry {
    std::string key;
    std::string text;
    SearchResult result;
    /// Orders entries whose titles the query names: higher first (a table above its columns).
    std::int32_t priority = 0;
};

/// A named index of entries. Every member function is safe to call from any thread: queries read
/// under a shared lock; a refill builds the new index outside the lock and swaps it in.
class SearchCatalog {
public:
    explicit SearchCatalog(std::string name);
    ~SearchCatalog();
    SearchCatalog(const SearchCatalog&) = delete;
    SearchCatalog& operator=(const SearchCatalog&) = delete;

    const std::string& name() const { return m_name; }

    /// Replaces the whole contents with `entries`, in order, raising the generation by one. Entries are
    /// checked in turn, the first failure ending the refill: the key must not be empty, the result's
    /// target must be an action target whose resource id is the key, the entry must get a document
    /// number within the limit, and its key must not repeat an earlier one; then the generation must
    /// not be at its largest value. On an error the previous contents and generation stay.
    tl::expected<void, SearchCatalogError> refill(const std::vector<SearchEntry>& entries);

    /// The ranked results of `query`, normalised like the indexed texts. A document matches when it
    /// holds a word of the query, or a word that starts with one, or at least a third of the query's
    /// trigrams. Documents whose title the query names come first: the normalised title equals the
    /// query, starts with it, or has a word that starts with it; among those, higher `priority` first,
    /// then an equal title before a title that only starts with the query. After that (and for every
    /// other document), exact word matches rank above prefix matches, which rank above trigram overlap;
    /// within the exact tier by the share of query words found (one found only as a prefix counting
    /// half), within the prefix tier by the share found as prefixes, within the trigram tier by the
    /// share of query trigrams found; ties in insertion order. `SearchResult::score` is the tier (2, 1
    /// or 0) plus half that share, plus 3 for a title that starts with the query and 6 for an equal one.
    /// At most `limit` results count; the page holds at most `page_size` (and never more than 256) of
    /// them, from `cursor` or from the start, and `next` is set while counted results remain. A cursor
    /// from another generation gives an empty page marked `stale_cursor`. An empty query matches
    /// nothing.
    SearchPage query_page(std::string_view query, const std::optional<SearchCursor>& cursor,
        std::size_t limit, std::size_t page_size) const;

    /// The statistics of the current contents.
    SearchStats stats() const;
    /// True when `cursor` was taken from the current generation.
    bool cursor_is_current(const SearchCursor& cursor) const;
    /// 0 before the first refill; raised by one at every successful one.
    std::uint64_t generation() const;

    /// For tests of the overflow paths: the largest document count and the current generation.
    void set_limits_for_testing(std::uint64_t max_documents, std::uint64_t generation);

private:
    struct Index;
    std::string m_name;
    mutable std::shared_mutex m_lock;
    std::shared_ptr<const Index> m_index;
    std::uint64_t m_generation = 0;
    std::uint64_t m_max_documents = UINT64_MAX;
};

/// The largest page a search surface asks a provider for.
inline constexpr std::size_t max_search_page = 256;

/// What an application offers the framework's search surfaces (the command palette, automation's
/// "search"). Called from the interface thread; implementations guard their own state.
class SearchProvider {
public:
    virtual ~SearchProvider() = default;

    /// 0. An icon name shown beside the provider's results; none by default.
    virtual std::optional<std::string> icon() const { return std::nullopt; }
    /// 1. The provider's name, shown as the results' group ("Database").
    virtual std::string name() const = 0;
    /// 2. The statistics of what it searches; none before it has anything.
    virtual std::optional<SearchStats> stats() const = 0;
    /// 3. Whether a cursor from an earlier page is still valid.
    virtual bool cursor_is_current(const SearchCursor& cursor) const = 0;
    /// 4. The results of `query`, at most `max_search_page`.
    virtual std::vector<SearchResult> search(std::string_view query) const = 0;
    /// 5. The results of `query`, at most `limit`.
    virtual std::vector<SearchResult> search(std::string_view query, std::size_t limit) const = 0;
    /// 6. One page of results from `cursor`.
    virtual SearchPage page(std::string_view query, const std::optional<SearchCursor>& cursor,
        std::size_t limit, std::size_t page_size) const = 0;
    /// 7. The action spec an address of one of its results names; none when unknown.
    virtual std::optional<vorn_actions::ActionSpec> resolve(
        const vorn_actions::ActionAddress& address) const = 0;
    /// 8. The actions of its resources whose labels `query` names (see `ActionMatcher`), as results
    /// made by `action_result`, best first, at most `limit`. They are not entries of its catalog; none
    /// by default.
    virtual std::vector<SearchResult> actions(std::string_view query, std::size_t limit) const
    {
        (void)query;
        (void)limit;
        return {};
    }
};

/// The group the search surfaces list matching actions under.
inline constexpr std::string_view actions_group = "Actions";

/// Decides whether a query names an action, so that a surface can list actions by what they do
/// ("export", "commit", "save query") besides the things a catalog finds. Every word of the query must
/// start a word of the action's label or of its resource's title, and at least one must start a word
/// of the label: "browse alb" names "Browse rows" of `albums`, "alb" alone names no action.
class ActionMatcher {
public:
    explicit ActionMatcher(std::string_view query);

    /// False for a blank query, which names nothing.
    bool can_match() const { return !m_words.empty(); }
    /// The match score of the action `label` of a resource titled `context`: 2 and more when the
    /// label starts with the whole query, 1 and more otherwise (plus the share of the label's words
    /// the query starts); none when the query does not name it.
    std::optional<double> score(std::string_view label, std::string_view context) const;

    /// What a label alone decides: whether a query word starts one of its words, which query words
    /// must be found in the resource's title instead, and the score if they are. `score` is
    /// `finish(match_label(label), context)`; a caller matching many resources with the same label
    /// reads the label once.
    struct LabelMatch {
        bool names_label = false;
        std::vector<std::size_t> context_words;
        double score = 0.0;
    };
    LabelMatch match_label(std::string_view label) const;
    std::optional<double> finish(const LabelMatch& match, std::string_view context) const;

private:
    std::string m_normalized;
    std::vector<std::string> m_words;
};

/// The result listing the action `spec` of `resource`: titled with the action's label, the resource's
/// title as subtitle (followed by the reason when the action is unavailable), the action's key, the
/// group "Actions", and the action target of (resource id, action id).
SearchResult action_result(
    const vorn_actions::ActionResource& resource, const vorn_actions::ActionSpec& spec, double score);

/// The actions of `resources` that `query` names, best first and, for equal scores, in the order
/// given, at most `limit`. Resources without specs (a column that shares its table's) add none.
std::vector<SearchResult> match_actions(
    std::string_view query, std::span<const vorn_actions::ActionResource> resources, std::size_t limit);

} // namespace vorn_ui
