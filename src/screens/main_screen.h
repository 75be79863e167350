#pragma once

#include <string>

#include "game/app_state.h"
#include "ui/element.h"

namespace quorveen {

// The status line above the grid: failure, completion time, or the next number to press.
std::string status_text(const AppState& state);

// Edge of a grid cell in logical pixels: 65 for the two small grids, 55 for the large ones.
int cell_edge(GridSize size);

// The main screen's column (status, restart, grid, the two choice rows, dialog buttons),
// centred in the window.
ui::Element main_screen(const AppState& state);

}  // namespace quorveen
