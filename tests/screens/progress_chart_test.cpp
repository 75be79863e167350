#include "screens/progress_chart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "element_search.h"
#include "game/scores.h"
#include "screens/leaderboard.h"
#include "screens/theme.h"
#include "settings/sandbox.h"

namespace quorveen {
namespace {

using namespace std::chrono_literals;
using testing::as;

// A game of `secs` seconds (plus `millis`) completed `at` seconds after the epoch.
Score played(std::uint64_t secs, std::chrono::seconds at, std::uint32_t millis = 0) {
  return {.duration = {secs, millis * 1'000'000U}, .time = WallTime{at}};
}

// The lists are held in ranking order, as the game keeps them.
std::vector<Score> ranked(std::vector<Score> scores) {
  UserConfig config;
  config.scores_3x3 = std::move(scores);
  rank_scores(config);
  return config.scores_3x3;
}

ui::Sparkline chart_of(const std::vector<Score>& scores, ThemeChoice theme = ThemeChoice::KanagawaDragon) {
  std::optional<ui::Sparkline> chart = progress_chart("3×3", scores, theme_palette(theme));
  if (!chart) {
    throw std::logic_error("no chart");
  }
  return *chart;
}

std::vector<double> first_values(const ui::Sparkline& chart) {
  std::vector<double> values;
  for (const ui::SparkColumn& column : chart.columns) {
    values.push_back(column.first.value);
  }
  return values;
}

// Every test here reads dates in a zone of its own choosing, eight hours east of
// UTC, so a date taken in UTC instead of local time shows.
class ProgressChart : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_tz_ = testing::environment_variable("TZ");
    testing::set_environment_variable("TZ", "CST-8");
    tzset();
  }
  void TearDown() override {
    testing::set_environment_variable("TZ", saved_tz_);
    tzset();
  }

 private:
  std::optional<std::string> saved_tz_{};
};

TEST_F(ProgressChart, PlotsTheGamesInTheOrderTheyWerePlayedNotInRankingOrder) {
  // Played 5 s, then 9 s, then 3 s; held fastest first.
  const auto scores = ranked({played(5, 100s), played(9, 200s), played(3, 300s)});
  ASSERT_EQ(scores.front().duration.secs, 3U);
  const ui::Sparkline chart = chart_of(scores);

  EXPECT_EQ(first_values(chart), (std::vector<double>{5, 9, 3}));
  ASSERT_EQ(chart.columns.size(), 3U);
  // A short history spreads over the whole width inside the padding.
  EXPECT_EQ(chart.columns.front().x, chart.padding.left);
  EXPECT_EQ(chart.columns.back().x, chart.width - chart.padding.right - 1);
  EXPECT_LT(chart.columns[0].x, chart.columns[1].x);
  EXPECT_LT(chart.columns[1].x, chart.columns[2].x);
  for (const ui::SparkColumn& column : chart.columns) {
    EXPECT_EQ(column.first, column.second) << "a column of one game holds it twice";
  }
  EXPECT_TRUE(chart.smaller_on_top);
  EXPECT_EQ(chart.width, 100);
  EXPECT_EQ(chart.height, 44);

  // The tooltip numbers the games in play order and dates them in local time:
  // 1970-01-01 00:01:40 UTC is already eight in the morning in this zone.
  EXPECT_EQ(chart.columns[0].first.tip, "第 1 局：5.00 秒，1970-01-01");
  EXPECT_EQ(chart.columns[2].first.tip, "第 3 局：3.00 秒，1970-01-01");
  EXPECT_EQ(chart.latest, (ui::SparkPoint{3, "第 3 局：3.00 秒，1970-01-01"}));
}

TEST_F(ProgressChart, TooltipDatesFollowTheLocalZone) {
  // 2026-12-16 20:00 UTC is the 17th in a zone eight hours east.
  const auto evening_utc = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 20h;
  const Score score{.duration = {7, 250'000'000}, .time = evening_utc};
  EXPECT_EQ(local_date(score.time), "2026-12-17");
  EXPECT_EQ(chart_of({score}).latest.tip, "第 1 局：7.25 秒，2026-12-17");
}

TEST_F(ProgressChart, TheSecondLineFollowsTheRunningBest) {
  const auto scores = ranked({played(8, 1s), played(6, 2s), played(7, 3s), played(4, 4s), played(5, 5s)});
  const ui::Sparkline chart = chart_of(scores);
  std::vector<double> best;
  for (const ui::SparkColumn& column : chart.columns) {
    best.push_back(column.best);
  }
  EXPECT_EQ(first_values(chart), (std::vector<double>{8, 6, 7, 4, 5}));
  EXPECT_EQ(best, (std::vector<double>{8, 6, 6, 4, 4}));
  EXPECT_EQ(chart.latest.value, 5);
}

TEST_F(ProgressChart, OneGameIsASingleColumnInTheMiddle) {
  const ui::Sparkline chart = chart_of({played(7, 10s, 250)});
  ASSERT_EQ(chart.columns.size(), 1U);
  const ui::SparkColumn& column = chart.columns.front();
  EXPECT_EQ(column.first, column.second);
  EXPECT_EQ(column.first.value, 7.25);
  EXPECT_EQ(column.best, 7.25);
  EXPECT_EQ(chart.latest, column.first);
  const int middle = (chart.padding.left + chart.width - chart.padding.right) / 2;
  EXPECT_NEAR(column.x, middle, 1);
}

TEST_F(ProgressChart, NoScoresNoChart) {
  EXPECT_FALSE(progress_chart("3×3", {}, theme_palette(ThemeChoice::Light)).has_value());
}

// Ten thousand games of 10 s with one slow and one fast game among them: each
// pixel column keeps its extremes, so neither spike is averaged away, and the
// chart never holds more columns than it has pixels.
TEST_F(ProgressChart, ALongHistoryIsReducedToOneExtremePairPerPixelColumn) {
  std::vector<Score> scores;
  for (int i = 0; i < 10'000; ++i) {
    const std::uint64_t secs = i == 4'999 ? 60 : i == 7'000 ? 2 : 10;
    scores.push_back(played(secs, std::chrono::seconds{1'000 + i}));
  }
  const ui::Sparkline chart = chart_of(ranked(std::move(scores)));

  const int plot_width = chart.width - chart.padding.left - chart.padding.right;
  ASSERT_EQ(chart.columns.size(), static_cast<std::size_t>(plot_width)) << "every pixel column has games";
  int previous = chart.padding.left - 1;
  std::vector<std::string> spikes;
  for (const ui::SparkColumn& column : chart.columns) {
    EXPECT_EQ(column.x, previous + 1) << "one column per pixel, left to right";
    previous = column.x;
    for (const ui::SparkPoint* point : {&column.first, &column.second}) {
      if (point->value != 10) {
        spikes.push_back(point->tip.substr(0, point->tip.find("：")));
      }
    }
  }
  EXPECT_EQ(spikes, (std::vector<std::string>{"第 5000 局", "第 7001 局"}));
  EXPECT_EQ(chart.columns.back().best, 2);
  EXPECT_EQ(chart.columns.front().best, 10);
  EXPECT_EQ(chart.latest.value, 10);
  EXPECT_EQ(chart.latest.tip.substr(0, chart.latest.tip.find("：")), "第 10000 局");
}

// A pair keeps the order its games were played in, so the line runs down then
// up (or up then down) as it was played, not always from low to high.
TEST_F(ProgressChart, APairKeepsTheOrderItsGamesWerePlayedIn) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint64_t> secs(3, 60);
  std::vector<Score> scores;
  for (int i = 0; i < 1'000; ++i) {
    scores.push_back(played(secs(random), std::chrono::seconds{i}));
  }
  const ui::Sparkline chart = chart_of(ranked(std::move(scores)));
  const auto game_of = [](const ui::SparkPoint& point) {
    return std::stoi(point.tip.substr(std::string_view{"第 "}.size()));
  };
  int rising = 0;
  int falling = 0;
  for (const ui::SparkColumn& column : chart.columns) {
    EXPECT_LE(game_of(column.first), game_of(column.second)) << "at x " << column.x;
    rising += column.first.value > column.second.value ? 1 : 0;  // faster later: the line goes up
    falling += column.first.value < column.second.value ? 1 : 0;
  }
  EXPECT_GT(rising, 10);
  EXPECT_GT(falling, 10);
}

TEST_F(ProgressChart, AccessibleNameSaysCountBestAndLatestUnderTheColumnsHeading) {
  struct Case {
    const char* name;
    GridSize size;
    std::vector<Score> scores;
    std::optional<std::string> description;  // none: no chart at all
  };
  const Case cases[] = {
      {"no scores", GridSize::Size3x3, {}, std::nullopt},
      {"one score", GridSize::Size4x4, {played(7, 5s, 250)}, "4×4：共 1 局，最好 7.25 秒，最近 7.25 秒"},
      {"latest is not the best",
       GridSize::Size5x5,
       {played(12, 1s), played(3, 2s), {.duration = {9, 504'999'999}, .time = WallTime{3s}}},
       "5×5：共 3 局，最好 3.00 秒，最近 9.50 秒"},
      {"latest is the best",
       GridSize::Size6x6,
       {played(20, 1s), played(4, 9s, 10), played(11, 3s)},
       "6×6：共 3 局，最好 4.01 秒，最近 4.01 秒"},
  };
  for (const Case& c : cases) {
    UserConfig config;
    scores_for(config, c.size) = ranked(c.scores);
    const ui::Element dialog = leaderboard_dialog(config, theme_palette(ThemeChoice::Light));
    const auto charts = testing::all_of<ui::Sparkline>(dialog);
    if (!c.description) {
      EXPECT_TRUE(charts.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(charts.size(), 1U) << c.name;
    EXPECT_EQ(charts.front()->description, *c.description) << c.name;
  }
}

// The history is the text colour made see-through, the best line the success
// colour, the latest game's dot the text colour (how well they read is a theme
// matter, checked with the themes).
TEST_F(ProgressChart, ColoursComeFromTheTheme) {
  for (ThemeChoice theme : all_theme_choices) {
    const ui::ThemePalette palette = theme_palette(theme);
    const ui::Sparkline chart = chart_of({played(5, 1s), played(4, 2s)}, theme);
    const std::string name = theme_label(theme);
    EXPECT_EQ((ui::Color{chart.line.r, chart.line.g, chart.line.b, 1}), palette.text) << name;
    EXPECT_LT(chart.line.a, 1.0F) << name;
    EXPECT_GT(chart.line.a, 0.0F) << name;
    EXPECT_EQ(chart.best_line, palette.success) << name;
    EXPECT_EQ(chart.dot, palette.text) << name;
  }
}

// The chart only adds to the bottom of a column: the heading and the three
// rows come first as before, and the panel's order is untouched.
TEST_F(ProgressChart, SitsUnderTheTopThreeRowsAndNothingElseMoves) {
  UserConfig config;
  for (GridSize size : all_grid_sizes) {
    scores_for(config, size) = ranked({played(9, 1s), played(8, 2s), played(7, 3s), played(6, 4s)});
  }
  const ui::Element dialog = leaderboard_dialog(config, theme_palette(ThemeChoice::Ferra));
  const auto& content = as<ui::Column>(*as<ui::Container>(dialog).child);
  ASSERT_EQ(content.children.size(), 5U);
  EXPECT_EQ(as<ui::Text>(content.children[0]).content, "🏆 前三名排行榜");
  EXPECT_TRUE(as<ui::Text>(content.children[2]).content.starts_with("邮箱："));
  EXPECT_TRUE(as<ui::Text>(content.children[3]).content.starts_with("软件更新："));
  EXPECT_EQ(as<ui::Button>(content.children[4]).label, "关闭");
  const auto& table = as<ui::Row>(content.children[1]);
  ASSERT_EQ(table.children.size(), 4U);
  for (const ui::Element& child : table.children) {
    const auto& column = as<ui::Column>(child);
    ASSERT_EQ(column.children.size(), 5U);
    EXPECT_TRUE(std::holds_alternative<ui::Text>(column.children[0]));
    for (std::size_t k = 1; k <= 3; ++k) {
      EXPECT_TRUE(std::holds_alternative<ui::Row>(column.children[k]));
    }
    EXPECT_EQ(as<ui::Sparkline>(column.children[4]).width, *column.width) << "as wide as its column";
  }
  EXPECT_EQ(testing::all_of<ui::Button>(dialog).size(), 1U) << "the chart sends nothing";
}

}  // namespace
}  // namespace quorveen
