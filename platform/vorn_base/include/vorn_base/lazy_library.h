#pragma once

// A shared library loaded when it is first needed instead of by the dynamic loader before main: every
// library linked to a program is mapped and relocated before its first line runs, with everything the
// library itself links. Code calls such a library through functions of the library's own names and
// signatures that forward to the loaded library (symbol()). While a load runs, glibc's loader lock is
// held, and every thread start in the process waits for it.

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <vorn_base/result.h>

// Stand-ins for a library's functions, from one list of them written as
// X(return type, name, (parameters), (arguments)). In a file's anonymous namespace,
// `enum LazyFunction : std::size_t { LIST(VORN_LAZY_INDEX) lazy_function_count };` numbers them and
// `LIST(VORN_LAZY_SYMBOL)` spells their names in the same order (the symbols a LazyLibrary looks up);
// with VORN_LAZY_LIBRARY defined as the LazyLibrary to call, `extern "C" { LIST(VORN_LAZY_FORWARD) }`
// defines each function under its own name, forwarding to the loaded library's.
#define VORN_LAZY_INDEX(result, name, parameters, arguments) lazy_##name,
#define VORN_LAZY_SYMBOL(result, name, parameters, arguments) #name,
#define VORN_LAZY_FORWARD(result, name, parameters, arguments)                                              \
    result name parameters                                                                                  \
    {                                                                                                       \
        return reinterpret_cast<decltype(&name)>((VORN_LAZY_LIBRARY).symbol(lazy_##name)) arguments;        \
    }

namespace vorn {

class LazyLibrary {
public:
    /// `file` is the shared object as the dynamic loader finds it ("libpq.so.5"), `title` names the
    /// library in errors ("PostgreSQL client library"), `symbols` are the functions looked up, by index.
    /// The strings must outlive the object.
    constexpr LazyLibrary(const char* file, const char* title, std::span<const char* const> symbols)
        : m_file(file)
        , m_title(title)
        , m_symbols(symbols)
    { }

    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    /// Loads the library and looks up every symbol the first time it is called on any thread; a call
    /// while another thread loads waits for it. Every call returns the outcome of that one attempt. The
    /// library stays loaded until the process ends.
    Result<void> load()
    {
        std::call_once(m_once, [this] { attempt(); });
        if (!m_ready.load(std::memory_order_acquire)) {
            return fail(m_error);
        }
        return {};
    }

    /// The address of symbol `index`. Loads the library when that has not happened yet; when it cannot
    /// be loaded the process ends with the reason, so code that may be the first to call into the
    /// library calls load() and handles its error first.
    void* symbol(std::size_t index)
    {
        if (!m_ready.load(std::memory_order_acquire)) {
            if (auto loaded = load(); !loaded) {
                std::fprintf(stderr, "%s\n", loaded.error().c_str());
                std::abort();
            }
        }
        return m_addresses[index];
    }

    /// Whether the library has been loaded.
    bool loaded() const { return m_ready.load(std::memory_order_acquire); }

private:
    void attempt()
    {
        // Lazy: like a linked library, its functions are bound at their first call, not all of them
        // (and all of those of every library it links) now. Local: its symbols resolve nothing loaded
        // after it.
        void* handle = ::dlopen(m_file, RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            m_error
                = std::string("The ") + m_title + " could not be loaded: " + (why != nullptr ? why : m_file);
            return;
        }
        std::vector<void*> addresses;
        addresses.reserve(m_symbols.size());
        for (const char* name : m_symbols) {
            void* address = ::dlsym(handle, name);
            if (address == nullptr) {
                // Kept loaded: unloading a library that may have started threads of its own is unsafe.
                m_error = std::string("The ") + m_title + " (" + m_file + ") has no function " + name;
                return;
            }
            addresses.push_back(address);
        }
        m_addresses = std::move(addresses);
        m_ready.store(true, std::memory_order_release);
    }

    const char* m_file;
    const char* m_title;
    std::span<const char* const> m_symbols;
    std::once_flag m_once;
    std::string m_error;
    std::vector<void*> m_addresses;
    std::atomic<bool> m_ready {false};
};

} // namespace vorn
