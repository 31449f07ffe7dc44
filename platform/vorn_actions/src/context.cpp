/*
 * Merges action contexts and turns program identifiers into display labels. `enriched_by` fills
 * only the empty members of a copy from the other context and appends attributes whose names are
 * new; attribute lookup returns the first match. `humanize_identifier` splits an identifier into
 * words using ASCII-only case rules, fixes each word's case, and joins the words with single
 * spaces.
 */
#include "vorn_actions/context.h"

#include <algorithm>

namespace vorn_actions {

ActionContext ActionContext::enriched_by(const ActionContext& other) const
{
    ActionContext merged = *this;
    // An empty label or origin counts as unset, so a context can never override a filled one with
    // an empty string.
    if (merged.label.empty()) {
        merged.label = other.label;
    }
    if (!merged.source) {
        merged.source = other.source;
    }
    if (!merged.invocation) {
        merged.invocation = other.invocation;
    }
    if (merged.origin.empty()) {
        merged.origin = other.origin;
    }
    // The lookup also sees attributes added earlier in this loop, so only the first of several
    // same-named attributes in `other` is taken. This context's own duplicates are kept as they
    // are.
    for (const auto& [name, value] : other.attributes) {
        if (!merged.attribute(name)) {
            merged.attributes.emplace_back(name, value);
        }
    }
    return merged;
}

std::optional<std::string> ActionContext::attribute(std::string_view name) const
{
    const auto found = std::find_if(
        attributes.begin(), attributes.end(), [&](const auto& entry) { return entry.first == name; });
    if (found == attributes.end()) {
        return std::nullopt;
    }
    return found->second;
}

namespace context {

namespace {

bool is_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}
bool is_lower(char c)
{
    return c >= 'a' && c <= 'z';
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_separator(char c)
{
    // A tab also separates words, in addition to the characters the header lists.
    return c == '_' || c == '-' || c == '.' || c == ':' || c == '/' || c == ' ' || c == '\t';
}

char to_upper(char c)
{
    return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}
char to_lower(char c)
{
    return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// Splits at separators and at case changes: a capital after a lower-case letter or digit starts a word,
// and so does the last capital of a run that a lower-case letter follows ("CSVExport" -> CSV, Export).
// Bytes outside ASCII count as lower-case letters, so UTF-8 text stays inside its word.
std::vector<std::string> split_words(std::string_view text)
{
    std::vector<std::string> words;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_separator(c)) {
            if (!current.empty()) {
                words.push_back(std::move(current));
            }
            current.clear();
            continue;
        }
        // Trace of "exportCSV": at 'C' the previous byte 't' is lower-case, so "export" ends. At
        // 'S' and 'V' the previous byte is a capital and the next byte is not lower-case, so they
        // stay with "CSV". For "CSVExport", 'E' follows 'V' but 'x' comes next, so "CSV" ends
        // there.
        if (is_upper(c) && !current.empty()) {
            const char previous = current.back();
            const bool next_is_lower = i + 1 < text.size() && !is_upper(text[i + 1]) && !is_digit(text[i + 1])
                && !is_separator(text[i + 1]);
            if (!is_upper(previous) || next_is_lower) {
                words.push_back(std::move(current));
                current.clear();
            }
        }
        current.push_back(c);
    }
    if (!current.empty()) {
        words.push_back(std::move(current));
    }
    return words;
}

bool is_acronym(const std::string& word)
{
    // A word needs at least two capitals and no ASCII lower-case letter, so "CSV" and "V2X" count
    // as acronyms. "X11" does not, because it has one capital, and becomes "x11", or "X11" as the
    // first word.
    const auto capitals = std::count_if(word.begin(), word.end(), is_upper);
    return capitals >= 2 && std::none_of(word.begin(), word.end(), is_lower);
}

} // namespace

std::string humanize_identifier(std::string_view identifier)
{
    std::string label;
    const auto words = split_words(identifier);
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        // An acronym keeps its case in any position. Other words are lower-cased, and the first
        // word's initial is raised: "AddConnection" gives "Add connection".
        if (!is_acronym(word)) {
            std::transform(word.begin(), word.end(), word.begin(), to_lower);
            if (i == 0) {
                // `split_words` only emits non-empty words, so `front()` always refers to a real
                // byte.
                word.front() = to_upper(word.front());
            }
        }
        if (i > 0) {
            label.push_back(' ');
        }
        label += word;
    }
    return label;
}

} // namespace context

} // namespace vorn_actions
