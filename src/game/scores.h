#pragma once

#include "game/user_config.h"

namespace quorveen {

// Appends the score to its size's list, then ranks all four lists.
void add_score(UserConfig& config, GridSize size, const Score& score);

// Stable sort of every list by duration, shortest first; nothing is cut off.
void rank_scores(UserConfig& config);

}  // namespace quorveen
