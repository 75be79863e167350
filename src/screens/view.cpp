#include "screens/view.h"

#include <utility>

#include "screens/donation.h"
#include "screens/leaderboard.h"
#include "screens/main_screen.h"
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

}  // namespace

ui::Element place_dialog(ui::Element panel) {
  return ui::Column{
      .spacing = 20,
      .align = ui::Align::Center,
      .fill_width = true,
      .children = {ui::Space{.width = ui::Space::fill, .height = 0}, std::move(panel)},
  };
}

ui::Element view(const AppState& state, const ImageDirLookup& image_dir) {
  if (state.show_leaderboard) {
    return place_dialog(leaderboard_dialog(state.config));
  }
  if (state.show_donation) {
    return place_dialog(donation_dialog(image_dir()));
  }
  return main_screen(state);
}

ui::Element view(const AppState& state) { return view(state, data_image_dir); }

}  // namespace quorveen
