#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "game/scores.h"
#include "game/update.h"

namespace quorveen {
namespace {

Environment bench_environment() {
  auto engine = std::make_shared<std::mt19937_64>(42);
  return {
      .uniform_below =
          [engine](std::size_t bound) {
            return std::uniform_int_distribution<std::size_t>{0, bound - 1}(*engine);
          },
      .monotonic_now = [] { return std::chrono::steady_clock::now(); },
      .wall_now = [] { return std::chrono::system_clock::now(); },
      .diagnostics = nullptr,
  };
}

void BM_RightPress(benchmark::State& bench) {
  UserConfig config;
  config.grid_size = GridSize::Size6x6;
  AppState state = make_initial_state("1.0.2", config, bench_environment());
  for (auto _ : bench) {
    // Rewinding before the last number keeps every iteration on the right-press path.
    if (state.next_number > 30) {
      state.next_number = 1;
    }
    benchmark::DoNotOptimize(update(state, CellClicked{state.next_number}));
  }
}
BENCHMARK(BM_RightPress);

// The completing press: place the score, rank all four lists, copy the whole
// configuration into the save snapshot. Stored scores are spread over all sizes;
// the second argument 0 stores them in random order, as a hand-edited file may
// (the first completion then sorts everything).
void BM_Completion(benchmark::State& bench) {
  const auto stored = static_cast<std::size_t>(bench.range(0));
  const bool ranked = bench.range(1) != 0;
  std::mt19937 pick(1);
  UserConfig config;
  config.grid_size = GridSize::Size3x3;
  for (std::size_t i = 0; i < stored; ++i) {
    scores_for(config, all_grid_sizes[i % 4])
        .push_back(Score{{pick() % 120, static_cast<std::uint32_t>(pick() % 1'000'000'000)}, {}});
  }
  if (ranked) {
    rank_scores(config);
  }
  AppState base = make_initial_state("1.0.2", config, bench_environment());
  update(base, CellClicked{1});
  for (std::uint8_t n = 2; n <= 8; ++n) {
    update(base, CellClicked{n});
  }
  for (auto _ : bench) {
    bench.PauseTiming();
    AppState state = base;
    bench.ResumeTiming();
    benchmark::DoNotOptimize(update(state, CellClicked{9}));
  }
}
BENCHMARK(BM_Completion)
    ->ArgNames({"scores", "ranked"})
    ->ArgsProduct({{1'000, 100'000}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorveen

BENCHMARK_MAIN();
