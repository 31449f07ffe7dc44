#pragma once

// Names the calling thread for debuggers, `top -H` and crash reports. Linux keeps at most 15 bytes of a
// thread's name: a longer name is cut to its first 15 bytes (never in the middle of a UTF-8 sequence).

#include <pthread.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

/// The longest thread name the kernel keeps, in bytes.
inline constexpr std::size_t thread_name_max_bytes = 15;

/// The name as the kernel keeps it: its first 15 bytes, shortened further so that no UTF-8 sequence is
/// cut in two.
inline std::string kernel_thread_name(std::string_view name)
{
    if (name.size() <= thread_name_max_bytes) {
        return std::string(name);
    }
    std::size_t end = thread_name_max_bytes;
    // Step back over continuation bytes (10xxxxxx) so the cut falls on the start of a sequence.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0U) == 0x80U) {
        --end;
    }
    return std::string(name.substr(0, end));
}

/// Names the calling thread; a failure only loses the name, so it is ignored.
inline void name_this_thread(std::string_view name)
{
    const std::string kept = kernel_thread_name(name);
    ::pthread_setname_np(::pthread_self(), kept.c_str());
}

} // namespace vorn
