/*
 * Maps a grid size to its score list, with the switch kept in the const overload alone.
 */
#include "game/user_config.h"

#include <utility>

namespace quorveen {

std::vector<Score>& scores_for(UserConfig& config, GridSize size) {
  // Casting const away is well defined because config came in non-const. Without as_const this
  // overload would call itself forever.
  return const_cast<std::vector<Score>&>(scores_for(std::as_const(config), size));
}

const std::vector<Score>& scores_for(const UserConfig& config, GridSize size) {
  switch (size) {
    case GridSize::Size3x3: return config.scores_3x3;
    case GridSize::Size4x4: return config.scores_4x4;
    case GridSize::Size5x5: return config.scores_5x5;
    case GridSize::Size6x6: return config.scores_6x6;
  }
  std::unreachable();
}

}  // namespace quorveen
