/*
 * Checks the two built-in themes and the colour helpers they rest on. Primary and muted text must
 * reach contrast ratios of 7 and 4.5 on each ground, and derived colours are fixed alphas or mixes
 * of base ones. on_surface picks dark or light text for a fill, names select themes regardless of
 * case, and paint::mix clamps its factor and rounds halves up.
 */
#include <gtest/gtest.h>

#include "vorn_ui/theme.h"

namespace vorn_ui {
namespace {

TEST(Theme, EveryThemeHasLegibleTextOnItsGrounds)
{
    for (const Theme& theme : {Theme::dark(), Theme::light()}) {
        SCOPED_TRACE(theme.variant == ThemeVariant::Dark ? "dark" : "light");
        const auto& c = theme.colors;
        // Both text colours are checked against all five grounds in both themes, so a new ground
        // colour has to meet the same two ratios.
        for (Color ground : {c.window_ground, c.panel_ground, c.input_ground, c.grid_ground, c.card_ground}) {
            EXPECT_GE(paint::contrast_ratio(c.text_primary, ground), 7.0);
            EXPECT_GE(paint::contrast_ratio(c.text_muted, ground), 4.5);
        }
    }
    EXPECT_EQ(Theme::default_theme().variant, ThemeVariant::Dark);
}

TEST(Theme, DerivedColoursUseTheirAlphas)
{
    const auto c = Theme::dark().colors;
    EXPECT_EQ(c.hover_overlay(), paint::with_alpha(c.overlay, 18));
    EXPECT_EQ(c.stripe_overlay(), paint::with_alpha(c.overlay, 8));
    EXPECT_EQ(c.selection(), paint::with_alpha(c.accent, 60));
    EXPECT_EQ(c.null_text(), paint::with_alpha(c.text_muted, 150));
    EXPECT_EQ(c.number_text(), paint::mix(c.text_primary, c.info, 0.25));
}

TEST(Theme, OnSurfacePicksTheMoreLegibleTextColour)
{
    struct Case {
        const char* name;
        Color fill;
        bool expect_light_text;
    };
    const Case cases[] = {
        {"black", Color::rgb(0, 0, 0), true},
        {"white", Color::rgb(255, 255, 255), false},
        {"saturated blue", Color::hex(0x2F6FEB), true},
        {"pale yellow", Color::hex(0xF5E6A0), false},
        // Nearly transparent white over the dark window ground still looks dark.
        {"faint white over dark ground", Color {255, 255, 255, 10}, true},
    };
    const auto colors = Theme::dark().colors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            colors.on_surface(c.fill), c.expect_light_text ? colors.text_on_dark : colors.text_on_light);
    }
}

TEST(Theme, SelectsByName)
{
    EXPECT_EQ(Theme::from_name("Light")->variant, ThemeVariant::Light);
    EXPECT_EQ(Theme::from_name("dark")->variant, ThemeVariant::Dark);
    EXPECT_FALSE(Theme::from_name("solarized").has_value());
    // An unknown or empty name yields no theme rather than a default one.
    EXPECT_FALSE(Theme::from_name("").has_value());
}

TEST(Paint, MixClampsAndRounds)
{
    const Color a = Color::rgb(0, 0, 0);
    const Color b = Color::rgb(255, 100, 11);
    EXPECT_EQ(paint::mix(a, b, 0.0), a);
    EXPECT_EQ(paint::mix(a, b, 1.0), b);
    // Factors outside 0..1 are clamped: 5.0 gives b and -1.0 gives a.
    EXPECT_EQ(paint::mix(a, b, 5.0), b);
    EXPECT_EQ(paint::mix(a, b, -1.0), a);
    // Halfway from 0 to 255, 100 and 11 is 127.5, 50 and 5.5, which become 128, 50 and 6.
    EXPECT_EQ(paint::mix(a, b, 0.5), Color::rgb(128, 50, 6));
    EXPECT_EQ(paint::with_alpha(b, 7).a, 7);
    EXPECT_NEAR(paint::contrast_ratio(Color::rgb(0, 0, 0), Color::rgb(255, 255, 255)), 21.0, 0.01);
}

} // namespace
} // namespace vorn_ui
