#include "screens/view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "element_search.h"
#include "played_states.h"
#include "screens/donation.h"
#include "screens/leaderboard.h"
#include "screens/main_screen.h"
#include "screens/theme.h"
#include "settings/sandbox.h"

namespace quorveen {
namespace {

using namespace std::chrono_literals;
using testing::as;
using testing::button_labelled;
using testing::Player;

enum class Screen { Main, Leaderboard, Donation };

// Which screen a tree is, told by what only that screen has.
Screen screen_of(const ui::Element& content) {
  const auto buttons = testing::all_of<ui::Button>(content);
  for (const ui::Button* button : buttons) {
    if (button->label == "关闭") {
      return Screen::Leaderboard;
    }
    if (button->label == "确定") {
      return Screen::Donation;
    }
  }
  return Screen::Main;
}

class ViewTest : public ::testing::Test {
 protected:
  Player player;
  int lookups = 0;
  ImageDirLookup image_dir = [this] {
    ++lookups;
    return std::optional<std::filesystem::path>{"/srv/pictures"};
  };

  void press(AppState& state, const ui::Element& content, const char* label) const {
    const std::optional<Message>& message = button_labelled(content, label).on_press;
    ASSERT_TRUE(message.has_value()) << label;
    update(state, *message);
  }
};

TEST_F(ViewTest, LeaderboardComesBeforeDonationBeforeTheMainScreen) {
  struct Case {
    bool leaderboard;
    bool donation;
    Screen screen;
  };
  for (const Case c : {Case{false, false, Screen::Main}, Case{false, true, Screen::Donation},
                       Case{true, false, Screen::Leaderboard}, Case{true, true, Screen::Leaderboard}}) {
    AppState state = player.fresh(GridSize::Size4x4);
    state.show_leaderboard = c.leaderboard;
    state.show_donation = c.donation;
    lookups = 0;
    const ui::Element content = view(state, image_dir).content;
    EXPECT_EQ(screen_of(content), c.screen) << c.leaderboard << c.donation;
    EXPECT_EQ(lookups, c.screen == Screen::Donation ? 1 : 0) << c.leaderboard << c.donation;
    if (c.screen == Screen::Main) {
      EXPECT_EQ(content, main_screen(state));
    }
  }
}

// Caption and palette come with every frame, whichever screen it shows; the
// caption is the version's alone, the palette the current theme's.
TEST_F(ViewTest, EveryFrameCarriesTheCaptionAndTheThemesPalette) {
  for (ThemeChoice theme : all_theme_choices) {
    AppState state = player.fresh(GridSize::Size4x4);
    state.version = "9.8.7";
    state.theme = theme;
    for (const auto& [leaderboard, donation] : {std::pair{false, false}, {false, true}, {true, false}}) {
      state.show_leaderboard = leaderboard;
      state.show_donation = donation;
      const Frame frame = view(state, image_dir);
      EXPECT_EQ(frame.title, "Quorveen   9.8.7   注意力训练工具");
      EXPECT_EQ(frame.palette, theme_palette(theme)) << theme_label(theme);
    }
  }
}

// Where a dialog lands on screen is pinned where the dialogs are drawn (the
// main screen window test); here, that the panel alone hangs from the top.
TEST_F(ViewTest, DialogsHangAtTheTopCentredBelowATwentyPixelMargin) {
  AppState state = player.fresh(GridSize::Size3x3);
  state.show_donation = true;
  const ui::Element donation = view(state, image_dir).content;
  state.show_leaderboard = true;
  const ui::Element leaderboard = view(state, image_dir).content;

  for (const auto& [content, panel] :
       {std::pair{donation, donation_dialog(std::filesystem::path{"/srv/pictures"})},
        std::pair{leaderboard, leaderboard_dialog(state.config, theme_palette(state.theme))}}) {
    const auto& placement = as<ui::Container>(content);
    EXPECT_EQ(placement.padding, ui::Padding{.top = 20});
    EXPECT_TRUE(placement.center_x);
    EXPECT_FALSE(placement.center_y);
    EXPECT_EQ(placement.width, std::nullopt);
    EXPECT_EQ(*placement.child, panel);
  }
}

TEST_F(ViewTest, TheDonationDialogAsksForTheImageDirectoryOnEveryBuild) {
  AppState state = player.fresh(GridSize::Size3x3);
  state.show_donation = true;
  for (int i = 0; i < 3; ++i) {
    view(state, image_dir);
  }
  EXPECT_EQ(lookups, 3);
}

// The dialogs only switch flags: a game started before them keeps its clock, so
// the time spent reading a dialog counts.
TEST_F(ViewTest, ClosingTheDialogsReturnsToTheRunningGame) {
  AppState state = player.fresh(GridSize::Size3x3);
  Player::press_in_order(state, 2);
  const std::optional<MonotonicInstant> started_at = state.started_at;
  const std::vector<std::uint8_t> grid = state.grid;

  press(state, view(state, image_dir).content, "捐助");
  // The main screen is gone while a dialog shows; both flags set is still a state
  // the leaderboard must win.
  update(state, ShowLeaderboard{});
  ASSERT_EQ(screen_of(view(state, image_dir).content), Screen::Leaderboard);
  player.world.advance(4s);
  press(state, view(state, image_dir).content, "关闭");
  ASSERT_EQ(screen_of(view(state, image_dir).content), Screen::Donation);
  player.world.advance(3s);
  press(state, view(state, image_dir).content, "确定");

  const ui::Element content = view(state, image_dir).content;
  ASSERT_EQ(screen_of(content), Screen::Main);
  EXPECT_EQ(state.started_at, started_at);
  EXPECT_EQ(state.grid, grid);
  EXPECT_EQ(status_text(state), " 请按顺序点击：3");

  Player::press_in_order(state, 9);
  ASSERT_TRUE(state.completed);
  EXPECT_EQ(status_text(state), "🎉 完成！用时：7.00 秒");
}

// The real lookup, on disk: the pictures come from image/ in the working
// directory, which every build of the dialog creates again if it went missing;
// when it cannot be built, the boxes stay empty and the user's file is left.
TEST_F(ViewTest, DonationPicturesComeFromTheDataDirectoriesBuiltAfreshEachTime) {
  struct Case {
    const char* what;
    bool file_where_image_belongs;
  };
  for (const Case c : {Case{"the directories can be built", false}, Case{"a file where image/ belongs", true}}) {
    testing::Sandbox sandbox;
    if (c.file_where_image_belongs) {
      testing::write_bytes(sandbox.work() / "image", "not a directory");
    }
    AppState state = player.fresh(GridSize::Size3x3);
    state.show_donation = true;

    for (int build = 0; build < 2; ++build) {
      const ui::Element content = view(state).content;
      EXPECT_NO_THROW(button_labelled(content, "确定")) << c.what;
      const auto images = testing::all_of<ui::Image>(content);
      if (c.file_where_image_belongs) {
        EXPECT_TRUE(images.empty()) << c.what;
        EXPECT_EQ(testing::read_bytes(sandbox.work() / "image"), "not a directory") << c.what;
        continue;
      }
      ASSERT_EQ(images.size(), 2U) << c.what;
      EXPECT_EQ(images[0]->file, sandbox.work() / "image" / "z.png");
      EXPECT_EQ(images[1]->file, sandbox.work() / "image" / "f.png");
      EXPECT_TRUE(std::filesystem::is_directory(sandbox.work() / "image")) << "build " << build;
      std::filesystem::remove(sandbox.work() / "image");
    }
  }
}

}  // namespace
}  // namespace quorveen
