#pragma once

// A private temporary folder (owner only, made with mkdtemp) that is removed with everything in it
// when the object goes. Tests use it for their files and, through SocketFolder, for their sockets.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dbc_test {

class PrivateFolder {
public:
    /// Makes a fresh folder `parent`/`prefix`XXXXXX with mode 0700. Throws std::runtime_error when it
    /// cannot.
    PrivateFolder(const std::filesystem::path& parent, const std::string& prefix)
    {
        std::string pattern = (parent / (prefix + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error(
                "cannot create a private folder from " + pattern + ": " + std::strerror(errno));
        }
        m_path = pattern;
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    /// The folder itself.
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace dbc_test
