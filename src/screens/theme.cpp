/*
 * Looks up what the screens show for a theme or a grid size. Each result depends on the argument
 * alone. A new ThemeChoice needs a case in both switches, since a value that matches none reaches
 * std::unreachable, which is undefined behaviour.
 */
#include "screens/theme.h"

#include <utility>

namespace quorveen {

using ui::Color;

ui::ThemePalette theme_palette(ThemeChoice theme) {
  switch (theme) {
    case ThemeChoice::Light:
      // Positional values: every case must list its colours in the order ThemePalette takes them.
      return {Color::from_hex(0xFFFFFF), Color::from_hex(0x000000), Color::from_hex(0x5865F2),
              Color::from_hex(0x12664F), Color::from_hex(0xB77E33), Color::from_hex(0xC3423F)};
    case ThemeChoice::KanagawaDragon:
      return {Color::from_hex(0x181616), Color::from_hex(0xC5C9C5), Color::from_hex(0x223249),
              Color::from_hex(0x8A9A7B), Color::from_hex(0xFF9E3B), Color::from_hex(0xC4746E)};
    case ThemeChoice::CatppuccinMocha:
      return {Color::from_hex(0x1E1E2E), Color::from_hex(0xCDD6F4), Color::from_hex(0x89B4FA),
              Color::from_hex(0xA6E3A1), Color::from_hex(0xF9E2AF), Color::from_hex(0xF38BA8)};
    case ThemeChoice::Ferra:
      return {Color::from_hex(0x2B292D), Color::from_hex(0xFECDB2), Color::from_hex(0xD1D1E0),
              Color::from_hex(0xB1B695), Color::from_hex(0xF5D76E), Color::from_hex(0xE06B75)};
  }
  std::unreachable();
}

std::string theme_label(ThemeChoice theme) {
  switch (theme) {
    case ThemeChoice::Light: return "浅色主题";
    case ThemeChoice::KanagawaDragon: return "深色主题";
    case ThemeChoice::CatppuccinMocha: return "CatppuccinMocha 主题";
    case ThemeChoice::Ferra: return "Ferra 主题";
  }
  std::unreachable();
}

std::string grid_size_label(GridSize size) {
  // One digit only: a side of 3 gives '3', but a side above 9 would leave the digits. The
  // std::string below makes + concatenate, where a bare char plus a literal would be pointer
  // arithmetic.
  const char n = static_cast<char>('0' + side(size));
  return std::string{n} + " x " + n;
}

std::string leaderboard_heading(GridSize size) {
  const char n = static_cast<char>('0' + side(size));
  return std::string{n} + "×" + n;
}

}  // namespace quorveen
