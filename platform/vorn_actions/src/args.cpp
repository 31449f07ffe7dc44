/*
 * Holds named text arguments as an ordered list of pairs. `set_text` overwrites an existing name
 * in place, so names stay unique and keep the position of their first setting; `text` returns the
 * value of that single entry. Both do a linear search.
 */
#include "vorn_actions/args.h"

#include <algorithm>

namespace vorn_actions {

ActionArgs ActionArgs::with_value(std::string value)
{
    ActionArgs args;
    // Stores the value under the name `value_parameter`.
    args.set_text(std::string(value_parameter), std::move(value));
    return args;
}

ActionArgs& ActionArgs::set_text(std::string name, std::string value)
{
    const auto existing = std::find_if(
        m_texts.begin(), m_texts.end(), [&](const auto& entry) { return entry.first == name; });
    if (existing != m_texts.end()) {
        existing->second = std::move(value);
    } else {
        m_texts.emplace_back(std::move(name), std::move(value));
    }
    return *this;
}

std::optional<std::string> ActionArgs::text(std::string_view name) const
{
    const auto found = std::find_if(
        m_texts.begin(), m_texts.end(), [&](const auto& entry) { return entry.first == name; });
    if (found == m_texts.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace vorn_actions
