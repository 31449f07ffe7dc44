#pragma once

// Environment shared by the toolkit's tests: pinned fonts, the offscreen video driver, paths of the
// fixture program, and temporary folders.

#include <filesystem>
#include <string>

namespace vorn_ui::test {

/// The fontconfig file that pins the tests' fonts.
std::filesystem::path fonts_conf();
/// A fresh, empty temporary folder under the build tree, removed by nobody (inspectable after a failure).
std::filesystem::path temp_folder(const std::string& name);
/// The fixture application's executable: $VORN_UI_FIXTURE_APP (set by CTest), else the one built next to
/// the running test.
std::filesystem::path fixture_app();

} // namespace vorn_ui::test
