#pragma once

#include <string>

namespace vorn_actions {

/// An action in transportable form: the kind names who decodes and handles it, the payload is the
/// kind's own encoding (compact JSON for every kind this framework carries). The framework carries both
/// unchanged.
struct EncodedAction {
    std::string kind;
    std::string payload;

    friend bool operator==(const EncodedAction&, const EncodedAction&) = default;
};

} // namespace vorn_actions
