#include "ui_test_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <dbc_test/paths.h>

namespace vorn_ui::test {

namespace {

// Runs before main, so that fontconfig and SDL read the pinned settings on their first use.
struct PinEnvironment {
    PinEnvironment()
    {
        ::setenv("FONTCONFIG_FILE", fonts_conf().c_str(), 1);
        const auto cache = dbc_test::binary_dir() / "test-cache";
        std::filesystem::create_directories(cache);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::unsetenv("VORN_UI_SCALE");
        ::unsetenv("GDK_SCALE");
        ::unsetenv("VORN_UI_THEME");
    }
};
const PinEnvironment pin_environment;

} // namespace

std::filesystem::path fonts_conf()
{
    return dbc_test::source_dir() / "tests" / "fonts.conf";
}

std::filesystem::path temp_folder(const std::string& name)
{
    auto folder
        = dbc_test::binary_dir() / "test-tmp" / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::filesystem::path fixture_app()
{
    return dbc_test::path_setting("VORN_UI_FIXTURE_APP", dbc_test::executable_dir() / "vorn_ui_fixture_app");
}

} // namespace vorn_ui::test

// LeakSanitizer reads its suppressions from here when the tests run under it.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    // Called while the process exits, where an exception would abort it: no checkout, no suppressions.
    static const std::string text = []() -> std::string {
        try {
            std::ifstream file(dbc_test::source_dir() / "platform/vorn_ui/tests/lsan.supp");
            std::stringstream contents;
            contents << file.rdbuf();
            return contents.str();
        } catch (const std::exception&) {
            return {};
        }
    }();
    return text.c_str();
}
