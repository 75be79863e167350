#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "game/app_state.h"
#include "ui/element.h"

namespace quorveen {

// Where the donation pictures live, asked afresh every time the donation dialog is
// built; empty when the directory cannot be determined.
using ImageDirLookup = std::function<std::optional<std::filesystem::path>()>;

// The window's whole content: the leaderboard when its flag is set, otherwise the
// donation dialog when its flag is set, otherwise the main screen.
ui::Element view(const AppState& state, const ImageDirLookup& image_dir);

// The same, finding the pictures in the data directories' image directory. Every
// build of the donation dialog builds the data directories again, creating (and
// reporting) any that went missing; when that fails the picture boxes stay empty.
ui::Element view(const AppState& state);

// A dialog panel at the top of the window, centred horizontally, 20 px below the top edge.
ui::Element place_dialog(ui::Element panel);

}  // namespace quorveen
