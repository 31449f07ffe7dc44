#pragma once

// A private temporary folder for one test, removed with everything in it when the test ends.

#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dbc_test/private_folder.h"

namespace db_client::testing {

class TempDir {
public:
    TempDir()
    {
        try {
            m_folder = std::make_unique<dbc_test::PrivateFolder>(
                std::filesystem::temp_directory_path(), "dbc-test-");
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }

    const std::filesystem::path& path() const { return m_folder ? m_folder->path() : m_none; }
    std::string file(const std::string& name) const { return (path() / name).string(); }

private:
    std::unique_ptr<dbc_test::PrivateFolder> m_folder;
    std::filesystem::path m_none;
};

} // namespace db_client::testing
