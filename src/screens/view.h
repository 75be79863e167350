#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "game/app_state.h"
#include "ui/element.h"
#include "ui/palette.h"

namespace quorveen {

// Everything the window shows for one state: its caption, the palette it is
// painted with, and its content.
struct Frame {
  std::string title;
  ui::ThemePalette palette;
  ui::Element content;
};

// "Quorveen", three blanks, the version, three blanks, "注意力训练工具".
std::string window_title(const AppState& state);

// Where the donation pictures live, asked afresh every time the donation dialog is
// built; empty when the directory cannot be determined.
using ImageDirLookup = std::function<std::optional<std::filesystem::path>()>;

// The window for a state: the caption, the theme's palette, and as content the
// leaderboard when its flag is set, otherwise the donation dialog when its flag
// is set, otherwise the main screen.
Frame view(const AppState& state, const ImageDirLookup& image_dir);

// The same, finding the pictures in the data directories' image directory. Every
// build of the donation dialog builds the data directories again, creating (and
// reporting) any that went missing; when that fails the picture boxes stay empty.
Frame view(const AppState& state);

// A dialog panel at the top of the window, centred horizontally, 20 px below the top edge.
ui::Element place_dialog(ui::Element panel);

}  // namespace quorveen
