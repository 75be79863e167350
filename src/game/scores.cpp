#include "game/scores.h"

#include <algorithm>

namespace quorveen {

void add_score(UserConfig& config, GridSize size, const Score& score) {
  scores_for(config, size).push_back(score);
  rank_scores(config);
}

void rank_scores(UserConfig& config) {
  for (GridSize size : all_grid_sizes) {
    auto& scores = scores_for(config, size);
    // Equal times keep their order of completion, so the older score stays ahead.
    std::ranges::stable_sort(scores, {}, &Score::duration);
  }
}

}  // namespace quorveen
