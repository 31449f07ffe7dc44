// Identifiers, scalars and values of the document.

#include <sys/random.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "vorn_doc/doc.h"

namespace vorn_ui::doc {

namespace {

// Fills `out` from the kernel's random source; std::random_device only if getrandom fails.
void fill_random(std::span<std::uint8_t> out)
{
    // getrandom may fill fewer bytes than asked, so the loop keeps requesting the remainder; an
    // EINTR interruption is retried, while any other error ends the loop with `done` short of the
    // size.
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    // Only the bytes getrandom left unfilled come from std::random_device, and each draw keeps
    // just its low byte.
    if (done < out.size()) {
        std::random_device device;
        for (std::size_t i = done; i < out.size(); ++i) {
            out[i] = static_cast<std::uint8_t>(device());
        }
    }
}

// Maps a hex digit of either case to its value 0..15 and anything else to -1, which from_hex
// treats as a rejection.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

ActorId ActorId::random()
{
    ActorId id;
    fill_random(id.bytes);
    return id;
}

std::optional<ActorId> ActorId::from_hex(std::string_view hex)
{
    ActorId id;
    // Exactly two characters per byte are required, so a shorter, longer or empty string fails
    // before any byte is written.
    if (hex.size() != 2 * id.bytes.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
        const int high = hex_digit(hex[2 * i]);
        const int low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // The first character is the high nibble: "a3" gives 10 * 16 + 3 = 163.
        id.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return id;
}

std::string ActorId::to_hex() const
{
    // Output is always lowercase, so from_hex("AB") followed by to_hex() yields "ab"; from_hex
    // reads either case, so any to_hex output parses back.
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xF]);
    }
    return out;
}

std::string ObjId::to_string() const
{
    if (is_root()) {
        return "root";
    }
    // A non-root object prints as its creating operation, counter then actor, e.g. "7@" followed
    // by the actor's hex.
    return fmt::format("{}@{}", m_op.counter, m_op.actor.to_hex());
}

std::string_view kind_name(ObjKind kind)
{
    switch (kind) {
    case ObjKind::Map:
        return "map";
    case ObjKind::List:
        return "list";
    case ObjKind::Text:
        return "text";
    }
    // Reached only for a kind value outside the three listed enumerators.
    return "unknown";
}

std::optional<bool> Scalar::as_bool() const
{
    if (const bool* value = std::get_if<bool>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<std::int64_t> Scalar::as_int() const
{
    if (const std::int64_t* value = std::get_if<std::int64_t>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Scalar::as_uint() const
{
    if (const std::uint64_t* value = std::get_if<std::uint64_t>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

std::string Scalar::debug_string() const
{
    if (const std::string* text = as_string()) {
        return fmt::format("\"{}\"", *text);
    }
    // The optional is tested for presence first, so a stored false still prints "false" rather
    // than falling through.
    if (const auto flag = as_bool()) {
        return *flag ? "true" : "false";
    }
    if (const auto number = as_int()) {
        return fmt::format("{}", *number);
    }
    // The "u" suffix tells an unsigned scalar from a signed one of the same number, e.g. 5u versus
    // 5.
    return fmt::format("{}u", *as_uint());
}

std::optional<ObjRef> Value::object() const
{
    if (const ObjRef* ref = std::get_if<ObjRef>(&m_value)) {
        return *ref;
    }
    return std::nullopt;
}

std::optional<ObjId> Value::object_of(ObjKind kind) const
{
    // A reference to an object of another kind yields nullopt, exactly as a scalar does.
    if (const ObjRef* ref = std::get_if<ObjRef>(&m_value); ref != nullptr && ref->kind == kind) {
        return ref->id;
    }
    return std::nullopt;
}

const std::string* Value::as_string() const
{
    const Scalar* value = std::get_if<Scalar>(&m_value);
    // Each scalar accessor delegates to Scalar when the value holds one; a value holding an object
    // reference yields null or nullopt.
    return value != nullptr ? value->as_string() : nullptr;
}

std::optional<bool> Value::as_bool() const
{
    const Scalar* value = std::get_if<Scalar>(&m_value);
    return value != nullptr ? value->as_bool() : std::nullopt;
}

std::optional<std::int64_t> Value::as_int() const
{
    const Scalar* value = std::get_if<Scalar>(&m_value);
    return value != nullptr ? value->as_int() : std::nullopt;
}

std::optional<std::uint64_t> Value::as_uint() const
{
    const Scalar* value = std::get_if<Scalar>(&m_value);
    return value != nullptr ? value->as_uint() : std::nullopt;
}

std::string ChangeRef::to_string() const
{
    return fmt::format("{}:{}", actor.to_hex(), seq);
}

std::string Heads::to_string() const
{
    // Refs are joined by commas with no trailing separator; no refs give an empty string.
    std::string out;
    for (const ChangeRef& ref : refs) {
        if (!out.empty()) {
            out.push_back(',');
        }
        out += ref.to_string();
    }
    return out;
}

} // namespace vorn_ui::doc
