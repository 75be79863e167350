#pragma once

#include <string>

#include "game/grid_size.h"
#include "game/theme_choice.h"
#include "ui/element.h"

namespace quorveen {

// Colour components as fractions of full intensity.
struct Color {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;

  static constexpr Color from_hex(unsigned rgb) {
    return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0F, static_cast<float>((rgb >> 8) & 0xFF) / 255.0F,
            static_cast<float>(rgb & 0xFF) / 255.0F, 1.0F};
  }
  friend bool operator==(const Color&, const Color&) = default;
};

struct ThemePalette {
  Color background;
  Color text;
  Color primary;
  Color success;
  Color warning;
  Color danger;
  friend bool operator==(const ThemePalette&, const ThemePalette&) = default;
};

// The palette behind a theme choice; total over every choice.
ThemePalette theme_palette(ThemeChoice theme);

// Dark when the background's perceptual lightness is below 0.6.
bool is_dark(const ThemePalette& palette);

// What the renderer paints for a button of a look: resting fill (also while
// pressed), the stronger hover shade, and a label colour that reads on the fill.
struct ButtonColors {
  Color fill;
  Color hover_fill;
  Color label;
  friend bool operator==(const ButtonColors&, const ButtonColors&) = default;
};
ButtonColors button_colors(const ThemePalette& palette, ui::ButtonLook look);

std::string theme_label(ThemeChoice theme);           // "浅色主题", ...
std::string grid_size_label(GridSize size);           // "3 x 3", ...
std::string leaderboard_heading(GridSize size);       // "3×3", ...

}  // namespace quorveen
