/*
 * Checks the tree that leaderboard_dialog builds from a UserConfig: a container around a column
 * whose second child is the table, with one column for each grid size. The tests fill the score
 * lists by hand, build the dialog with a fixed theme and reach its parts through content_of,
 * table_of and entry_rows. Each dialog is kept in a local variable because content_of and table_of
 * return references into it.
 */
#include "screens/leaderboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "element_search.h"
#include "screens/theme.h"

namespace quorveen {
namespace {

using testing::as;
using testing::button_labelled;
using testing::text_contents;

// Leaves time value-initialised, so all entries made here share one moment. A test that depends on
// the order of play has to set the time itself.
Score score_of(std::uint64_t secs, std::uint32_t nanos) { return {.duration = {secs, nanos}, .time = {}}; }

// Fixes the theme, since the tests here check no theme colours. The qualified call names the
// two-argument function from the header, not this one.
ui::Element leaderboard_dialog(const UserConfig& config) {
  return quorveen::leaderboard_dialog(config, theme_palette(ThemeChoice::KanagawaDragon));
}

const ui::Column& content_of(const ui::Element& dialog) { return as<ui::Column>(*as<ui::Container>(dialog).child); }

const ui::Row& table_of(const ui::Element& dialog) { return as<ui::Row>(content_of(dialog).children.at(1)); }

// Rank and time of every entry row under a size column's heading.
std::vector<std::pair<std::string, std::string>> entry_rows(const ui::Column& column) {
  std::vector<std::pair<std::string, std::string>> rows;
  // Starts at 1 to pass over the heading. Children that are not rows, such as the 暂无成绩 text or the
  // chart, are skipped, so a column without scores gives an empty result instead of a throw.
  for (std::size_t i = 1; i < column.children.size(); ++i) {
    if (const auto* row = std::get_if<ui::Row>(&column.children[i])) {
      rows.emplace_back(as<ui::Text>(row->children.at(0)).content, as<ui::Text>(row->children.at(1)).content);
    }
  }
  return rows;
}

TEST(Leaderboard, EmptyListsShowTheirHeadingOverNoScores) {
  const ui::Element dialog = leaderboard_dialog(UserConfig{});
  const ui::Row& table = table_of(dialog);
  EXPECT_EQ(table.spacing, 15);
  EXPECT_EQ(table.align, ui::Align::Start);
  ASSERT_EQ(table.children.size(), 4U);
  const char* headings[] = {"3×3", "4×4", "5×5", "6×6"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& column = as<ui::Column>(table.children[i]);
    EXPECT_EQ(column.width, 100);
    EXPECT_EQ(column.spacing, 8);
    EXPECT_EQ(column.align, ui::Align::Start);
    // Heading and placeholder only: a size without scores has no chart either.
    ASSERT_EQ(column.children.size(), 2U);
    EXPECT_EQ(as<ui::Text>(column.children[0]), (ui::Text{.content = headings[i], .size = 18}));
    EXPECT_EQ(as<ui::Text>(column.children[1]), (ui::Text{.content = "暂无成绩", .size = 16}));
  }
}

TEST(Leaderboard, EntryRowsShowUpToThreePlacesAllWithTheGoldMedal) {
  using Rows = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::vector<Score> scores;
    Rows rows;
  };
  // Times are rounded to two decimals: 123.456 s becomes 123.46s, while 9.504999999 s is still
  // below the half and becomes 9.50s. Of five entries the first three get a row.
  const Case cases[] = {
      {"one entry", {score_of(7, 250'000'000)}, {{"1 🥇", "7.25s"}}},
      {"zero", {score_of(0, 0)}, {{"1 🥇", "0.00s"}}},
      {"just below a half", {score_of(9, 504'999'999)}, {{"1 🥇", "9.50s"}}},
      {"five entries",
       {score_of(3, 0), score_of(4, 10'000'000), score_of(5, 0), score_of(6, 0), score_of(7, 0)},
       {{"1 🥇", "3.00s"}, {"2 🥇", "4.01s"}, {"3 🥇", "5.00s"}}},
      {"three digits", {score_of(123, 456'000'000)}, {{"1 🥇", "123.46s"}}},
  };
  for (const Case& c : cases) {
    // Each size's list must land in its own column and nowhere else.
    for (std::size_t target = 0; target < all_grid_sizes.size(); ++target) {
      // A fresh config for each target keeps the other lists empty, so their columns must yield no
      // rows. The comparison of i with target relies on the columns following the order of
      // all_grid_sizes.
      UserConfig config;
      scores_for(config, all_grid_sizes[target]) = c.scores;
      const ui::Element dialog = leaderboard_dialog(config);
      const ui::Row& table = table_of(dialog);
      for (std::size_t i = 0; i < 4; ++i) {
        const auto& column = as<ui::Column>(table.children.at(i));
        EXPECT_EQ(entry_rows(column), i == target ? c.rows : Rows{}) << c.name << ", list " << target;
      }
      const auto& column = as<ui::Column>(table.children.at(target));
      // One heading, the rows and one chart: the case with five entries gives 1 + 3 + 1 = 5
      // children.
      ASSERT_EQ(column.children.size(), 1 + c.rows.size() + 1) << c.name << ": no \"暂无成绩\" beside entries";
      EXPECT_TRUE(std::holds_alternative<ui::Sparkline>(column.children.back())) << c.name << ": the chart comes last";
      for (std::size_t k = 1; k <= c.rows.size(); ++k) {
        const auto& row = as<ui::Row>(column.children[k]);
        EXPECT_EQ(row.spacing, 4);
        EXPECT_EQ(as<ui::Text>(row.children.at(0)).width, 35);
        EXPECT_EQ(as<ui::Text>(row.children.at(1)).width, 70);
        EXPECT_EQ(as<ui::Text>(row.children.at(0)).size, 16);
        EXPECT_EQ(as<ui::Text>(row.children.at(1)).size, 16);
      }
    }
  }
}

TEST(Leaderboard, ShowsTheListsInStoredOrderWithoutSortingThem) {
  UserConfig config;
  // The fastest time, 1 s, stands fourth on purpose. A dialog that sorted would show it first;
  // this one must leave it out, because only the first three stored entries get rows.
  config.scores_4x4 = {score_of(9, 0), score_of(2, 0), score_of(5, 0), score_of(1, 0)};
  const ui::Element dialog = leaderboard_dialog(config);
  EXPECT_EQ(entry_rows(as<ui::Column>(table_of(dialog).children.at(1))),
            (std::vector<std::pair<std::string, std::string>>{
                {"1 🥇", "9.00s"}, {"2 🥇", "2.00s"}, {"3 🥇", "5.00s"}}));
}

TEST(Leaderboard, PanelHoldsTitleTableAddressesAndTheCloseButton) {
  const ui::Element dialog = leaderboard_dialog(UserConfig{});
  const auto& panel = as<ui::Container>(dialog);
  EXPECT_EQ(panel.padding, ui::Padding::all(30));
  EXPECT_EQ(panel.width, 820);

  const ui::Column& content = content_of(dialog);
  EXPECT_EQ(content.spacing, 20);
  EXPECT_EQ(content.align, ui::Align::Center);
  ASSERT_EQ(content.children.size(), 5U);
  EXPECT_EQ(as<ui::Text>(content.children[0]), (ui::Text{.content = "🏆 前三名排行榜", .size = 24}));
  // The addresses given when configuring the build, as the build passed them to this test.
  EXPECT_EQ(as<ui::Text>(content.children[2]), (ui::Text{.content = "邮箱：" QUORVEEN_TEST_CONTACT_EMAIL}));
  // The macro has to expand to a string literal, since it is joined to the label by literal
  // concatenation at compile time.
  EXPECT_EQ(as<ui::Text>(content.children[3]), (ui::Text{.content = "软件更新：" QUORVEEN_TEST_UPDATE_URL}));

  const ui::Button& close = as<ui::Button>(content.children[4]);
  EXPECT_EQ(&close, &button_labelled(dialog, "关闭"));
  EXPECT_EQ(close.padding, ui::Padding::all(10));
  EXPECT_EQ(close.width, 60);
  EXPECT_FALSE(close.height.has_value());
  EXPECT_EQ(close.label_size, 16);
  EXPECT_EQ(close.look, ui::ButtonLook::Primary);
  EXPECT_EQ(close.on_press, Message{CloseLeaderboard{}});
  EXPECT_EQ(testing::all_of<ui::Button>(dialog).size(), 1U) << "nothing else reacts to the pointer";
}

}  // namespace
}  // namespace quorveen
