#include "game/scores.h"

#include <algorithm>

namespace quorveen {

void add_score(UserConfig& config, GridSize size, const Score& score) {
  auto& scores = scores_for(config, size);
  // A ranked list takes the score at its place directly: after every equal
  // time, exactly where the stable sort would put an appended score.
  if (std::ranges::is_sorted(scores, {}, &Score::duration)) {
    scores.insert(std::ranges::upper_bound(scores, score.duration, {}, &Score::duration), score);
  } else {
    scores.push_back(score);
  }
  rank_scores(config);
}

void rank_scores(UserConfig& config) {
  for (GridSize size : all_grid_sizes) {
    auto& scores = scores_for(config, size);
    // Sorting a ranked list would change nothing; skipping it keeps a
    // completion cheap when years of scores are stored.
    if (!std::ranges::is_sorted(scores, {}, &Score::duration)) {
      // Equal times keep their order of completion, so the older score stays ahead.
      std::ranges::stable_sort(scores, {}, &Score::duration);
    }
  }
}

}  // namespace quorveen
