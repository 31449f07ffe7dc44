#pragma once

// Passwords in memory. A `Secret` owns one password and zeroes its bytes (with a store the compiler
// may not drop) whenever the text is replaced, moved away or destroyed, so that a password does not
// linger in freed memory. It is move-only, so each password has exactly one owner; code that must
// hand the text to a client library reveals it for that call, or takes a transient copy it wipes with
// `wipe_text` as soon as it is done.

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace db_client {

/// Zeroes every byte the string's buffer holds (its whole capacity, not just its length), then
/// empties it.
inline void wipe_text(std::string& text) noexcept
{
    if (text.capacity() > 0) {
        explicit_bzero(text.data(), text.capacity());
    }
    text.clear();
}

class Secret {
public:
    /// No password.
    Secret() = default;

    /// Takes the text over and wipes whatever the source string still holds afterwards (a short
    /// string's bytes stay in its own buffer when moved).
    explicit Secret(std::string&& text) noexcept
        : m_text(std::move(text))
    {
        wipe_text(text);
    }

    Secret(Secret&& other) noexcept
        : m_text(std::move(other.m_text))
    {
        wipe_text(other.m_text);
    }

    Secret& operator=(Secret&& other) noexcept
    {
        if (this != &other) {
            wipe_text(m_text);
            m_text = std::move(other.m_text);
            wipe_text(other.m_text);
        }
        return *this;
    }

    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    ~Secret() { wipe_text(m_text); }

    /// The password, for the one call that passes it on. Copies taken from it must be wiped.
    std::string_view reveal() const { return m_text; }

    bool empty() const { return m_text.empty(); }

    /// A copy for one use (a connect request), in a buffer of its own on the heap, so that moving the
    /// copy along hands the buffer over instead of leaving the bytes behind in every string it passed
    /// through. Whoever holds it last wipes it with `wipe_text`.
    std::string copy_for_one_use() const
    {
        std::string copy;
        copy.reserve(std::max<std::size_t>(m_text.size(), heap_capacity));
        copy.assign(m_text);
        return copy;
    }

    /// Wipes and forgets the password.
    void clear() noexcept { wipe_text(m_text); }

private:
    // Larger than any string keeps inside itself.
    static constexpr std::size_t heap_capacity = 64;

    std::string m_text;
};

} // namespace db_client
