#include "game/update.h"

#include <algorithm>
#include <numeric>
#include <ostream>
#include <utility>

#include "common/overloaded.h"
#include "game/scores.h"
#include "game/task_outcome.h"

namespace quorveen {
namespace {

// The whole record as this run would have the file hold it, with what a save
// needs to merge it into the file should another writer have changed that.
Task snapshot_save(const AppState& state) {
  return SaveConfig{.snapshot = state.config,
                    .base = state.file_seal,
                    .unsaved = state.unsaved_games,
                    .folded_copies = state.folded_copies};
}

Tasks complete(AppState& state) {
  state.completed = true;
  const MonotonicInstant now = state.env.monotonic_now();
  state.elapsed = duration_from(now - *state.started_at);

  const Score score{.duration = state.elapsed, .time = state.env.wall_now()};
  add_score(state.config, state.grid_size, score);
  games_of(state.unsaved_games, state.grid_size).push_back(score);
  return {snapshot_save(state), PlayCue{state.success_sound}};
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
    return {snapshot_save(state), std::move(save)};
  }
  return {std::move(save)};
}

Tasks on_grid_size_selected(AppState& state, GridSizeSelected selected) {
  state.grid_size = selected.size;
  state.config.grid_size = selected.size;
  new_game(state);
  return setting_save(state, SaveGridSize{selected.size});
}

Tasks on_theme_selected(AppState& state, ThemeSelected selected) {
  state.theme = selected.theme;
  state.config.theme = selected.theme;
  return setting_save(state, SaveTheme{selected.theme});
}

Tasks on_theme_saved(const AppState& state, const ThemeSaved& saved) {
  // A successful save prints nothing, and a null stream drops the failure text.
  if (saved.failure && state.env.diagnostics != nullptr) {
    *state.env.diagnostics << save_failure_line(*saved.failure) << '\n' << std::flush;
  }
  return {};
}

// What the file now holds becomes the record, with the games this run made
// since that save began; a setting the player chose meanwhile is newer than
// the file's. The cues and the window follow at once. The running game keeps
// its grid: the file's size is the one the next start opens with.
void take_in(AppState& state, const ScoresSaved& saved) {
  UserConfig record = *saved.merged;
  add_missing_games(record, state.unsaved_games);
  if (state.config.grid_size != saved.sent_size) {
    record.grid_size = state.config.grid_size;
  }
  if (state.config.theme != saved.sent_theme) {
    record.theme = state.config.theme;
  }
  state.config = std::move(record);
  state.theme = state.config.theme;
  state.right_sound = state.config.right_sound_file;
  state.wrong_sound = state.config.wrong_sound_file;
  state.failed_sound = state.config.failed_sound_file;
  state.success_sound = state.config.success_sound_file;
}

Tasks on_scores_saved(AppState& state, const ScoresSaved& saved) {
  if (!saved.saved) {
    state.scores_unsaved = true;
    return {};
  }
  remove_games(state.unsaved_games, saved.written);
  std::erase_if(state.folded_copies, [&](const std::filesystem::path& copy) {
    return std::ranges::find(saved.folded, copy) != saved.folded.end();
  });
  // Copies folded in after this save began are still owed to the file.
  state.scores_unsaved = !state.folded_copies.empty();
  if (saved.seal) {
    state.file_seal = saved.seal;
  }
  if (saved.merged) {
    take_in(state, saved);
  }
  return {};
}

// A copy's games join the history as games the file lacks: the next save of
// any kind writes them, and then renames the copies.
Tasks on_conflict_copies_found(AppState& state, const ConflictCopiesFound& found) {
  if (found.copies.empty()) {
    return {};
  }
  const ScoreLists added = add_missing_games(state.config, found.games);
  for (const GridSize size : all_grid_sizes) {
    auto& unsaved = games_of(state.unsaved_games, size);
    unsaved.insert(unsaved.end(), games_of(added, size).begin(), games_of(added, size).end());
  }
  state.folded_copies.insert(state.folded_copies.end(), found.copies.begin(), found.copies.end());
  state.scores_unsaved = true;
  return {};
}

}  // namespace

Tasks starting_tasks(const AppState&) { return {FindConflictCopies{}}; }

std::vector<std::uint8_t> shuffled_grid(GridSize size, const Environment& env) {
  std::vector<std::uint8_t> grid(cell_count(size));
  std::iota(grid.begin(), grid.end(), std::uint8_t{1});
  // For 9 cells the first pass has i = 9 and swaps index 8 with one of 0..8, possibly itself; the
  // last has i = 2. Lower indices stay open for later passes, while a place already passed is not
  // touched again.
  for (std::size_t i = grid.size(); i >= 2; --i) {
    std::swap(grid[i - 1], grid[env.uniform_below(i)]);
  }
  return grid;
}

Tasks closing_tasks(const AppState& state) {
  if (state.scores_unsaved) {
    return {snapshot_save(state)};
  }
  return {};
}

void new_game(AppState& state) {
  // The main screen reads side * side cells from this vector, so grid and grid_size have to change
  // together.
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
                        [&](const ScoresSaved& m) { return on_scores_saved(state, m); },
                        [&](ShowDonation) {
                          state.show_donation = true;
                          return Tasks{};
                        },
                        [&](CloseDonation) {
                          state.show_donation = false;
                          return Tasks{};
                        },
                        [&](const ConflictCopiesFound& m) { return on_conflict_copies_found(state, m); },
                    },
                    message);
}

}  // namespace quorveen
