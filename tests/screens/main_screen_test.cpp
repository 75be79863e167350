/*
 * Checks the element tree main_screen builds for fresh, running, completed and failed games, plus
 * the text and edge helpers behind it. Games are played into their state by Player, turned into a
 * tree, and read back through helpers that descend from the root by fixed child positions: status,
 * restart button, grid, size row, theme row, dialog row. Moving a child therefore means changing
 * these indices too. The helpers return references or pointers into the tree, so each test keeps
 * its screen in a named variable while reading it.
 */
#include "screens/main_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "element_search.h"
#include "played_states.h"
#include "screens/seconds_text.h"

namespace quorveen {
namespace {

using namespace std::chrono_literals;
using testing::as;
using testing::button_labelled;
using testing::Player;

// The centring checks sit here, so every test that reaches the column repeats them. They are
// EXPECTs, so a failure is recorded and the caller still gets its column.
const ui::Column& main_column(const ui::Element& screen) {
  const auto& centred = as<ui::Container>(screen);
  EXPECT_TRUE(centred.center_x);
  EXPECT_TRUE(centred.center_y);
  return as<ui::Column>(*centred.child);
}

// Goes through at(), so a column with too few children throws instead of being read out of bounds.
const ui::Column& grid_of(const ui::Element& screen) { return as<ui::Column>(main_column(screen).children.at(2)); }

// Flattens the grid row by row, left to right. The pointers refer to buttons inside the given tree
// and dangle once it is destroyed.
std::vector<const ui::Button*> cells_of(const ui::Element& screen) {
  std::vector<const ui::Button*> cells;
  for (const ui::Element& row : grid_of(screen).children) {
    for (const ui::Element& cell : as<ui::Row>(row).children) {
      cells.push_back(&as<ui::Button>(cell));
    }
  }
  return cells;
}

TEST(SecondsText, TwoDecimalsRoundedToNearestFromTheDouble) {
  struct Case {
    Duration duration;
    std::string text;
  };
  // The rows sit around rounding edges: 59.999999999 s carries into 60.00, and 0.004999999 s stays
  // at 0.00. In the last row the seconds are 2^64 - 1, which a double's 53 significant bits cannot
  // hold; the nearest double is 2^64, so the text ends in 616, not 615.
  const Case cases[] = {
      {{0, 0}, "0.00"},
      {{9, 504'999'999}, "9.50"},  // the double is below 9.505, so it rounds down
      {{9, 505'000'001}, "9.51"},
      {{12, 345'600'000}, "12.35"},
      {{7, 250'000'000}, "7.25"},
      {{0, 4'999'999}, "0.00"},
      {{59, 999'999'999}, "60.00"},
      {{1234567, 0}, "1234567.00"},                                             // no thousands separators
      {{18'446'744'073'709'551'615U, 999'999'999}, "18446744073709551616.00"},  // the longest there is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seconds_text(c.duration), c.text) << c.duration.secs << " s " << c.duration.nanos << " ns";
  }
}

class MainScreenTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so a clock advanced in one test does not carry
  // over to another. Within one test, all games share this player's world.
  Player player;
};

TEST_F(MainScreenTest, StatusLineFollowsTheGame) {
  AppState fresh = player.fresh(GridSize::Size3x3);
  AppState two_right = player.fresh(GridSize::Size3x3);
  // Presses 1 and 2, which leaves 3 as the number the status line must ask for.
  Player::press_in_order(two_right, 2);
  struct Case {
    const char* name;
    AppState state;
    std::string status;
  };
  const Case cases[] = {
      {"fresh", fresh, " 请按顺序点击：1"},
      {"two right", two_right, " 请按顺序点击：3"},
      {"completed", player.completed(GridSize::Size4x4, 9s + 504'999'999ns), "🎉 完成！用时：9.50 秒"},
      {"completed at once", player.completed(GridSize::Size3x3, 0ns), "🎉 完成！用时：0.00 秒"},
      {"failed", player.failed(GridSize::Size5x5), "❌ 失败：错误次数过多，请重新开始"},
  };
  for (const Case& c : cases) {
    // The text is checked twice: as the function returns it, and as the first child of the column
    // drawn from the same state.
    EXPECT_EQ(status_text(c.state), c.status) << c.name;
    const ui::Element screen = main_screen(c.state);
    const auto& line = as<ui::Text>(main_column(screen).children.at(0));
    EXPECT_EQ(line.content, c.status) << c.name;
    EXPECT_EQ(line.size, 20) << c.name;
  }
}

TEST_F(MainScreenTest, CellsTakeTheirLookAndPressabilityFromTheGame) {
  AppState running = player.fresh(GridSize::Size3x3);
  Player::press_in_order(running, 2);
  const AppState completed = player.completed(GridSize::Size4x4, 3s);
  const AppState failed = player.failed(GridSize::Size6x6);

  const ui::Element running_screen = main_screen(running);
  for (const ui::Button* cell : cells_of(running_screen)) {
    // The grid's order does not matter here, because each cell's number is read from its label.
    // With 1 and 2 pressed, n < 3 picks out the cleared cells.
    const int n = std::stoi(cell->label);
    EXPECT_EQ(cell->look, n < 3 ? ui::ButtonLook::Success : ui::ButtonLook::Primary) << n;
    // Cleared cells stay pressable: pressing one again is a wrong press.
    EXPECT_EQ(cell->on_press, Message{CellClicked{static_cast<std::uint8_t>(n)}}) << n;
  }
  struct Ended {
    const char* name;
    // A reference, so the states must be locals that outlive the loop.
    const AppState& state;
    ui::ButtonLook look;
  };
  for (const Ended& e :
       {Ended{"completed", completed, ui::ButtonLook::Success}, Ended{"failed", failed, ui::ButtonLook::Secondary}}) {
    const ui::Element screen = main_screen(e.state);
    const auto cells = cells_of(screen);
    // Without this count, an empty grid would pass the loop below unchecked. In the failed game,
    // cell 1 was pressed rightly before the wrong presses, yet it must look Secondary like the
    // rest.
    EXPECT_EQ(cells.size(), e.state.grid.size()) << e.name;
    for (const ui::Button* cell : cells) {
      EXPECT_EQ(cell->look, e.look) << e.name << " " << cell->label;
      EXPECT_FALSE(cell->on_press.has_value()) << e.name << " " << cell->label;
    }
  }
}

// The squares these cells make on screen are pinned where they are drawn
// (the main screen window test); here, what each cell is.
TEST_F(MainScreenTest, GridShowsTheNumbersRowByRowInCellsOfTheSizesEdge) {
  struct Case {
    GridSize size;
    int edge;
  };
  for (const Case c : {Case{GridSize::Size3x3, 65}, Case{GridSize::Size4x4, 65}, Case{GridSize::Size5x5, 55},
                       Case{GridSize::Size6x6, 55}}) {
    const AppState state = player.fresh(c.size);
    const std::size_t n = side(c.size);
    EXPECT_EQ(cell_edge(c.size), c.edge);

    const ui::Element screen = main_screen(state);
    const ui::Column& grid = grid_of(screen);
    EXPECT_EQ(grid.padding, ui::Padding{});
    EXPECT_EQ(grid.align, ui::Align::Center);
    EXPECT_TRUE(grid.arrow_key_grid) << "the arrow keys move across the grid as it is laid out";
    EXPECT_FALSE(main_column(screen).arrow_key_grid);
    // An ASSERT, because the loops below index children without bounds checks.
    ASSERT_EQ(grid.children.size(), n);
    for (std::size_t r = 0; r < n; ++r) {
      const auto& row = as<ui::Row>(grid.children[r]);
      EXPECT_EQ(row.padding, ui::Padding{});
      ASSERT_EQ(row.children.size(), n);
      for (std::size_t col = 0; col < n; ++col) {
        const auto& cell = as<ui::Button>(row.children[col]);
        // The state holds the grid as one flat list, row after row: in a 4 x 4 game, row 2 and
        // column 1 show entry 2 * 4 + 1 = 9.
        EXPECT_EQ(cell.label, std::to_string(state.grid[r * n + col]));
        EXPECT_EQ(cell.label_size, 22);
        EXPECT_EQ(cell.padding, (ui::Padding{5, 10, 5, 10}));
        EXPECT_EQ(cell.width, c.edge);
        EXPECT_EQ(cell.height, c.edge);
      }
    }
  }
}

TEST_F(MainScreenTest, ChoiceListsOfferEveryEntryInOrderAndSelectTheCurrentOne) {
  for (GridSize size : all_grid_sizes) {
    for (ThemeChoice theme : all_theme_choices) {
      const ui::Element screen = main_screen(player.fresh(size, theme));
      const ui::Column& column = main_column(screen);
      const auto& size_row = as<ui::Row>(column.children.at(3));
      const auto& theme_row = as<ui::Row>(column.children.at(4));
      for (const ui::Row* row : {&size_row, &theme_row}) {
        EXPECT_EQ(row->spacing, 10);
        EXPECT_EQ(row->align, ui::Align::Center);
        EXPECT_EQ(as<ui::PickList>(row->children.at(1)).padding, (ui::Padding{5, 10, 5, 10}));
      }
      EXPECT_EQ(as<ui::Text>(size_row.children.at(0)).content, "难度:");
      EXPECT_EQ(as<ui::Text>(theme_row.children.at(0)).content, "皮肤:");

      const auto& sizes = as<ui::PickList>(size_row.children.at(1));
      EXPECT_EQ(sizes.entries, (std::vector<std::string>{"3 x 3", "4 x 4", "5 x 5", "6 x 6"}));
      // Entries and messages are parallel lists: picking entry k sends message k, so both must
      // change together.
      EXPECT_EQ(sizes.on_select,
                (std::vector<Message>{GridSizeSelected{GridSize::Size3x3}, GridSizeSelected{GridSize::Size4x4},
                                      GridSizeSelected{GridSize::Size5x5}, GridSizeSelected{GridSize::Size6x6}}));
      // The enum's numeric value doubles as the list index, so the enumerators must be numbered
      // from 0 in the order of the entries. The themes below depend on the same rule.
      EXPECT_EQ(sizes.selected, static_cast<std::size_t>(size));

      const auto& themes = as<ui::PickList>(theme_row.children.at(1));
      EXPECT_EQ(themes.entries,
                (std::vector<std::string>{"浅色主题", "深色主题", "CatppuccinMocha 主题", "Ferra 主题"}));
      EXPECT_EQ(themes.on_select,
                (std::vector<Message>{ThemeSelected{ThemeChoice::Light}, ThemeSelected{ThemeChoice::KanagawaDragon},
                                      ThemeSelected{ThemeChoice::CatppuccinMocha}, ThemeSelected{ThemeChoice::Ferra}}));
      EXPECT_EQ(themes.selected, static_cast<std::size_t>(theme));
    }
  }
}

TEST_F(MainScreenTest, ColumnOrderAndTheButtonsThatAlwaysWork) {
  AppState running = player.fresh(GridSize::Size5x5);
  Player::press_in_order(running, 4);
  const AppState states[] = {player.fresh(GridSize::Size3x3), running, player.completed(GridSize::Size3x3, 2s),
                             player.failed(GridSize::Size4x4)};
  for (const AppState& state : states) {
    const ui::Element screen = main_screen(state);
    const ui::Column& column = main_column(screen);
    EXPECT_EQ(column.spacing, 15);
    EXPECT_EQ(column.padding, ui::Padding{});
    EXPECT_EQ(column.align, ui::Align::Center);
    ASSERT_EQ(column.children.size(), 6U);
    // Compares addresses, not contents: the button found by its label must be the very element at
    // this position, not an equal one elsewhere in the tree.
    EXPECT_EQ(&as<ui::Button>(column.children[1]), &button_labelled(screen, "重新开始"));

    const auto& dialogs = as<ui::Row>(column.children[5]);
    EXPECT_EQ(dialogs.spacing, 40);
    EXPECT_EQ(dialogs.align, ui::Align::Center);
    EXPECT_EQ(&as<ui::Button>(dialogs.children.at(0)), &button_labelled(screen, "排行榜"));
    EXPECT_EQ(&as<ui::Button>(dialogs.children.at(1)), &button_labelled(screen, "捐助"));

    struct Expected {
      const char* label;
      Message message;
    };
    for (const Expected& e :
         {Expected{"重新开始", Restart{}}, Expected{"排行榜", ShowLeaderboard{}}, Expected{"捐助", ShowDonation{}}}) {
      const ui::Button& button = button_labelled(screen, e.label);
      // Holds for ended games as well, where the grid's cells have lost their message.
      EXPECT_EQ(button.on_press, e.message) << e.label;
      EXPECT_EQ(button.look, ui::ButtonLook::Primary) << e.label;
      EXPECT_EQ(button.padding, ui::Padding::all(8)) << e.label;
      EXPECT_EQ(button.label_size, 16) << e.label;
      // Unlike the grid's cells, these buttons have no fixed width.
      EXPECT_FALSE(button.width.has_value()) << e.label;
    }
  }
}

}  // namespace
}  // namespace quorveen
