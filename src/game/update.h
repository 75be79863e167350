#pragma once

#include <cstdint>
#include <vector>

#include "game/app_state.h"
#include "game/message.h"
#include "game/task.h"

namespace quorveen {

// The only function that changes AppState. Does no I/O: slow work comes back as tasks.
Tasks update(AppState& state, const Message& message);

// What closing the window still owes the file: the snapshot, when the last
// attempt to save it failed. Reads the state only.
Tasks closing_tasks(const AppState& state);

// The work a run starts with once its first frame is up: the look for
// conflict copies beside the file.
Tasks starting_tasks(const AppState& state);

// A fresh game on the current grid size; dialogs, scores, theme and cue paths stay.
void new_game(AppState& state);

// 1..cell_count(size) in a uniformly random order (Fisher-Yates).
std::vector<std::uint8_t> shuffled_grid(GridSize size, const Environment& env);

}  // namespace quorveen
