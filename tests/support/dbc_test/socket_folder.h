#pragma once

// A private folder for the Unix sockets a test or benchmark opens. A socket's path must fit in
// sockaddr_un::sun_path (107 bytes), which a path inside a deeply placed checkout or build folder can
// pass, so these folders are always made directly under /tmp (not $TMPDIR, which may be long), owner
// only, and removed with their contents when the folder object goes.

#include <filesystem>
#include <string>

#include "dbc_test/private_folder.h"

namespace dbc_test {

class SocketFolder : public PrivateFolder {
public:
    /// Makes a fresh folder /tmp/dbc-sock-XXXXXX with mode 0700. Throws std::runtime_error when it cannot.
    SocketFolder() : PrivateFolder("/tmp", "dbc-sock-") { }

    /// The path of a socket called `name` inside the folder (nothing is created).
    std::filesystem::path socket(const std::string& name) const { return path() / name; }
};

} // namespace dbc_test
