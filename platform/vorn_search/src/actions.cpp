// Matching actions by their labels: the search surfaces list "Export CSV" for "export" without the
// action being an entry of any catalog.

#include <algorithm>
#include <unordered_map>

#include <vorn_search/search.h>

#include "text_units.h"

namespace vorn_ui {

namespace {

using search_detail::for_each_token;
using search_detail::normalize_into;

std::vector<std::string_view> words_of(std::string_view normalized)
{
    std::vector<std::string_view> words;
    for_each_token(normalized, [&](std::string_view word) { words.push_back(word); });
    return words;
}

bool starts_a_word(const std::vector<std::string_view>& words, std::string_view prefix)
{
    return std::any_of(
        words.begin(), words.end(), [&](std::string_view word) { return word.starts_with(prefix); });
}

} // namespace

// The words are kept as owned copies, so they do not point into `m_normalized`; an empty or blank
// query leaves `m_words` empty and `can_match` false.
ActionMatcher::ActionMatcher(std::string_view query)
{
    normalize_into(m_normalized, query);
    for (const std::string_view word : words_of(m_normalized)) {
        m_words.emplace_back(word);
    }
}

// Example: query "browse alb", label "Browse rows". "browse" starts a label word, so `names_label`
// is true; "alb" starts none, so index 1 goes to `context_words`. One of the two label words is
// started, a share of 0.5. "browse rows" does not start with "browse alb", so the tier is 1 and
// the score 1.25.
ActionMatcher::LabelMatch ActionMatcher::match_label(std::string_view label) const
{
    LabelMatch match;
    std::string normalized_label;
    normalize_into(normalized_label, label);
    const std::vector<std::string_view> label_words = words_of(normalized_label);
    // With no query words or no label words, `names_label` stays false, so `finish` rejects the
    // label for every resource.
    if (m_words.empty() || label_words.empty()) {
        return match;
    }
    for (std::size_t i = 0; i < m_words.size(); ++i) {
        if (starts_a_word(label_words, m_words[i])) {
            match.names_label = true;
        } else {
            match.context_words.push_back(i);
        }
    }
    // Each label word counts once, however many query words start it, so the share stays between 0
    // and 1.
    const auto started
        = std::count_if(label_words.begin(), label_words.end(), [&](std::string_view label_word) {
              return std::any_of(m_words.begin(), m_words.end(),
                  [&](const std::string& word) { return label_word.starts_with(word); });
          });
    const double share = static_cast<double>(started) / static_cast<double>(label_words.size());
    // The whole normalised label is tested against the whole normalised query, so "export" on
    // "Export CSV" gives tier 2 while "csv" gives tier 1.
    const double tier = std::string_view(normalized_label).starts_with(m_normalized) ? 2.0 : 1.0;
    match.score = tier + 0.5 * share;
    return match;
}

std::optional<double> ActionMatcher::finish(const LabelMatch& match, std::string_view context) const
{
    if (!match.names_label) {
        return std::nullopt;
    }
    // The context is normalised only when some query word was not found in the label. Each such
    // word must start a word of the context, or the action is not named.
    if (!match.context_words.empty()) {
        std::string normalized_context;
        normalize_into(normalized_context, context);
        const std::vector<std::string_view> context_words = words_of(normalized_context);
        for (const std::size_t i : match.context_words) {
            if (!starts_a_word(context_words, m_words[i])) {
                return std::nullopt;
            }
        }
    }
    return match.score;
}

std::optional<double> ActionMatcher::score(std::string_view label, std::string_view context) const
{
    return finish(match_label(label), context);
}

SearchResult action_result(
    const vorn_actions::ActionResource& resource, const vorn_actions::ActionSpec& spec, double score)
{
    SearchResult result;
    result.title = spec.label();
    // The resource's title serves both as provider label and as subtitle.
    result.provider_label = resource.title;
    result.target = SearchResult::action_target(resource.id, spec.id());
    result.subtitle = resource.title;
    if (const auto& reason = spec.unavailability()) {
        // With an empty title the subtitle is just the reason; otherwise the two are joined by " ·
        // ".
        result.subtitle = resource.title.empty() ? reason->message : resource.title + " · " + reason->message;
    }
    result.group = std::string(actions_group);
    result.shortcut = spec.shortcut();
    result.score = score;
    return result;
}

std::vector<SearchResult> match_actions(
    std::string_view query, std::span<const vorn_actions::ActionResource> resources, std::size_t limit)
{
    const ActionMatcher matcher(query);
    // A blank query or a zero limit returns before any label is read.
    if (!matcher.can_match() || limit == 0) {
        return {};
    }
    struct Match {
        double score = 0.0;
        std::size_t resource = 0;
        std::size_t action = 0;
    };
    std::vector<Match> matches;
    // A large schema repeats a few labels ("Browse rows") thousands of times: each is read once.
    std::unordered_map<std::string_view, ActionMatcher::LabelMatch> labels;
    for (std::size_t r = 0; r < resources.size(); ++r) {
        const auto& actions = resources[r].actions;
        for (std::size_t a = 0; a < actions.size(); ++a) {
            const std::string& label = actions[a].label();
            // The map's keys view the labels owned by `resources`, which outlive this call. Only
            // the label part is cached; the context check in `finish` runs again for every
            // resource.
            auto known = labels.find(label);
            if (known == labels.end()) {
                known = labels.emplace(label, matcher.match_label(label)).first;
            }
            if (const auto score = matcher.finish(known->second, resources[r].title)) {
                matches.push_back(Match {*score, r, a});
            }
        }
    }
    // Stable: equal scores keep the resources' order.
    std::stable_sort(
        matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.score > b.score; });
    // Truncation comes after the sort, so the `limit` best matches are the ones kept.
    if (matches.size() > limit) {
        matches.resize(limit);
    }
    std::vector<SearchResult> results;
    results.reserve(matches.size());
    for (const Match& match : matches) {
        // The stored indices lead back into `resources`, so each result is built only for the
        // matches that survive the cut.
        const auto& resource = resources[match.resource];
        results.push_back(action_result(resource, resource.actions[match.action], match.score));
    }
    return results;
}

} // namespace vorn_ui
