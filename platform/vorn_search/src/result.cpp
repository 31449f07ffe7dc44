// Search results' action targets and the catalog's error messages.

#include <fmt/format.h>
#include <vorn_search/search.h>

namespace vorn_ui {

namespace {

// The literal is split in two because "\x01action" would read as one hex escape that swallows the
// hex digits "ac"; the prefix marks a target that carries an encoded action address.
constexpr std::string_view action_target_prefix = "\x01"
                                                  "action\x1F";

// A key as it reads in a message: quoted, with control bytes shown as escapes so that a status line
// never carries them.
std::string quoted(std::string_view key)
{
    std::string out = "\"";
    for (const char ch : key) {
        const auto byte = static_cast<unsigned char>(ch);
        // Control bytes and DEL become uppercase hex escapes, so a key holding byte 0x1F reads as
        // \x1F; bytes from 0x80 up pass through unchanged.
        if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02X}", byte);
        } else if (ch == '"' || ch == '\\') {
            // Quote and backslash are escaped so the closing quote stays the only unescaped one.
            out += fmt::format("\\{}", ch);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

} // namespace

std::optional<vorn_actions::ActionAddress> SearchResult::action_address() const
{
    const std::string_view view = target;
    // Targets without the prefix give no address; otherwise only the part after the prefix is
    // decoded.
    if (!view.starts_with(action_target_prefix)) {
        return std::nullopt;
    }
    return vorn_actions::ActionAddress::decode(view.substr(action_target_prefix.size()));
}

std::string SearchResult::action_target(std::string_view resource_id, std::string_view action_id)
{
    // Builds the form action_address expects: the prefix followed by the encoded resource and
    // action ids.
    std::string out(action_target_prefix);
    out += vorn_actions::ActionAddress::encode(resource_id, action_id);
    return out;
}

std::string SearchCatalogError::message() const
{
    switch (kind) {
    case Kind::EmptyKey:
        return "an entry has an empty key";
    case Kind::NoAddress:
        return fmt::format("the entry {} does not lead to an action", quoted(key));
    case Kind::AddressMismatch:
        return fmt::format(
            "the entry {} leads to an action of another resource, {}", quoted(key), quoted(target_resource));
    case Kind::NumberOverflow:
        return fmt::format("too many entries: no document number is left for the entry {}", quoted(key));
    case Kind::GenerationOverflow:
        return "the catalog generation cannot be raised any further";
    case Kind::DuplicateKey:
        return fmt::format("the key {} is used by more than one entry", quoted(key));
    }
    // Reached only if kind holds a value that matches none of the cases above.
    return "unknown search catalog error";
}

} // namespace vorn_ui
