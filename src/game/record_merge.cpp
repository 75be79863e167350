#include "game/record_merge.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "game/scores.h"

namespace quorveen {

namespace {

// Completion time in the clock's own ticks: the finest the record holds.
auto game_key(const Score& score) {
  return std::tuple(score.duration.secs, score.duration.nanos, score.time.time_since_epoch().count());
}

using Key = decltype(game_key(Score{}));

bool key_less(const Score& a, const Score& b) { return game_key(a) < game_key(b); }

// A few games are looked up one by one; many (a copy with years of games)
// through a sorted index, so that folding a long history stays n log n.
constexpr std::size_t few_games = 16;

}  // namespace

std::vector<Score>& games_of(ScoreLists& lists, GridSize size) { return lists[static_cast<std::size_t>(size)]; }

const std::vector<Score>& games_of(const ScoreLists& lists, GridSize size) {
  return lists[static_cast<std::size_t>(size)];
}

bool holds_no_game(const ScoreLists& lists) {
  return std::ranges::all_of(lists, [](const std::vector<Score>& list) { return list.empty(); });
}

ScoreLists add_missing_games(UserConfig& record, const ScoreLists& games) {
  ScoreLists added;
  for (const GridSize size : all_grid_sizes) {
    const auto& incoming = games_of(games, size);
    if (incoming.empty()) {
      continue;
    }
    auto& list = scores_for(record, size);
    auto& taken = games_of(added, size);
    if (incoming.size() <= few_games) {
      for (const Score& game : incoming) {
        if (std::ranges::find(list, game) == list.end() && std::ranges::find(taken, game) == taken.end()) {
          taken.push_back(game);
        }
      }
    } else {
      std::vector<Score> index = list;
      std::ranges::sort(index, key_less);
      std::set<Key> seen;
      for (const Score& game : incoming) {
        if (!std::ranges::binary_search(index, game, key_less) && seen.insert(game_key(game)).second) {
          taken.push_back(game);
        }
      }
    }
    list.insert(list.end(), taken.begin(), taken.end());
  }
  // Appended after every game the record held, a new one ranks behind the
  // equal times already there, as a completion's does.
  rank_scores(record);
  return added;
}

UserConfig merge_records(UserConfig theirs, const ScoreLists& ours_since) {
  add_missing_games(theirs, ours_since);
  return theirs;
}

void remove_games(ScoreLists& from, const ScoreLists& games) {
  for (const GridSize size : all_grid_sizes) {
    auto& list = games_of(from, size);
    for (const Score& game : games_of(games, size)) {
      if (const auto found = std::ranges::find(list, game); found != list.end()) {
        list.erase(found);
      }
    }
  }
}

}  // namespace quorveen
