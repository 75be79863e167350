#include "screens/view.h"

#include <utility>

#include "screens/donation.h"
#include "screens/leaderboard.h"
#include "screens/main_screen.h"

namespace quorveen {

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

}  // namespace quorveen
