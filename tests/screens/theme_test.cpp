/*
 * Measures the theme code's colours as numbers: palettes, button colours in rest and hover, chart
 * lines, and the grid size labels. hex turns a Color into a comparable integer, while luminance
 * and contrast follow the WCAG formulas for brightness and legibility. The tests take a palette
 * from theme_palette, pass it to button_colors or progress_chart and check the colours that come
 * back. They share no state, so their order does not matter.
 */
#include "screens/theme.h"

#include <gtest/gtest.h>

#include <cmath>

#include "screens/progress_chart.h"

namespace quorveen {
namespace {

using ui::ButtonColors;
using ui::ButtonLook;
using ui::Color;
using ui::ThemePalette;

// Packs red, green and blue as 0xRRGGBB and leaves alpha out. Channels must lie in 0 to 1, since a
// larger one would spill into its neighbour's bits. Rounding keeps a float just under 88 at 0x58,
// where truncation would give 0x57.
unsigned hex(Color c) {
  auto byte = [](float f) { return static_cast<unsigned>(std::lround(f * 255.0F)); };
  return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// Undoes the sRGB curve, which is a straight line near black, then weighs the channels. The
// weights add up to 1, so white gives 1 and black 0.
float luminance(Color c) {
  auto lin = [](float v) { return v <= 0.04045F ? v / 12.92F : std::pow((v + 0.055F) / 1.055F, 2.4F); };
  return 0.2126F * lin(c.r) + 0.7152F * lin(c.g) + 0.0722F * lin(c.b);
}

// The order of the arguments does not matter. The 0.05 keeps black from dividing by zero: white
// against black is 1.05 / 0.05 = 21, equal colours give 1.
float contrast(Color a, Color b) {
  const float la = luminance(a);
  const float lb = luminance(b);
  return (std::max(la, lb) + 0.05F) / (std::min(la, lb) + 0.05F);
}

TEST(Theme, PalettesLabelsAndDarknessAreExact) {
  struct Case {
    ThemeChoice theme;
    const char* label;
    unsigned background, text, primary, success, warning, danger;
    bool dark;
  };
  // The rows are written out by hand, so a new theme needs its own row here; the loops over
  // all_theme_choices pick it up by themselves.
  const Case cases[] = {
      {ThemeChoice::Light, "浅色主题", 0xFFFFFF, 0x000000, 0x5865F2, 0x12664F, 0xB77E33, 0xC3423F, false},
      {ThemeChoice::KanagawaDragon, "深色主题", 0x181616, 0xC5C9C5, 0x223249, 0x8A9A7B, 0xFF9E3B, 0xC4746E, true},
      {ThemeChoice::CatppuccinMocha, "CatppuccinMocha 主题", 0x1E1E2E, 0xCDD6F4, 0x89B4FA, 0xA6E3A1, 0xF9E2AF, 0xF38BA8,
       true},
      {ThemeChoice::Ferra, "Ferra 主题", 0x2B292D, 0xFECDB2, 0xD1D1E0, 0xB1B695, 0xF5D76E, 0xE06B75, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ThemePalette p = theme_palette(c.theme);
    EXPECT_EQ(theme_label(c.theme), c.label);
    EXPECT_EQ(hex(p.background), c.background);
    EXPECT_EQ(hex(p.text), c.text);
    EXPECT_EQ(hex(p.primary), c.primary);
    EXPECT_EQ(hex(p.success), c.success);
    EXPECT_EQ(hex(p.warning), c.warning);
    EXPECT_EQ(hex(p.danger), c.danger);
    EXPECT_EQ(is_dark(p), c.dark);
    // Resting fills are the palette's colours exactly.
    EXPECT_EQ(button_colors(p, ButtonLook::Primary).fill, p.primary);
    EXPECT_EQ(button_colors(p, ButtonLook::Success).fill, p.success);
  }
}

TEST(Theme, EveryLookHasALegibleLabelAndAVisibleHoverShade) {
  for (ThemeChoice theme : all_theme_choices) {
    const ThemePalette p = theme_palette(theme);
    for (ButtonLook look : {ButtonLook::Primary, ButtonLook::Success, ButtonLook::Secondary}) {
      SCOPED_TRACE(theme_label(theme) + " look " + std::to_string(static_cast<int>(look)));
      const ButtonColors colors = button_colors(p, look);
      // 4.5 is the WCAG AA minimum for text of normal size.
      EXPECT_GE(contrast(colors.label, colors.fill), 4.5F);
      EXPECT_NE(hex(colors.hover_fill), hex(colors.fill));
      // Light fills get darker on hover, dark fills lighter. A perceptual
      // lightness of 0.6 is a relative luminance of about 0.6^3.
      const bool fill_is_light = luminance(colors.fill) > 0.216F;
      if (fill_is_light) {
        EXPECT_LT(luminance(colors.hover_fill), luminance(colors.fill));
      } else {
        EXPECT_GT(luminance(colors.hover_fill), luminance(colors.fill));
      }
    }
  }
}

TEST(Theme, NeutralToneSitsBetweenBackgroundAndText) {
  for (ThemeChoice theme : all_theme_choices) {
    SCOPED_TRACE(theme_label(theme));
    const ThemePalette p = theme_palette(theme);
    const Color neutral = button_colors(p, ButtonLook::Secondary).fill;
    // A light theme has the brighter background and a dark theme the brighter text, so the bounds
    // are sorted first.
    const float lo = std::min(luminance(p.background), luminance(p.text));
    const float hi = std::max(luminance(p.background), luminance(p.text));
    EXPECT_GT(luminance(neutral), lo);
    EXPECT_LT(luminance(neutral), hi);
    EXPECT_NE(hex(neutral), hex(p.background));
  }
}

// The history line recedes (the text colour, see-through) and the best line is
// the success colour; both keep the 3:1 against the background that lines and
// marks need, in every theme, or the chart is there but not seen.
TEST(Theme, ProgressChartLinesStayVisibleOnTheBackground) {
  for (ThemeChoice theme : all_theme_choices) {
    SCOPED_TRACE(theme_label(theme));
    const ThemePalette p = theme_palette(theme);
    const auto chart = progress_chart("3×3", {Score{}, Score{.duration = {3, 0}, .time = {}}}, p);
    ASSERT_TRUE(chart.has_value());
    // The line is see-through, so its own colour is not what reaches the eye. Its opaque form is
    // blended into the background by its alpha, and that result is measured.
    const Color line_as_seen = ui::mix(p.background, {chart->line.r, chart->line.g, chart->line.b, 1}, chart->line.a);
    EXPECT_GE(contrast(line_as_seen, p.background), 3.0F);
    EXPECT_GE(contrast(chart->best_line, p.background), 3.0F);
    EXPECT_GE(contrast(chart->dot, p.background), 4.5F);
  }
}

TEST(Theme, GridSizeLabels) {
  const char* list_labels[] = {"3 x 3", "4 x 4", "5 x 5", "6 x 6"};
  const char* headings[] = {"3×3", "4×4", "5×5", "6×6"};
  // Both arrays run parallel to all_grid_sizes and need an entry for each size, in the same order.
  for (std::size_t i = 0; i < all_grid_sizes.size(); ++i) {
    EXPECT_EQ(grid_size_label(all_grid_sizes[i]), list_labels[i]);
    EXPECT_EQ(leaderboard_heading(all_grid_sizes[i]), headings[i]);
  }
}

}  // namespace
}  // namespace quorveen
