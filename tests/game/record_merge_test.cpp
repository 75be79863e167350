/*
 * Exercises the joining and splitting of lists of finished games. merge_records takes a file's
 * record and our games and returns a new record, while add_missing_games changes the record it is
 * given and returns what went in; remove_games takes games out of a list in place. The expected
 * values are mostly whole vectors, so a wrong order fails just as a missing or doubled game does.
 */
#include "game/record_merge.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorveen {
namespace {

// The completion time counts from the WallTime clock's epoch, so 1'000 and 1'001 give games that
// differ in nothing but one nanosecond of it.
Score game(std::uint64_t secs, std::uint32_t nanos, std::int64_t at_ns) {
  return {.duration = {secs, nanos}, .time = WallTime{std::chrono::nanoseconds(at_ns)}};
}

ScoreLists only_3x3(std::vector<Score> games) {
  ScoreLists lists;
  games_of(lists, GridSize::Size3x3) = std::move(games);
  return lists;
}

// One game is one grid size, one duration and one completion time, to the
// nanosecond: anything less alike is another game, anything alike is never
// counted twice, whichever way it comes.
TEST(MergeRecords, TheFileKeepsItsScoresAndGainsOnlyTheGamesItLacks) {
  const Score a = game(10, 0, 1'000);
  const Score b = game(12, 5, 2'000);
  struct Case {
    const char* what;
    std::vector<Score> file;
    std::vector<Score> ours;
    std::vector<Score> expected;
  };
  const Case cases[] = {
      {"a game the file lacks is added in its ranked place", {b}, {a}, {a, b}},
      {"a game the file has is not added again", {a, b}, {a}, {a, b}},
      {"one nanosecond later completed is another game", {a}, {game(10, 0, 1'001)}, {a, game(10, 0, 1'001)}},
      {"one nanosecond longer is another game", {a}, {game(10, 1, 1'000)}, {a, game(10, 1, 1'000)}},
      {"a game twice among ours is added once", {b}, {a, a}, {a, b}},
      {"a tie with the file's ranks behind it", {game(10, 0, 5)}, {a}, {game(10, 0, 5), a}},
      {"the file's own order is ranked", {b, a}, {}, {a, b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UserConfig file;
    file.scores_3x3 = c.file;
    const UserConfig merged = merge_records(file, only_3x3(c.ours));
    EXPECT_EQ(merged.scores_3x3, c.expected);
    EXPECT_TRUE(merged.scores_4x4.empty());
  }
}

TEST(MergeRecords, EveryFieldButTheScoresIsTheFilesAndOtherSizesAreOtherGames) {
  UserConfig file;
  file.right_sound_file = "/edited/right.flac";
  file.theme = ThemeChoice::Ferra;
  file.scores_4x4 = {game(10, 0, 1'000)};
  ScoreLists ours;
  // Duration and completion time equal those of the file's 4x4 game, so the grid size alone tells
  // the two apart.
  games_of(ours, GridSize::Size3x3) = {game(10, 0, 1'000)};
  const UserConfig merged = merge_records(file, ours);
  EXPECT_EQ(merged.right_sound_file, "/edited/right.flac");
  EXPECT_EQ(merged.theme, ThemeChoice::Ferra);
  EXPECT_EQ(merged.scores_3x3.size(), 1U) << "the same time at another size is another game";
  EXPECT_EQ(merged.scores_4x4.size(), 1U);
}

// A copy brings years of games, most of them in the file already.
TEST(AddMissingGames, ALongCopyAddsOnlyWhatIsNewAndSaysWhatItAdded) {
  UserConfig record;
  std::vector<Score> copy;
  for (int i = 0; i < 5000; ++i) {
    record.scores_5x5.push_back(game(static_cast<std::uint64_t>(i), 0, i));
    copy.push_back(game(static_cast<std::uint64_t>(i), 0, i));
  }
  // At 7 s and 7 ns this ranks between the entries of 7 s and 8 s, hence index 8 below. It comes
  // twice but goes in once: 5000 + 1 = 5001.
  copy.push_back(game(7, 7, 7));
  copy.push_back(game(7, 7, 7));
  ScoreLists games;
  games_of(games, GridSize::Size5x5) = copy;
  const ScoreLists added = add_missing_games(record, games);
  EXPECT_EQ(games_of(added, GridSize::Size5x5), std::vector{game(7, 7, 7)});
  EXPECT_EQ(record.scores_5x5.size(), 5001U);
  EXPECT_EQ(record.scores_5x5[8], game(7, 7, 7));
}

TEST(RemoveGames, TakesOutOneOfEachAndLeavesTheRest) {
  ScoreLists from = only_3x3({game(1, 0, 1), game(2, 0, 2), game(1, 0, 1)});
  // The first of the two equal games goes and the second stays, after the 2 s game. The 9 s game
  // is not in the list, and asking for it changes nothing.
  remove_games(from, only_3x3({game(1, 0, 1), game(9, 0, 9)}));
  EXPECT_EQ(games_of(from, GridSize::Size3x3), (std::vector{game(2, 0, 2), game(1, 0, 1)}));
}

}  // namespace
}  // namespace quorveen
