#pragma once

#include <array>
#include <cstdint>

namespace quorveen {

// The order is the order of the theme list on screen and the stored index.
enum class ThemeChoice : std::uint8_t { Light, KanagawaDragon, CatppuccinMocha, Ferra };

inline constexpr std::array all_theme_choices{ThemeChoice::Light, ThemeChoice::KanagawaDragon,
                                              ThemeChoice::CatppuccinMocha, ThemeChoice::Ferra};

}  // namespace quorveen
