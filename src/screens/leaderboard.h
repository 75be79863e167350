#pragma once

#include "game/user_config.h"
#include "ui/element.h"

namespace quorveen {

// The leaderboard panel: the three best times of each grid size side by side,
// the maker's contact and update lines, and "关闭".
ui::Element leaderboard_dialog(const UserConfig& config);

}  // namespace quorveen
