// Opening the leaderboard as the program does it: the update that sets the
// flag, the view (which reduces every stored score to the charts' pixel
// columns), the reconcile onto the widgets, and a synchronous paint of the
// window. Runs on the offscreen platform, with n stored scores of each size.
#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "game/scores.h"
#include "game/update.h"
#include "screens/progress_chart.h"
#include "screens/theme.h"
#include "screens/view.h"
#include "tests/game/test_environment.h"
#include "ui/renderer.h"
#include "ui/window_theme.h"

namespace {

using namespace quorveen;

// n games of each size, played a minute apart, 5 to 60 s each, held ranked.
UserConfig history(std::size_t n) {
  std::mt19937_64 random(42);
  std::uniform_int_distribution<std::uint64_t> secs(5, 59);
  std::uniform_int_distribution<std::uint32_t> nanos(0, 999'999'999);
  UserConfig config;
  for (GridSize size : all_grid_sizes) {
    auto& scores = scores_for(config, size);
    for (std::size_t i = 0; i < n; ++i) {
      scores.push_back({.duration = {secs(random), nanos(random)},
                        .time = WallTime{std::chrono::minutes{28'000'000 + static_cast<long>(i)}}});
    }
  }
  rank_scores(config);
  return config;
}

std::optional<std::filesystem::path> no_image_dir() { return std::nullopt; }

void open_leaderboard(benchmark::State& bench) {
  QWidget window;
  window.resize(500, 600);
  window.show();
  ui::Renderer renderer(&window, [](const Message&) {});
  ui::apply_application_palette(theme_palette(ThemeChoice::KanagawaDragon));
  const auto show = [&](const AppState& state) {
    Frame frame = view(state, no_image_dir);
    renderer.render(std::move(frame.content), frame.palette);
  };
  static testing::FakeWorld world;
  AppState state = make_initial_state("1.0.2", history(static_cast<std::size_t>(bench.range(0))), world.environment());
  show(state);
  QApplication::processEvents();

  for (auto _ : bench) {
    Tasks tasks = update(state, ShowLeaderboard{});
    benchmark::DoNotOptimize(tasks);
    show(state);
    window.repaint();

    bench.PauseTiming();
    update(state, CloseLeaderboard{});
    show(state);
    window.repaint();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bench.ResumeTiming();
  }
}

BENCHMARK(open_leaderboard)->Arg(0)->Arg(3)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The view's share of it: one size's chart from 10,000 stored scores.
void chart_of_a_long_history(benchmark::State& bench) {
  const UserConfig config = history(static_cast<std::size_t>(bench.range(0)));
  const ui::ThemePalette palette = theme_palette(ThemeChoice::KanagawaDragon);
  for (auto _ : bench) {
    auto chart = progress_chart("3×3", config.scores_3x3, palette);
    benchmark::DoNotOptimize(chart);
  }
}

BENCHMARK(chart_of_a_long_history)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace
