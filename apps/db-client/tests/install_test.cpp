// The program as a desktop installs it: `cmake --install` of the build folder into a temporary prefix
// (nothing is rebuilt), the installed files in their standard places and accepted by the desktop's own
// validators, and the installed binary started away from the checkout and the build folder: it writes a
// screenshot with the system's fonts, and --help and --version answer.

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_process.h"
#include "dbc_test/paths.h"
#include "dbc_test/private_folder.h"
#include "screenshot_image.h"

namespace db_client::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* app_id = "io.vorn.db-client";

const std::string desktop_entry = std::string("share/applications/") + app_id + ".desktop";
const std::string metainfo = std::string("share/metainfo/") + app_id + ".metainfo.xml";
const std::string icon = std::string("share/icons/hicolor/scalable/apps/") + app_id + ".svg";
const std::string binary = "bin/db-client";

/// A program on PATH as an absolute path; none when no PATH folder holds it.
std::optional<fs::path> on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return fs::absolute(candidate);
        }
    }
    return std::nullopt;
}

/// What a finished program left: its exit status (none when it had to be killed) and its output.
struct Finished {
    std::optional<int> status;
    std::string out;
    std::string err;
};

/// Runs `program` to its end in `dir` (standard output and error are kept there), with the environment
/// changed by `env`.
Finished run(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir,
    const std::map<std::string, std::optional<std::string>>& env = {})
{
    Finished result;
    {
        AppProcess process(program, args, env, dir);
        result.status = process.wait(120.0);
    }
    result.out = read_file(dir / "stdout.txt");
    result.err = read_file(dir / "stderr.txt");
    return result;
}

/// The installed tree, made once for all the cases below.
class InstalledProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            s_folder = std::make_unique<dbc_test::PrivateFolder>(fs::temp_directory_path(), "dbc-install-");
            s_prefix = s_folder->path() / "prefix";
            const fs::path cmake = dbc_test::path_setting("DBC_CMAKE_COMMAND", "cmake");
            const fs::path logs = s_folder->path() / "install-log";
            fs::create_directories(logs);
            const Finished install = run(
                cmake, {"--install", dbc_test::binary_dir().string(), "--prefix", s_prefix.string()}, logs);
            if (install.status != 0) {
                s_problem = "cmake --install failed: " + install.out + install.err;
            }
        } catch (const std::exception& error) {
            s_problem = error.what();
        }
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_problem.empty()) << s_problem;
        m_scratch = std::make_unique<dbc_test::PrivateFolder>(s_folder->path(), "run-");
    }

    /// The environment of a start from a desktop menu in a fresh account: no display (the offscreen
    /// driver stands in), the system's fontconfig, caches and data in the scratch folder, and the current
    /// folder there too, so nothing resolves against the checkout or the build folder.
    std::map<std::string, std::optional<std::string>> desktop_environment() const
    {
        return {
            {"SDL_VIDEODRIVER", "offscreen"},
            {"FONTCONFIG_FILE", std::nullopt},
            {"HOME", scratch().string()},
            {"XDG_CACHE_HOME", (scratch() / "cache").string()},
            {"XDG_DATA_HOME", (scratch() / "data").string()},
            {"XDG_CONFIG_HOME", (scratch() / "config").string()},
            {"DBC_SOURCE_DIR", std::nullopt},
            {"DBC_BINARY_DIR", std::nullopt},
            {"VORN_UI_SCALE", std::nullopt},
            {"GDK_SCALE", std::nullopt},
            {"VORN_UI_THEME", std::nullopt},
            {"DB_CLIENT_TABLE", std::nullopt},
            {"DB_CLIENT_TAB", std::nullopt},
            {"DB_CLIENT_MODAL", std::nullopt},
            {"DB_CLIENT_ERROR", std::nullopt},
            {"DB_CLIENT_CONFIRM", std::nullopt},
        };
    }

    /// Runs the installed binary from the scratch folder.
    Finished run_installed(const std::vector<std::string>& args) const
    {
        return run(s_prefix / binary, args, scratch(), desktop_environment());
    }

    static const fs::path& prefix() { return s_prefix; }
    const fs::path& scratch() const { return m_scratch->path(); }

private:
    static inline std::unique_ptr<dbc_test::PrivateFolder> s_folder;
    static inline fs::path s_prefix;
    static inline std::string s_problem;
    std::unique_ptr<dbc_test::PrivateFolder> m_scratch;
};

TEST_F(InstalledProgram, FilesSitInTheirStandardPlaces)
{
    for (const std::string& file : {binary, desktop_entry, metainfo, icon}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(fs::is_regular_file(prefix() / file));
    }
    EXPECT_EQ(::access((prefix() / binary).c_str(), X_OK), 0) << "the binary is not executable";

    // The entry starts the installed program and shows the installed icon; the metainfo launches the entry.
    const std::string entry = read_file(prefix() / desktop_entry);
    for (const std::string& line : std::vector<std::string> {
             "\nExec=db-client\n", std::string("\nIcon=") + app_id + "\n", "\nName=Database Client\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(entry.find(line), std::string::npos) << entry;
    }
    const std::string info = read_file(prefix() / metainfo);
    for (const std::string& part : std::vector<std::string> {std::string("<id>") + app_id + "</id>",
             std::string("<launchable type=\"desktop-id\">") + app_id + ".desktop</launchable>",
             "<binary>db-client</binary>"}) {
        SCOPED_TRACE(part);
        EXPECT_NE(info.find(part), std::string::npos) << info;
    }
    EXPECT_EQ(info.find('@'), std::string::npos) << "a configure placeholder was left in the metainfo";
    EXPECT_NE(read_file(prefix() / icon).find("<svg"), std::string::npos);
}

TEST_F(InstalledProgram, DesktopValidatorsAcceptTheInstalledFiles)
{
    struct Case {
        const char* validator;
        std::vector<std::string> options;
        const std::string& file;
    };
    const Case cases[] = {
        {"desktop-file-validate", {}, desktop_entry},
        // --no-net: the URLs a metainfo may hold are not fetched.
        {"appstreamcli", {"validate", "--no-net", "--explain"}, metainfo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.validator);
        const std::optional<fs::path> validator = on_path(c.validator);
        ASSERT_TRUE(validator) << c.validator << " is not installed (scripts/setup installs it)";
        std::vector<std::string> args = c.options;
        args.push_back((prefix() / c.file).string());
        const Finished check = run(*validator, args, scratch());
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
}

TEST_F(InstalledProgram, StartsAwayFromTheBuildAndWritesAScreenshot)
{
    const fs::path png = scratch() / "window.png";
    const Finished start = run_installed({"--screenshot", png.string(), "--window-size", "1024x700",
        "--workspace", (scratch() / "workspace").string()});
    ASSERT_EQ(start.status, 0) << start.err;
    const Image image(png);
    ASSERT_TRUE(image.ok()) << "no PNG at " << png;
    EXPECT_EQ(image.width(), 1024);
    EXPECT_EQ(image.height(), 700);
    // Something was drawn over the window's ground: the system's fonts and the program's own drawing.
    EXPECT_TRUE(has_ink(image, 0, 0, image.width(), image.height(), image.at(image.width() - 1, 0)));
}

TEST_F(InstalledProgram, HelpDescribesEveryOptionAndVersionNamesTheProgram)
{
    const Finished help = run_installed({"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("Usage: "), std::string::npos) << help.out;
    // Each option on a line of its own with words after it.
    for (const std::string option : {"--workspace", "--window-size", "--screenshot", "--automation", "--help",
             "--version", "--empty", "--status", "--connect", "--confirm"}) {
        SCOPED_TRACE(option);
        const std::size_t at = help.out.find("\n  " + option + " ");
        ASSERT_NE(at, std::string::npos) << help.out;
        const std::size_t end = help.out.find('\n', at + 1);
        std::string line = help.out.substr(at + 3, end - at - 3);
        line.erase(0, option.size());
        // Past the option's value name (if any), a description follows.
        const std::size_t text = line.find("  ");
        ASSERT_NE(text, std::string::npos) << line;
        EXPECT_NE(line.find_first_not_of(' ', text), std::string::npos) << "no description: " << line;
    }

    const Finished version = run_installed({"--version"});
    ASSERT_EQ(version.status, 0) << version.err;
    const char* project_version = std::getenv("DBC_PROJECT_VERSION");
    ASSERT_NE(project_version, nullptr) << "DBC_PROJECT_VERSION is not set: run the test through ctest";
    EXPECT_EQ(version.out, std::string("Database Client ") + project_version + " (" + app_id + ")\n");

    const Finished unknown = run_installed({"--no-such-option"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown option"), std::string::npos) << unknown.err;
    EXPECT_TRUE(unknown.out.empty()) << unknown.out;
}

} // namespace
} // namespace db_client::testing
