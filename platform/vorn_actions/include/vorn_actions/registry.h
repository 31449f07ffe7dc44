#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>
#include <vorn_base/result.h>

#include "vorn_actions/action.h"
#include "vorn_actions/encoded_action.h"
#include "vorn_actions/error.h"

namespace vorn_actions {

/// Turns a payload into an action object, or explains why it cannot.
using ActionDecoder
    = std::function<vorn::Result<std::unique_ptr<Action>>(std::string_view payload)>;

/// What decoding an encoded action yields.
using DecodeResult = tl::expected<std::unique_ptr<Action>, ActionError>;

/// The table from action kind to decoder. The application registers its kinds at start-up; the
/// executor finds the decoder of an encoded action by its kind.
class ActionRegistry {
public:
    /// Registers a decoder. Refuses an empty kind, a missing decoder, and a kind that already has one
    /// (`DuplicateKind`); the table is unchanged then.
    tl::expected<void, ActionError> register_kind(std::string kind, ActionDecoder decoder);

    /// True when a decoder is registered for the kind.
    bool contains(std::string_view kind) const;

    /// The registered kinds in byte order.
    std::vector<std::string> kinds() const;

    /// Decodes with the kind's decoder. An unknown kind gives `UnknownKind`; a decoder failure (or a
    /// decoder that throws, or yields no object) gives `Decode` with the kind and the decoder's message.
    DecodeResult decode(const EncodedAction& action) const;

private:
    std::map<std::string, ActionDecoder, std::less<>> m_decoders;
};

} // namespace vorn_actions
