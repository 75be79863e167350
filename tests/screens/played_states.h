#pragma once

#include <chrono>
#include <cstdint>

#include "game/app_state.h"
#include "game/test_environment.h"
#include "game/update.h"

namespace quorveen::testing {

// Games brought into a state by playing them through update, so every state the
// screens are shown is one the program can really reach.
struct Player {
  FakeWorld world;

  AppState fresh(GridSize size, ThemeChoice theme = ThemeChoice::KanagawaDragon) const {
    UserConfig config;
    config.grid_size = size;
    config.theme = theme;
    return make_initial_state("1.0.2", config, world.environment());
  }

  static void press_in_order(AppState& state, unsigned last) {
    for (unsigned n = state.next_number; n <= last; ++n) {
      update(state, CellClicked{static_cast<std::uint8_t>(n)});
    }
  }

  // A game whose last press comes `took` after its first.
  AppState completed(GridSize size, std::chrono::nanoseconds took) {
    AppState state = fresh(size);
    press_in_order(state, cell_count(size) - 1U);
    world.advance(took);
    press_in_order(state, cell_count(size));
    return state;
  }

  // One right press, then four presses of an already cleared cell.
  AppState failed(GridSize size) const {
    AppState state = fresh(size);
    press_in_order(state, 1);
    for (int i = 0; i < 4; ++i) {
      update(state, CellClicked{1});
    }
    return state;
  }
};

}  // namespace quorveen::testing
