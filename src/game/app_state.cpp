/*
 * Builds the state a run starts from and checks the rules that a state must keep. The
 * configuration supplies the grid size, sounds and theme, which are copied out before it is itself
 * stored in the state.
 */
#include "game/app_state.h"

#include <algorithm>
#include <utility>

#include "game/update.h"

namespace quorveen {

AppState make_initial_state(std::string version, UserConfig config, Environment env) {
  AppState state;
  state.version = std::move(version);
  // Must come before `env` is moved into the state, since the shuffle uses it.
  state.grid = shuffled_grid(config.grid_size, env);
  state.right_sound = config.right_sound_file;
  state.wrong_sound = config.wrong_sound_file;
  state.failed_sound = config.failed_sound_file;
  state.success_sound = config.success_sound_file;
  state.grid_size = config.grid_size;
  state.theme = config.theme;
  state.config = std::move(config);
  state.env = std::move(env);
  return state;
}

// Returns the text of the first broken rule, or an empty string when all hold.
std::string check_invariants(const AppState& state) {
  const unsigned cells = cell_count(state.grid_size);
  if (state.grid.size() != cells) {
    return "grid does not hold N*N entries";
  }
  // Sorting a copy exposes duplicates and gaps: 1, 2, 2, 4 fails at index 2, where 3 is due.
  std::vector<std::uint8_t> sorted = state.grid;
  std::ranges::sort(sorted);
  for (unsigned i = 0; i < cells; ++i) {
    if (sorted[i] != i + 1) {
      return "grid is not a permutation of 1..N*N";
    }
  }
  if (state.completed && state.failed) {
    return "completed and failed are both set";
  }
  if (state.next_number < 1 || state.next_number > cells + 1) {
    return "next_number out of 1..N*N+1";
  }
  if ((state.next_number == cells + 1) != state.completed) {
    return "next_number is N*N+1 exactly when completed";
  }
  if (state.errors > 4 || ((state.errors == 4) != state.failed)) {
    return "errors is 4 exactly when failed, never more";
  }
  if (state.started && !state.started_at) {
    return "started without started_at";
  }
  return {};
}

}  // namespace quorveen
