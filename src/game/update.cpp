#include "game/update.h"

#include <numeric>
#include <ostream>
#include <utility>

#include "common/overloaded.h"
#include "game/scores.h"
#include "game/task_outcome.h"

namespace quorveen {
namespace {

UserConfig snapshot_of(const AppState& state) {
  UserConfig snapshot = state.config;
  snapshot.grid_size = state.grid_size;
  snapshot.theme = state.theme;
  return snapshot;
}

Tasks complete(AppState& state) {
  state.completed = true;
  const MonotonicInstant now = state.env.monotonic_now();
  state.elapsed = duration_from(now - *state.started_at);

  add_score(state.config, state.grid_size, Score{.duration = state.elapsed, .time = state.env.wall_now()});
  return {SaveConfig{snapshot_of(state)}, PlayCue{state.success_sound}};
}

Tasks on_cell_clicked(AppState& state, CellClicked click) {
  if (state.completed || state.failed) {
    return {};
  }
  if (!state.started) {
    state.started = true;
    state.started_at = state.env.monotonic_now();
  }
  if (click.number == state.next_number) {
    ++state.next_number;
    if (state.next_number > cell_count(state.grid_size)) {
      return complete(state);
    }
    return {PlayCue{state.right_sound}};
  }
  ++state.errors;
  if (state.errors > 3) {
    state.failed = true;
    return {PlayCue{state.failed_sound}};
  }
  return {PlayCue{state.wrong_sound}};
}

// A setting save re-reads the file, which lacks the scores of a snapshot save
// that failed; while one is owed, the whole snapshot goes first, the new
// setting in it, and the setting's own save still follows and reports as usual.
Tasks setting_save(const AppState& state, Task save) {
  if (state.scores_unsaved) {
    return {SaveConfig{snapshot_of(state)}, std::move(save)};
  }
  return {std::move(save)};
}

Tasks on_grid_size_selected(AppState& state, GridSizeSelected selected) {
  state.grid_size = selected.size;
  new_game(state);
  return setting_save(state, SaveGridSize{selected.size});
}

Tasks on_theme_selected(AppState& state, ThemeSelected selected) {
  state.theme = selected.theme;
  return setting_save(state, SaveTheme{selected.theme});
}

Tasks on_theme_saved(const AppState& state, const ThemeSaved& saved) {
  if (saved.failure && state.env.diagnostics != nullptr) {
    *state.env.diagnostics << save_failure_line(*saved.failure) << '\n' << std::flush;
  }
  return {};
}

}  // namespace

std::vector<std::uint8_t> shuffled_grid(GridSize size, const Environment& env) {
  std::vector<std::uint8_t> grid(cell_count(size));
  std::iota(grid.begin(), grid.end(), std::uint8_t{1});
  for (std::size_t i = grid.size(); i >= 2; --i) {
    std::swap(grid[i - 1], grid[env.uniform_below(i)]);
  }
  return grid;
}

Tasks closing_tasks(const AppState& state) {
  if (state.scores_unsaved) {
    return {SaveConfig{snapshot_of(state)}};
  }
  return {};
}

void new_game(AppState& state) {
  state.grid = shuffled_grid(state.grid_size, state.env);
  state.next_number = 1;
  state.errors = 0;
  state.started = false;
  state.completed = false;
  state.failed = false;
  state.started_at.reset();
  state.elapsed = {};
}

Tasks update(AppState& state, const Message& message) {
  return std::visit(overloaded{
                        [&](CellClicked m) { return on_cell_clicked(state, m); },
                        [&](Restart) {
                          new_game(state);
                          return Tasks{};
                        },
                        [&](GridSizeSelected m) { return on_grid_size_selected(state, m); },
                        [&](GridSizeSaved) { return Tasks{}; },
                        [&](ThemeSelected m) { return on_theme_selected(state, m); },
                        [&](const ThemeSaved& m) { return on_theme_saved(state, m); },
                        [&](SoundFinished) { return Tasks{}; },
                        [&](ShowLeaderboard) {
                          state.show_leaderboard = true;
                          return Tasks{};
                        },
                        [&](CloseLeaderboard) {
                          state.show_leaderboard = false;
                          return Tasks{};
                        },
                        [&](ScoresSaved m) {
                          state.scores_unsaved = !m.saved;
                          return Tasks{};
                        },
                        [&](ShowDonation) {
                          state.show_donation = true;
                          return Tasks{};
                        },
                        [&](CloseDonation) {
                          state.show_donation = false;
                          return Tasks{};
                        },
                    },
                    message);
}

}  // namespace quorveen
