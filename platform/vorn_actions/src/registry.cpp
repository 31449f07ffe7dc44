/*
 * Maps action kind strings to decoder functions and turns an encoded action into a live Action
 * through the decoder registered for its kind. Every failure comes back as an ActionError: an
 * unknown kind, a decoder error, a null result or a thrown exception.
 */
#include "vorn_actions/registry.h"

#include <exception>
#include <utility>

namespace vorn_actions {

tl::expected<void, ActionError> ActionRegistry::register_kind(std::string kind, ActionDecoder decoder)
{
    if (kind.empty()) {
        return tl::unexpected(ActionError::unknown_kind(std::move(kind)));
    }
    if (!decoder) {
        return tl::unexpected(ActionError::decode(std::move(kind), "no decoder was given"));
    }
    // The first registration of a kind is kept; a second one is refused rather than replacing it.
    if (m_decoders.contains(kind)) {
        return tl::unexpected(ActionError::duplicate_kind(std::move(kind)));
    }
    m_decoders.emplace(std::move(kind), std::move(decoder));
    return {};
}

bool ActionRegistry::contains(std::string_view kind) const
{
    return m_decoders.find(kind) != m_decoders.end();
}

std::vector<std::string> ActionRegistry::kinds() const
{
    std::vector<std::string> kinds;
    kinds.reserve(m_decoders.size());
    for (const auto& entry : m_decoders) {
        kinds.push_back(entry.first);
    }
    return kinds;
}

DecodeResult ActionRegistry::decode(const EncodedAction& action) const
{
    const auto found = m_decoders.find(action.kind);
    if (found == m_decoders.end()) {
        return tl::unexpected(ActionError::unknown_kind(action.kind));
    }
    // Decoder exceptions are caught here, so a bad payload never leaves decode as an exception.
    try {
        auto decoded = found->second(action.payload);
        if (!decoded) {
            return tl::unexpected(ActionError::decode(action.kind, std::move(decoded.error())));
        }
        // A decoder may succeed and still return a null pointer; that is reported as a decode
        // error too.
        if (!*decoded) {
            return tl::unexpected(ActionError::decode(action.kind, "the decoder yielded no action"));
        }
        return std::move(*decoded);
    } catch (const std::exception& error) {
        return tl::unexpected(ActionError::decode(action.kind, error.what()));
    }
}

} // namespace vorn_actions
