#pragma once

#include <string>

#include "game/grid_size.h"
#include "game/theme_choice.h"
#include "ui/palette.h"

namespace quorveen {

// The palette behind a theme choice; total over every choice.
ui::ThemePalette theme_palette(ThemeChoice theme);

std::string theme_label(ThemeChoice theme);      // "浅色主题", ...
std::string grid_size_label(GridSize size);      // "3 x 3", ...
std::string leaderboard_heading(GridSize size);  // "3×3", ...

}  // namespace quorveen
