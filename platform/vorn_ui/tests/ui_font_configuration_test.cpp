/*
 * Checks that detail::load_font_configuration builds a fontconfig configuration that finds the
 * same fonts and the same lookup results as FcInitLoadConfigAndFonts under the same environment.
 * It also checks that the function returns null in the cases it declines, and that
 * detail::set_up_font_configuration installs a current configuration that a later FcInit keeps.
 * Config owns each loaded FcConfig. match turns one lookup into a string, so two configurations
 * can be compared with a single EXPECT_EQ. Environment variables are set per case through
 * test::ScopedEnv before anything is loaded.
 */
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "font_configuration.h"
#include "ui_test_env.h"

namespace vorn_ui {
namespace {

// Owns one FcConfig and destroys it at scope end. Copying is deleted so the pointer is destroyed
// once, and a null pointer is allowed because the refusal test stores null results.
struct Config {
    FcConfig* config = nullptr;
    Config(FcConfig* owned)
        : config(owned)
    { }
    ~Config()
    {
        if (config != nullptr) {
            FcConfigDestroy(config);
        }
    }
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;
};

// What a lookup of `name` gives under `config`: the file and the rendering settings the
// configuration's rules attach to it.
std::string match(FcConfig* config, const char* name)
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
    // The configuration's pattern rules run first and fontconfig's defaults second, which is the
    // order fontconfig expects before a match. Skipping either would compare raw patterns rather
    // than what a real lookup resolves to.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(config, pattern, &result);
    // Only the query is freed here; found is a separate pattern and is freed after it has been
    // read.
    FcPatternDestroy(pattern);
    if (found == nullptr) {
        return "no match";
    }
    FcChar8* file = nullptr;
    FcPatternGetString(found, FC_FILE, 0, &file);
    std::string text = file != nullptr ? reinterpret_cast<const char*>(file) : "no file";
    // A missing element leaves value at -1, so an absent setting shows up as "=-1" in the text
    // instead of failing the test, and an absence on both sides still compares equal.
    for (const char* integer : {FC_INDEX, FC_HINT_STYLE, FC_RGBA, FC_LCD_FILTER}) {
        int value = -1;
        FcPatternGetInteger(found, integer, 0, &value);
        text += std::string(" ") + integer + "=" + std::to_string(value);
    }
    for (const char* flag : {FC_ANTIALIAS, FC_HINTING, FC_AUTOHINT, FC_EMBOLDEN}) {
        // 2 is neither FcFalse nor FcTrue, so it marks a boolean that the matched pattern does not
        // carry.
        FcBool value = 2;
        FcPatternGetBool(found, flag, 0, &value);
        text += std::string(" ") + flag + "=" + std::to_string(value);
    }
    FcPatternDestroy(found);
    return text;
}

TEST(FontConfiguration, LoadsWhatFontconfigsOwnStartLoads)
{
    // Covers a plain family, a weight, a style, the generic aliases, a language, a pixel size and
    // a family no font has, so fallback and substitution rules are compared as well as exact hits.
    const std::vector<const char*> lookups = {"Inter", "Inter:weight=600", "DejaVu Sans Mono:bold", "sans-serif",
        "serif", "monospace", "sans-serif:lang=ja", "sans-serif:pixelsize=9", "no such family"};
    // The tests' pinned configuration, and the system's own (with its includes and rules).
    for (const std::optional<std::string>& file : {std::optional<std::string>(test::fonts_conf().string()),
             std::optional<std::string>()}) {
        // The empty optional stands for the system's configuration, as this trace text names it.
        SCOPED_TRACE(file.value_or("the system's configuration"));
        // Declared before both loads so that each of them sees the variable and it outlives them.
        const test::ScopedEnv variable("FONTCONFIG_FILE", file);
        const Config ours(detail::load_font_configuration());
        const Config reference(FcInitLoadConfigAndFonts());
        ASSERT_NE(ours.config, nullptr);
        ASSERT_NE(reference.config, nullptr);
        const FcFontSet* our_fonts = FcConfigGetFonts(ours.config, FcSetSystem);
        const FcFontSet* reference_fonts = FcConfigGetFonts(reference.config, FcSetSystem);
        ASSERT_NE(our_fonts, nullptr);
        ASSERT_NE(reference_fonts, nullptr);
        EXPECT_GT(our_fonts->nfont, 0);
        // Equal font counts show that both configurations scanned the same directories; the count
        // must also be above zero, so two empty sets cannot pass.
        EXPECT_EQ(our_fonts->nfont, reference_fonts->nfont);
        for (const char* lookup : lookups) {
            // Comparing whole strings checks file, face index and rendering settings in one step,
            // and the lookup name is streamed so a failure shows which one differed.
            EXPECT_EQ(match(ours.config, lookup), match(reference.config, lookup)) << lookup;
        }
    }
}

TEST(FontConfiguration, WhatItCannotLoadLikeFontconfigGoesThroughFontconfigsOwnStart)
{
    const std::filesystem::path folder = test::temp_folder("font-configuration");
    const std::filesystem::path uncached = folder / "uncached.conf";
    // A configuration that lists one font directory and declares no cache directory.
    std::ofstream(uncached) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                               "</fontconfig>\n";
    struct Case {
        const char* name;
        const char* variable;
        std::string value;
    } const cases[] = {
        {"debugging asked for", "FC_DEBUG", "1"},
        {"a system root", "FONTCONFIG_SYSROOT", "/"},
        {"a missing configuration file", "FONTCONFIG_FILE", (folder / "missing.conf").string()},
        {"no cache folder", "FONTCONFIG_FILE", uncached.string()},
    };
    // Every case must give null, meaning the function declines rather than loading something that
    // differs from fontconfig's own start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScopedEnv variable(c.variable, c.value);
        const Config ours(detail::load_font_configuration());
        EXPECT_EQ(ours.config, nullptr);
    }
}

TEST(FontConfiguration, SettingItUpLeavesFcInitNothingToLoad)
{
    // After setup, FcInit must succeed and leave the same current configuration, which shows it
    // did not load a new one.
    detail::set_up_font_configuration();
    FcConfig* current = FcConfigGetCurrent();
    ASSERT_NE(current, nullptr);
    ASSERT_EQ(FcInit(), FcTrue);
    EXPECT_EQ(FcConfigGetCurrent(), current);
    const FcFontSet* fonts = FcConfigGetFonts(current, FcSetSystem);
    ASSERT_NE(fonts, nullptr);
    EXPECT_GT(fonts->nfont, 0);
    // Inter must resolve to a file whose path or name contains "Inter".
    EXPECT_NE(match(current, "Inter").find("Inter"), std::string::npos);
    // Fontconfig's own start would also have listed every template it ships, as files not in use.
    FcConfigFileInfoIter files;
    FcConfigFileInfoIterInit(current, &files);
    int listed = 0;
    // Init already points at the first entry, so a do-while reads it before advancing; Get
    // returning false skips a position with nothing to read.
    do {
        FcChar8* name = nullptr;
        FcChar8* description = nullptr;
        FcBool enabled = FcFalse;
        if (FcConfigFileInfoIterGet(current, &files, &name, &description, &enabled) == FcTrue) {
            ++listed;
            EXPECT_EQ(enabled, FcTrue) << name;
            // Freed after each entry because the loop treats both strings as its own copies.
            FcStrFree(name);
            FcStrFree(description);
        }
    } while (FcConfigFileInfoIterNext(current, &files) == FcTrue);
    // Each listed file must be enabled, and at least one must be listed, so an empty list cannot
    // pass.
    EXPECT_GE(listed, 1);
}

} // namespace
} // namespace vorn_ui
