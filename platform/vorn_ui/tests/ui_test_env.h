#pragma once

// Environment shared by the toolkit's tests: pinned fonts, the offscreen video driver, paths of the
// fixture program, and temporary folders.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <stdlib.h>

namespace vorn_ui::test {

/// The fontconfig file that pins the tests' fonts.
std::filesystem::path fonts_conf();
/// A fresh, empty temporary folder under the build tree, removed by nobody (inspectable after a failure).
std::filesystem::path temp_folder(const std::string& name);
/// The fixture application's executable: $VORN_UI_FIXTURE_APP (set by CTest), else the one built next to
/// the running test.
std::filesystem::path fixture_app();

/// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        set(value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { set(m_old); }

private:
    void set(const std::optional<std::string>& value)
    {
        if (value) {
            ::setenv(m_name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace vorn_ui::test
