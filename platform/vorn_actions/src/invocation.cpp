/*
 * Makes random invocation ids and prints them as hex. Also builds InvocationOutcome values whose
 * status tells whether an invocation is running, has no outcome yet, or finished with success or
 * failure.
 */
#include "vorn_actions/invocation.h"

#include <algorithm>
#include <random>
#include <utility>

namespace vorn_actions {

InvocationId new_invocation_id()
{
    // One generator per thread, seeded once from std::random_device, so threads never share
    // generator state.
    thread_local std::mt19937_64 generator {std::random_device {}()};
    InvocationId id {};
    // Redraws while every byte is zero, so the returned id always has a nonzero byte.
    do {
        // Each 64-bit draw fills eight bytes, lowest byte first, so the loop assumes the id length
        // is a multiple of eight.
        for (std::size_t i = 0; i < id.size(); i += 8) {
            auto bits = generator();
            for (std::size_t j = 0; j < 8; ++j) {
                id[i + j] = static_cast<std::uint8_t>(bits & 0xffU);
                bits >>= 8U;
            }
        }
    } while (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; }));
    return id;
}

std::string invocation_id_hex(const InvocationId& id)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(id.size() * 2);
    for (const std::uint8_t byte : id) {
        // High nibble first, with lower-case digits: byte 0x3c becomes "3c", and the text is twice
        // as long as the id.
        out.push_back(digits[byte >> 4U]);
        out.push_back(digits[byte & 0x0fU]);
    }
    return out;
}

InvocationOutcome InvocationOutcome::not_handled()
{
    return InvocationOutcome {};
}

InvocationOutcome InvocationOutcome::running(const InvocationId& invocation)
{
    InvocationOutcome outcome;
    outcome.status = OutcomeStatus::Running;
    outcome.invocation = invocation;
    return outcome;
}

InvocationOutcome InvocationOutcome::no_outcome_yet(const InvocationId& invocation)
{
    InvocationOutcome outcome;
    outcome.status = OutcomeStatus::NoOutcomeYet;
    outcome.invocation = invocation;
    return outcome;
}

InvocationOutcome InvocationOutcome::succeeded(
    const InvocationId& invocation, std::string message, bool changes_view)
{
    InvocationOutcome outcome;
    outcome.status = OutcomeStatus::Succeeded;
    outcome.invocation = invocation;
    outcome.changes_view = changes_view;
    outcome.message = std::move(message);
    return outcome;
}

InvocationOutcome InvocationOutcome::failed(
    const InvocationId& invocation, std::string code, std::string message, bool changes_view)
{
    InvocationOutcome outcome;
    outcome.status = OutcomeStatus::Failed;
    outcome.invocation = invocation;
    outcome.changes_view = changes_view;
    outcome.code = std::move(code);
    outcome.message = std::move(message);
    return outcome;
}

bool InvocationOutcome::is_final() const
{
    // Only Succeeded and Failed count as final; Running and NoOutcomeYet do not.
    return status == OutcomeStatus::Succeeded || status == OutcomeStatus::Failed;
}

} // namespace vorn_actions
