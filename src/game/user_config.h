/*
 * Keeps the settings and scores as one comparable value with a separate score list for each grid
 * size. scores_for returns a reference into the record, so callers edit the list in place and must
 * not outlive the config.
 */
#pragma once

#include <filesystem>
#include <vector>

#include "game/grid_size.h"
#include "game/score.h"
#include "game/theme_choice.h"

namespace quorveen {

// The whole configuration file as one record; also the live score lists.
struct UserConfig {
  std::filesystem::path right_sound_file;
  std::filesystem::path wrong_sound_file;
  std::filesystem::path failed_sound_file;
  std::filesystem::path success_sound_file;
  GridSize grid_size = GridSize::Size5x5;
  ThemeChoice theme = ThemeChoice::KanagawaDragon;
  // Shortest time first once add_score or rank_scores has run; the type itself does not enforce
  // the order.
  std::vector<Score> scores_3x3;
  std::vector<Score> scores_4x4;
  std::vector<Score> scores_5x5;
  std::vector<Score> scores_6x6;

  friend bool operator==(const UserConfig&, const UserConfig&) = default;
};

std::vector<Score>& scores_for(UserConfig& config, GridSize size);
const std::vector<Score>& scores_for(const UserConfig& config, GridSize size);

}  // namespace quorveen
