// The leaderboard's charts as the player meets them: built by the real view,
// reconciled onto real widgets and painted on the offscreen platform.
#include <QAccessible>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "screens/leaderboard.h"
#include "screens/progress_chart.h"
#include "screens/view.h"
#include "tests/ui/widget_test_support.h"
#include "ui/button_widget.h"
#include "ui/sparkline_widget.h"

namespace quorveen {
namespace {

using testing::near;
using testing::RenderedWindow;
using testing::rgb;

Score played(std::uint64_t secs, int at) { return {.duration = {secs, 0}, .time = WallTime{std::chrono::seconds{at}}}; }

// Ranked, as the game holds the lists.
std::vector<Score> ranked(std::vector<Score> scores) {
  std::ranges::stable_sort(scores, {}, &Score::duration);
  return scores;
}

void show_leaderboard(RenderedWindow& w, const UserConfig& config, ThemeChoice theme = ThemeChoice::KanagawaDragon) {
  w.render(place_dialog(leaderboard_dialog(config, theme_palette(theme))), theme);
}

std::vector<ui::SparklineWidget*> charts_in(const QWidget* window) {
  std::vector<ui::SparklineWidget*> found;
  for (auto* chart : window->findChildren<ui::SparklineWidget*>()) {
    if (chart->isVisible()) {
      found.push_back(chart);
    }
  }
  std::ranges::sort(found, {}, [](const QWidget* chart) { return chart->x(); });
  return found;
}

QImage picture_of(const RenderedWindow& w, const QWidget* chart) {
  return w.picture().copy(QRect(chart->mapTo(w.window.get(), QPoint(0, 0)), chart->size()));
}

int count_near(const QImage& image, QColor colour, int tolerance) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      count += near(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
    }
  }
  return count;
}

// The highest row in columns [from, to) that is not the background; the image's height if none.
int top_of_ink(const QImage& image, int from, int to, QColor background) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = from; x < to; ++x) {
      if (!near(image.pixelColor(x, y), background, 8)) {
        return y;
      }
    }
  }
  return image.height();
}

// Played 4 s, then three games of 9 s, then 5 s: the best stays flat at the
// top, and the line runs flat along the bottom in the middle, away from it.
TEST(Sparkline, LinesTakeTheirThemeColoursInEveryTheme) {
  UserConfig config;
  config.scores_3x3 = ranked({played(4, 1), played(9, 2), played(9, 3), played(9, 4), played(5, 5)});
  for (ThemeChoice theme : all_theme_choices) {
    const ui::ThemePalette palette = theme_palette(theme);
    RenderedWindow w;
    show_leaderboard(w, config, theme);
    const auto charts = charts_in(w.window.get());
    ASSERT_EQ(charts.size(), 1U);
    const QImage image = picture_of(w, charts.front());
    const std::string name = theme_label(theme);
    const QColor background = rgb(palette.background);
    const QColor text = rgb(palette.text);
    // The text colour at the line's opacity, over the background.
    const float opacity = progress_chart("3×3", config.scores_3x3, palette)->line.a;
    const QColor line = rgb(ui::mix(palette.background, palette.text, opacity));

    EXPECT_TRUE(near(image.pixelColor(0, 0), background, 0)) << name;
    EXPECT_GE(count_near(image, line, 2), 20) << name << ": the history's line";
    EXPECT_GE(count_near(image, rgb(palette.success), 1), 40) << name << ": the best line";
    EXPECT_GE(count_near(image, text, 2), 1) << name << ": the latest game's dot";
    EXPECT_NE(line, rgb(palette.success)) << name;
  }
}

TEST(Sparkline, AFasterLaterGameDrawsHigherThanAnOlderSlowerOne) {
  struct Case {
    const char* name;
    std::vector<Score> scores;
    bool right_higher;
  };
  const Case cases[] = {
      {"faster later", {played(10, 100), played(5, 200)}, true},
      {"slower later", {played(5, 100), played(10, 200)}, false},
  };
  for (const Case& c : cases) {
    UserConfig config;
    config.scores_3x3 = ranked(c.scores);
    RenderedWindow w;
    show_leaderboard(w, config);
    const auto charts = charts_in(w.window.get());
    ASSERT_EQ(charts.size(), 1U) << c.name;
    const QImage image = picture_of(w, charts.front());
    const QColor background = rgb(theme_palette(ThemeChoice::KanagawaDragon).background);
    // The first game is where both lines start; the latest is where the dot is.
    const int left = top_of_ink(image, 2, 8, background);
    int right = image.height();
    const QColor dot = rgb(theme_palette(ThemeChoice::KanagawaDragon).text);
    for (int y = 0; y < image.height() && right == image.height(); ++y) {
      for (int x = image.width() - 8; x < image.width(); ++x) {
        if (near(image.pixelColor(x, y), dot, 2)) {
          right = y;
        }
      }
    }
    ASSERT_LT(left, image.height()) << c.name;
    ASSERT_LT(right, image.height()) << c.name;
    if (c.right_higher) {
      EXPECT_LT(right + 20, left) << c.name;
    } else {
      EXPECT_LT(left + 20, right) << c.name;
    }
  }
}

TEST(Sparkline, ReadsItsSummaryAndNamesTheGameUnderThePointer) {
  UserConfig config;
  config.scores_4x4 = ranked({played(12, 100), played(7, 200), played(9, 300)});
  RenderedWindow w;
  show_leaderboard(w, config);
  const auto charts = charts_in(w.window.get());
  ASSERT_EQ(charts.size(), 1U);
  ui::SparklineWidget* chart = charts.front();

  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(chart);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name), "4×4：共 3 局，最好 7.00 秒，最近 9.00 秒");

  // Three games over the 94 px inside the padding: at x 3, 49 and 96. Values
  // run from 7 (top row 3) to 12 (bottom row 40); 9 s is row 18.
  const auto tip = [chart](QPoint at) { return chart->tip_at(at).section("，", 0, 0); };
  EXPECT_EQ(tip({3, 40}), "第 1 局：12.00 秒");
  EXPECT_EQ(tip({50, 3}), "第 2 局：7.00 秒");
  EXPECT_EQ(tip({96, 18}), "第 3 局：9.00 秒");
  EXPECT_EQ(chart->tip_at({25, 20}), "") << "nothing between games";

  // A real rest of the pointer shows it.
  QHelpEvent rest(QEvent::ToolTip, {96, 18}, chart->mapToGlobal(QPoint(96, 18)));
  QApplication::sendEvent(chart, &rest);
  EXPECT_TRUE(QToolTip::text().startsWith("第 3 局：9.00 秒，")) << QToolTip::text().toStdString();
  QToolTip::hideText();
}

TEST(Sparkline, RebuildsKeepTheChartWidgets) {
  UserConfig config;
  config.scores_3x3 = ranked({played(8, 1), played(6, 2), played(7, 3)});
  config.scores_5x5 = ranked({played(30, 1)});
  RenderedWindow w;
  show_leaderboard(w, config);
  const auto before = charts_in(w.window.get());
  ASSERT_EQ(before.size(), 2U);
  ASSERT_EQ(before[0]->accessibleName(), "3×3：共 3 局，最好 6.00 秒，最近 7.00 秒");

  show_leaderboard(w, config);
  EXPECT_EQ(charts_in(w.window.get()), before) << "the same tree again";

  // A fourth score leaves the three rows as they were, so the chart keeps its place.
  config.scores_3x3 = ranked({played(8, 1), played(6, 2), played(7, 3), played(5, 4)});
  show_leaderboard(w, config, ThemeChoice::Light);
  EXPECT_EQ(charts_in(w.window.get()), before) << "a new score and a new theme keep the widgets";
  EXPECT_EQ(before[0]->accessibleName(), "3×3：共 4 局，最好 5.00 秒，最近 5.00 秒");
  EXPECT_EQ(before[1]->accessibleName(), "5×5：共 1 局，最好 30.00 秒，最近 30.00 秒");
}

// Charts under every column against no scores at all: the title stays put,
// each chart sits 8 px under its column's last row, as wide as the column,
// and everything under the table moves down by exactly the table's growth.
TEST(Sparkline, TheColumnsGrowAndEverythingElseOnlyMovesDownByThat) {
  const auto labels = [](const QWidget* window) {
    std::map<QString, QRect> found;
    for (const QLabel* label : window->findChildren<QLabel*>()) {
      if (label->isVisible()) {
        found[label->text()] = label->geometry();
      }
    }
    return found;
  };
  const auto close_button = [](const QWidget* window) {
    for (const auto* button : window->findChildren<ui::ButtonWidget*>()) {
      if (button->isVisible() && button->text() == "关闭") {
        return button->geometry();
      }
    }
    return QRect();
  };

  RenderedWindow empty;
  show_leaderboard(empty, UserConfig{});
  const auto before = labels(empty.window.get());
  const QRect close_before = close_button(empty.window.get());

  UserConfig config;
  for (GridSize size : all_grid_sizes) {
    scores_for(config, size) = ranked({played(7, 1)});
  }
  RenderedWindow full;
  show_leaderboard(full, config);
  const auto after = labels(full.window.get());
  const auto charts = charts_in(full.window.get());
  ASSERT_EQ(charts.size(), 4U);

  const int row_bottom = std::max(after.at("7.00s").bottom(), after.at("1 🥇").bottom());
  EXPECT_EQ(after.at("🏆 前三名排行榜"), before.at("🏆 前三名排行榜"));
  const char* headings[] = {"3×3", "4×4", "5×5", "6×6"};
  int table_bottom_before = 0;
  int table_bottom_after = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const QRect heading = after.at(headings[i]);
    EXPECT_EQ(heading, before.at(headings[i]));
    table_bottom_before = std::max(table_bottom_before, before.at("暂无成绩").bottom());
    const QRect chart = charts[i]->geometry();
    EXPECT_EQ(chart.x(), heading.x()) << headings[i];
    EXPECT_EQ(chart.size(), QSize(100, 44)) << headings[i];
    EXPECT_EQ(chart.top(), row_bottom + 1 + 8) << headings[i];
    table_bottom_after = std::max(table_bottom_after, chart.bottom());
  }
  const int growth = table_bottom_after - table_bottom_before;
  EXPECT_GT(growth, 44);
  for (const auto& [text, geometry] : before) {
    if (text.startsWith("邮箱：") || text.startsWith("软件更新：")) {
      EXPECT_EQ(after.at(text), geometry.translated(0, growth)) << text.toStdString();
    }
  }
  EXPECT_EQ(close_button(full.window.get()), close_before.translated(0, growth));
}

}  // namespace
}  // namespace quorveen
