// Loading a library when it is first needed: the outcome of the first attempt is every caller's,
// on any thread, and a missing library or function is an error naming it.

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vorn_base/lazy_library.h>

namespace vorn {
namespace {

// zlib is on every system the platform runs on, and its version function takes no arguments.
constexpr std::array<const char*, 1> ZLIB_SYMBOLS {"zlibVersion"};

TEST(LazyLibrary, LoadsOnceAndHandsOutWorkingFunctions)
{
    LazyLibrary library("libz.so.1", "compression library", ZLIB_SYMBOLS);
    EXPECT_FALSE(library.loaded());
    // Callers on several threads at once: one load, one outcome, one address.
    std::vector<std::thread> threads;
    std::array<void*, 4> seen {};
    std::array<bool, 4> loaded {};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            loaded[i] = library.load().has_value();
            seen[i] = library.symbol(0);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(loaded[i]);
        EXPECT_EQ(seen[i], seen[0]);
    }
    ASSERT_TRUE(library.loaded());
    const auto version = reinterpret_cast<const char* (*)()>(library.symbol(0));
    EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
}

TEST(LazyLibrary, AMissingLibraryOrFunctionIsAnErrorNamingIt)
{
    struct Case {
        const char* file;
        std::array<const char*, 2> symbols;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"libdbc-not-installed.so.7", {"zlibVersion", "deflate"},
            {"The test library could not be loaded: ", "libdbc-not-installed.so.7"}},
        {"libz.so.1", {"zlibVersion", "dbc_no_such_function"},
            {"The test library (libz.so.1) has no function dbc_no_such_function"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LazyLibrary library(c.file, "test library", c.symbols);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Result<void> outcome = library.load();
            ASSERT_FALSE(outcome.has_value());
            for (const std::string& part : c.expected) {
                EXPECT_NE(outcome.error().find(part), std::string::npos) << outcome.error();
            }
            EXPECT_FALSE(library.loaded());
        }
    }
}

TEST(LazyLibraryDeathTest, AFunctionOfALibraryThatCannotLoadEndsTheProcessWithTheReason)
{
    constexpr std::array<const char*, 1> symbols {"anything"};
    EXPECT_DEATH(
        {
            LazyLibrary library("libdbc-not-installed.so.7", "test library", symbols);
            static_cast<void>(library.symbol(0));
        },
        "The test library could not be loaded");
}

} // namespace
} // namespace vorn
