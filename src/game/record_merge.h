#pragma once

#include <array>
#include <vector>

#include "game/grid_size.h"
#include "game/score.h"
#include "game/user_config.h"

namespace quorveen {

// Games apart from a record, one list per grid size in the order of
// all_grid_sizes: this run's games the file may lack, or a copy's.
using ScoreLists = std::array<std::vector<Score>, all_grid_sizes.size()>;

std::vector<Score>& games_of(ScoreLists& lists, GridSize size);
const std::vector<Score>& games_of(const ScoreLists& lists, GridSize size);
bool holds_no_game(const ScoreLists& lists);

// Adds every game of `games` that `record` lacks to its list, and ranks the
// lists as a completion does. Two scores are one game when they stand in the
// list of one grid size and their durations and completion times agree to
// the nanosecond, so a game is never counted twice, however many copies
// bring it. Hands back the games it added.
ScoreLists add_missing_games(UserConfig& record, const ScoreLists& games);

// The file's record as another writer left it, merged with this program's
// games since it last read or wrote the file: every field but the scores as
// the file has them, since the outside change is the newer one; the file's
// scores, so that a deletion there stays deleted, plus `ours_since` where
// the file lacks them, so that none of this program's games is lost.
UserConfig merge_records(UserConfig theirs, const ScoreLists& ours_since);

// Takes out of `from` one game equal to each of `games` (those now in the file).
void remove_games(ScoreLists& from, const ScoreLists& games);

}  // namespace quorveen
