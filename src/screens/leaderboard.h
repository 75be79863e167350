#pragma once

#include "game/user_config.h"
#include "ui/element.h"
#include "ui/palette.h"

namespace quorveen {

// The leaderboard panel: the three best times of each grid size side by side,
// each over a chart of every time of its size, the maker's contact and update
// lines, and "关闭". The palette colours the charts.
ui::Element leaderboard_dialog(const UserConfig& config, const ui::ThemePalette& palette);

}  // namespace quorveen
