#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn_actions {

/// The name of the one text parameter an action spec may ask for.
inline constexpr std::string_view value_parameter = "value";

/// The arguments of one invocation: named texts. A spec with a parameter reads it under "value".
class ActionArgs {
public:
    ActionArgs() = default;

    /// Arguments holding only the "value" text.
    static ActionArgs with_value(std::string value);

    /// Sets a named text, replacing an earlier one of the same name.
    ActionArgs& set_text(std::string name, std::string value);

    /// The text under this name, or nothing when the invocation gave none.
    std::optional<std::string> text(std::string_view name) const;

    bool empty() const { return m_texts.empty(); }

    friend bool operator==(const ActionArgs&, const ActionArgs&) = default;

private:
    std::vector<std::pair<std::string, std::string>> m_texts;
};

} // namespace vorn_actions
