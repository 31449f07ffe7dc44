#pragma once

// Where a test finds the checkout, the build folder and the programs it starts, read when it runs rather
// than compiled in: the object files of two checkouts then stay identical and share the compiler cache.
// CTest passes every setting through the environment; a test binary started by hand from the build
// folder finds the same places from its own location.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace dbc_test {

/// The folder holding the running executable (read from /proc/self/exe). Throws std::runtime_error when
/// the link cannot be read.
inline std::filesystem::path executable_dir()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw std::runtime_error("cannot read /proc/self/exe to find the test's folder: " + error.message());
    }
    return self.parent_path();
}

/// The path in environment variable `name` when it is set and not empty, else `fallback`.
inline std::filesystem::path path_setting(const char* name, const std::filesystem::path& fallback)
{
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
        return std::filesystem::path(value);
    }
    return fallback;
}

/// The build folder: $DBC_BINARY_DIR, else the nearest folder at or above the executable's that holds
/// CMakeCache.txt. Throws std::runtime_error naming the variable when neither gives one.
inline std::filesystem::path binary_dir()
{
    if (const char* value = std::getenv("DBC_BINARY_DIR"); value != nullptr && *value != '\0') {
        return std::filesystem::path(value);
    }
    const std::filesystem::path start = executable_dir();
    for (std::filesystem::path folder = start; !folder.empty(); folder = folder.parent_path()) {
        if (std::filesystem::exists(folder / "CMakeCache.txt")) {
            return folder;
        }
        if (folder == folder.root_path()) {
            break;
        }
    }
    throw std::runtime_error("DBC_BINARY_DIR is not set and no folder above " + start.string()
        + " holds a CMakeCache.txt: run the test through ctest or set DBC_BINARY_DIR to the build folder");
}

/// The checkout: $DBC_SOURCE_DIR, else the source folder recorded in the build folder's CMakeCache.txt.
/// Throws std::runtime_error naming the variable when neither gives one.
inline std::filesystem::path source_dir()
{
    if (const char* value = std::getenv("DBC_SOURCE_DIR"); value != nullptr && *value != '\0') {
        return std::filesystem::path(value);
    }
    const std::filesystem::path cache = binary_dir() / "CMakeCache.txt";
    std::ifstream in(cache);
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size()) {
            return std::filesystem::path(line.substr(key.size()));
        }
    }
    throw std::runtime_error("DBC_SOURCE_DIR is not set and " + cache.string()
        + " names no source folder: run the test through ctest or set DBC_SOURCE_DIR to the checkout");
}

} // namespace dbc_test
