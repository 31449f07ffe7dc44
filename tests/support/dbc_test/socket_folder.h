#pragma once

// A private folder for the Unix sockets a test or benchmark opens. A socket's path must fit in
// sockaddr_un::sun_path (107 bytes), which a path inside a deeply placed checkout or build folder can
// pass, so these folders are always made directly under /tmp (not $TMPDIR, which may be long), owner
// only, and removed with their contents when the folder object goes.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dbc_test {

class SocketFolder {
public:
    /// Makes a fresh folder /tmp/dbc-sock-XXXXXX with mode 0700. Throws std::runtime_error when it cannot.
    SocketFolder()
    {
        std::string pattern = "/tmp/dbc-sock-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error(
                "cannot create a socket folder from " + pattern + ": " + std::strerror(errno));
        }
        m_path = pattern;
    }
    SocketFolder(const SocketFolder&) = delete;
    SocketFolder& operator=(const SocketFolder&) = delete;
    ~SocketFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    /// The folder itself.
    const std::filesystem::path& path() const { return m_path; }
    /// The path of a socket called `name` inside the folder (nothing is created).
    std::filesystem::path socket(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace dbc_test
