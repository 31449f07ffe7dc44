#pragma once

// The repository's pinned fonts for a test process: fontconfig reads the checkout's fonts.conf and keeps
// its cache inside the build folder, so measured text is the same on every machine and matches what the
// real program, started with the same settings, draws.

#include <cstdlib>
#include <filesystem>

#include <dbc_test/paths.h>

namespace dbc_test {

/// The pinned font configuration in the checkout.
inline std::filesystem::path fonts_conf()
{
    return source_dir() / "tests" / "fonts.conf";
}

/// The font cache the tests share, inside the build folder.
inline std::filesystem::path font_cache()
{
    return binary_dir() / "test-cache";
}

/// Points this process's fontconfig at the pinned fonts and the shared cache (creating the cache's
/// folder); it must happen before fontconfig is first used.
struct PinFonts {
    PinFonts()
    {
        ::setenv("FONTCONFIG_FILE", fonts_conf().c_str(), 1);
        std::filesystem::create_directories(font_cache());
        ::setenv("XDG_CACHE_HOME", font_cache().c_str(), 1);
    }
};

/// One for every test program that includes this header, made while the program starts, before any test
/// measures text.
inline const PinFonts pin_fonts;

} // namespace dbc_test
