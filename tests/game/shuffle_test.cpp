#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>

#include "game/update.h"
#include "test_environment.h"

namespace quorveen {
namespace {

TEST(Shuffle, EverySizeIsAPermutationOfOneToNSquared) {
  testing::FakeWorld world;
  const Environment env = world.environment();
  for (GridSize size : all_grid_sizes) {
    for (int round = 0; round < 50; ++round) {
      auto grid = shuffled_grid(size, env);
      std::ranges::sort(grid);
      std::vector<std::uint8_t> expected(cell_count(size));
      std::iota(expected.begin(), expected.end(), std::uint8_t{1});
      ASSERT_EQ(grid, expected);
    }
  }
}

// Each number must be equally likely at each of the nine places. A shuffle with
// an off-by-one (j in 0..i instead of 0..i-1, or the naive swap-with-any) fails
// this chi-square test clearly at this sample size.
TEST(Shuffle, PositionsAreUniformOverManySeededShuffles) {
  testing::FakeWorld world;
  const Environment env = world.environment();
  constexpr int samples = 90'000;
  std::array<std::array<int, 9>, 9> counts{};
  for (int i = 0; i < samples; ++i) {
    const auto grid = shuffled_grid(GridSize::Size3x3, env);
    for (std::size_t place = 0; place < 9; ++place) {
      ++counts[grid[place] - 1][place];
    }
  }
  const double expected = samples / 9.0;
  double chi_square = 0;
  for (const auto& row : counts) {
    for (int observed : row) {
      chi_square += (observed - expected) * (observed - expected) / expected;
    }
  }
  // 64 degrees of freedom; the 0.999 quantile is about 106.
  EXPECT_LT(chi_square, 106.0);
}

// Whole orders, not just places: all 9! would need too many samples, so check a
// 3x3 grid's first three cells take each of the 9*8*7 = 504 ordered triples evenly.
TEST(Shuffle, LeadingTriplesAreUniform) {
  testing::FakeWorld world;
  const Environment env = world.environment();
  constexpr int samples = 504 * 200;
  std::map<int, int> counts;
  for (int i = 0; i < samples; ++i) {
    const auto grid = shuffled_grid(GridSize::Size3x3, env);
    ++counts[grid[0] * 100 + grid[1] * 10 + grid[2]];
  }
  ASSERT_EQ(counts.size(), 504U);
  double chi_square = 0;
  for (const auto& [triple, observed] : counts) {
    chi_square += (observed - 200.0) * (observed - 200.0) / 200.0;
  }
  // 503 degrees of freedom; the 0.999 quantile is about 609.
  EXPECT_LT(chi_square, 609.0);
}

}  // namespace
}  // namespace quorveen
