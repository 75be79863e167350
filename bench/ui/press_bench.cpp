// One press, as the program handles it: update, view, and the reconcile of the
// new tree onto the widgets. Runs on the offscreen platform.
#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "game/update.h"
#include "screens/theme.h"
#include "screens/view.h"
#include "tests/game/test_environment.h"
#include "ui/renderer.h"
#include "ui/window_theme.h"

namespace {

using namespace quorveen;

// The world is static, so it outlives the call and is shared by the states of every grid size;
// only the grid size departs from the default configuration.
AppState fresh_state(GridSize size) {
  UserConfig config;
  config.grid_size = size;
  static testing::FakeWorld world;
  return make_initial_state("1.0.2", config, world.environment());
}

std::optional<std::filesystem::path> no_image_dir() { return std::nullopt; }

void press_update_view_reconcile(benchmark::State& bench) {
  const auto size = static_cast<GridSize>(bench.range(0));
  QWidget window;
  window.resize(500, 600);
  window.show();
  ui::Renderer renderer(&window, [](const Message&) {});
  ui::apply_application_palette(theme_palette(ThemeChoice::KanagawaDragon));
  const auto show = [&renderer](const AppState& state) {
    Frame frame = view(state, no_image_dir);
    renderer.render(std::move(frame.content), frame.palette);
  };
  AppState state = fresh_state(size);
  // Builds the first widgets before timing starts, so the first measured press already reconciles
  // against an existing tree.
  show(state);

  for (auto _ : bench) {
    // Checked before the press, so the press that completes a game is timed with its view, while
    // the restart and its render are not.
    if (state.completed) {
      bench.PauseTiming();
      update(state, Restart{});
      show(state);
      bench.ResumeTiming();
    }
    // Clicks the number the state expects next, so the game advances towards completion; the
    // returned tasks are kept from the optimiser but not run.
    Tasks tasks = update(state, CellClicked{state.next_number});
    benchmark::DoNotOptimize(tasks);
    show(state);
  }
}

BENCHMARK(press_update_view_reconcile)
    ->Arg(static_cast<int>(GridSize::Size3x3))
    ->Arg(static_cast<int>(GridSize::Size6x6))
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Must precede the QApplication, which picks its platform plugin when constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle("Fusion");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
