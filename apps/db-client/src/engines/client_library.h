#pragma once

// A client library loaded when it is first needed instead of when the program starts. libpq and
// MariaDB Connector/C bring TLS, Kerberos, LDAP and SASL with them: mapping and relocating them took
// about a third of the time from exec to the first frame, on a start that opens no server at all.
// The engines call the libraries through functions of the libraries' own names and signatures
// (postgres/libpq_entry.cpp, mysql/mariadb_entry.cpp) that forward to the loaded library; a connect
// calls load() first, so a missing or unusable library is a connect error, not a crash.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/result_type.h"

namespace db_client {

class ClientLibrary {
public:
    /// `file` is the shared object as the dynamic loader finds it ("libpq.so.5"), `title` names the
    /// library in errors ("PostgreSQL client library"), `symbols` are the functions looked up, by index.
    /// The strings must outlive the object.
    constexpr ClientLibrary(const char* file, const char* title, std::span<const char* const> symbols)
        : m_file(file)
        , m_title(title)
        , m_symbols(symbols)
    {
    }

    ClientLibrary(const ClientLibrary&) = delete;
    ClientLibrary& operator=(const ClientLibrary&) = delete;

    /// Loads the library and looks up every symbol, the first time it is called on any thread; every
    /// call returns the outcome of that attempt. The library stays loaded until the process ends.
    Result<void> load();

    /// The address of symbol `index`. Loads the library when that has not happened yet; when it cannot
    /// be loaded the process ends with the reason, so code that may be the first to call into the
    /// library calls load() and handles its error first.
    void* symbol(std::size_t index)
    {
        if (!m_ready.load(std::memory_order_acquire)) {
            load_or_exit();
        }
        return m_addresses[index];
    }

    /// Whether the library has been loaded by this object.
    bool loaded() const { return m_ready.load(std::memory_order_acquire); }

private:
    void load_or_exit();

    const char* m_file;
    const char* m_title;
    std::span<const char* const> m_symbols;
    std::once_flag m_once;
    std::string m_error;
    std::vector<void*> m_addresses;
    std::atomic<bool> m_ready {false};
};

} // namespace db_client
