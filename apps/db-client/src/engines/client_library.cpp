#include "engines/client_library.h"

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

#include <fmt/format.h>

namespace db_client {

Result<void> ClientLibrary::load()
{
    std::call_once(m_once, [this] {
        // Local: the library's symbols resolve nothing else, and ours never stand in for its own.
        void* handle = ::dlopen(m_file, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            m_error = fmt::format("The {} could not be loaded: {}", m_title, why != nullptr ? why : m_file);
            return;
        }
        std::vector<void*> addresses;
        addresses.reserve(m_symbols.size());
        for (const char* name : m_symbols) {
            void* address = ::dlsym(handle, name);
            if (address == nullptr) {
                // Kept loaded: unloading a library that may have started threads of its own is unsafe.
                m_error = fmt::format("The {} ({}) has no function {}", m_title, m_file, name);
                return;
            }
            addresses.push_back(address);
        }
        m_addresses = std::move(addresses);
        m_ready.store(true, std::memory_order_release);
    });
    if (!m_ready.load(std::memory_order_acquire)) {
        return fail(m_error);
    }
    return {};
}

void ClientLibrary::load_or_exit()
{
    if (auto loaded = load(); !loaded) {
        std::fprintf(stderr, "db-client: %s\n", loaded.error().c_str());
        std::abort();
    }
}

} // namespace db_client
