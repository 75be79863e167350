#pragma once

#include <cstdint>

// Colour as plain data: the palette a frame is painted with and the colours of
// the button looks, worked out here once so the widgets and the application
// palette agree. Nothing here knows Qt.
namespace quorveen::ui {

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

enum class ButtonLook : std::uint8_t { Primary, Success, Secondary };

// Dark when the background's perceptual lightness is below 0.6.
bool is_dark(const ThemePalette& palette);

// What a button of a look is painted with: resting fill (also while pressed),
// the stronger hover shade, and a label colour that reads on the fill.
struct ButtonColors {
  Color fill;
  Color hover_fill;
  Color label;
  friend bool operator==(const ButtonColors&, const ButtonColors&) = default;
};
ButtonColors button_colors(const ThemePalette& palette, ButtonLook look);

// The straight blend of two colours, alpha included: `from` at 0, `to` at 1.
Color mix(Color from, Color to, float t);

}  // namespace quorveen::ui
