#include "screens/view.h"

#include <utility>

#include "screens/donation.h"
#include "screens/leaderboard.h"
#include "screens/main_screen.h"
#include "screens/theme.h"
#include "settings/data_paths.h"

namespace quorveen {
namespace {

// Silent on failure: the dialog is rebuilt after every message, so a line each
// time would flood standard error, and the empty boxes are the whole consequence.
std::optional<std::filesystem::path> data_image_dir() {
  auto paths = build_data_paths();
  if (!paths) {
    return std::nullopt;
  }
  return std::move(paths->image_dir);
}

ui::Element content(const AppState& state, const ImageDirLookup& image_dir) {
  if (state.show_leaderboard) {
    return place_dialog(leaderboard_dialog(state.config, theme_palette(state.theme)));
  }
  if (state.show_donation) {
    return place_dialog(donation_dialog(image_dir()));
  }
  return main_screen(state);
}

}  // namespace

ui::Element place_dialog(ui::Element panel) {
  return ui::Container{.padding = {.top = 20}, .center_x = true, .child = std::move(panel)};
}

std::string window_title(const AppState& state) { return "Quorveen   " + state.version + "   注意力训练工具"; }

Frame view(const AppState& state, const ImageDirLookup& image_dir) {
  return {.title = window_title(state), .palette = theme_palette(state.theme), .content = content(state, image_dir)};
}

Frame view(const AppState& state) { return view(state, data_image_dir); }

}  // namespace quorveen
