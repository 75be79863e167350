/*
 * Tests how add_score files a result: into the list of the given size, ranked by duration, with
 * equal times kept in their stored order and the other lists ranked as well. Scores carry a small
 * tag stored as their wall time in seconds, so at() can mark a score and tags() can show a whole
 * ranking as a list of ints.
 */
#include "game/scores.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorveen {
namespace {

Score at(std::uint64_t secs, std::uint32_t nanos, int tag = 0) {
  return {.duration = {secs, nanos}, .time = WallTime{std::chrono::seconds(tag)}};
}

std::vector<int> tags(const std::vector<Score>& scores) {
  std::vector<int> out;
  for (const Score& s : scores) {
    out.push_back(
        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(s.time.time_since_epoch()).count()));
  }
  return out;
}

TEST(AddScore, PlacesTheNewScoreByDurationKeepingCompletionOrderForTies) {
  struct Case {
    const char* name;
    Score added;
    std::vector<int> expected;
  };
  // Stored (tags 1..3): 10 s, 12 s 5 ns, 12 s 5 ns.
  const Case cases[] = {
      {"fastest goes first", at(9, 999'999'999, 9), {9, 1, 2, 3}},
      {"slowest stays last", at(60, 0, 9), {1, 2, 3, 9}},
      {"a tie ranks after every equal time", at(12, 5, 9), {1, 2, 3, 9}},
      {"one nanosecond faster ranks ahead", at(12, 4, 9), {1, 9, 2, 3}},
      {"one nanosecond slower ranks behind", at(12, 6, 9), {1, 2, 3, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserConfig config;
    config.scores_4x4 = {at(10, 0, 1), at(12, 5, 2), at(12, 5, 3)};
    add_score(config, GridSize::Size4x4, c.added);
    EXPECT_EQ(tags(config.scores_4x4), c.expected);
  }
}

TEST(AddScore, RanksEveryListButLeavesOtherListsOtherwiseAlone) {
  UserConfig config;
  // The two 30 s scores, tags 1 and 3, show that ranking keeps the order of ties: 10, 20, 30 and
  // 30 s come out as 4, 2, 1, 3.
  config.scores_5x5 = {at(30, 0, 1), at(20, 0, 2), at(30, 0, 3), at(10, 0, 4)};
  add_score(config, GridSize::Size3x3, at(5, 0, 9));
  EXPECT_EQ(tags(config.scores_5x5), (std::vector{4, 2, 1, 3}));
  EXPECT_TRUE(config.scores_4x4.empty());
  EXPECT_TRUE(config.scores_6x6.empty());
  EXPECT_EQ(config.scores_3x3.size(), 1U);
}

TEST(AddScore, NothingIsEverCutOff) {
  UserConfig config;
  for (int i = 0; i < 1000; ++i) {
    // 7919 and 1000 share no factor, so the 1000 durations are all different but arrive scrambled:
    // i = 1 gives 919 s, i = 2 gives 838 s.
    add_score(config, GridSize::Size6x6, at(static_cast<std::uint64_t>((i * 7919) % 1000), 0, i));
  }
  ASSERT_EQ(config.scores_6x6.size(), 1000U);
  EXPECT_TRUE(std::ranges::is_sorted(config.scores_6x6, {}, &Score::duration));
}

}  // namespace
}  // namespace quorveen
