#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "app/runtime.h"
#include "game/update.h"
#include "screens/theme.h"
#include "screens/view.h"
#include "tests/game/test_environment.h"
#include "tests/ui/widget_test_support.h"
#include "ui/button_widget.h"
#include "ui/image_box.h"

namespace quorveen {
namespace {

using testing::half_over;
using testing::near;
using testing::rgb;

// The real screens on a real window through the runtime; tasks end at once.
class MainScreenWindow : public ::testing::Test {
 protected:
  void open(GridSize size, ThemeChoice theme) {
    UserConfig config;
    config.grid_size = size;
    config.theme = theme;
    window.resize(500, 600);
    runtime = std::make_unique<Runtime>(
        &window, make_initial_state("1.0.2", config, world.environment()),
        [](const AppState& s) {
          // A picture folder without pictures: the boxes stay empty.
          return view(s, [] { return std::optional(std::filesystem::path("/nonexistent/image/")); });
        },
        TaskServices{.post_save = [](std::function<void()> job) { job(); },
                     .wait_saves = [](std::chrono::milliseconds) { return true; },
                     .perform = [](const Task&) { return TaskResult{}; }});
    runtime->start();
    window.show();
    QApplication::processEvents();
  }

  ~MainScreenWindow() override {
    runtime.reset();
    QApplication::processEvents();
  }

  std::map<int, ui::ButtonWidget*> cells() const {
    std::map<int, ui::ButtonWidget*> found;
    for (auto* b : window.findChildren<ui::ButtonWidget*>()) {
      bool number = false;
      const int n = b->text().toInt(&number);
      if (number && b->isVisible()) {
        found[n] = b;
      }
    }
    return found;
  }

  void click(int number) {
    QTest::mouseClick(cells().at(number), Qt::LeftButton);
    settle();
  }

  // The batch runs from the event queue, and Qt hands a new palette to the
  // widgets from there too.
  static void settle() {
    QApplication::processEvents();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QColor fill_of(int number) {
    const QRect cell = cells().at(number)->geometry();
    return window.grab().toImage().pixelColor(cell.topLeft() + QPoint(4, 4));
  }

  QString status() const { return window.findChildren<QLabel*>().front()->text(); }

  testing::FakeWorld world;
  QWidget window;
  std::unique_ptr<Runtime> runtime;
};

TEST_F(MainScreenWindow, GridIsTheExpectedSquareCentredInTheWindow) {
  struct Case {
    GridSize size;
    int square;
  };
  for (const Case c : {Case{GridSize::Size3x3, 203}, Case{GridSize::Size4x4, 272}, Case{GridSize::Size5x5, 291},
                       Case{GridSize::Size6x6, 350}}) {
    open(c.size, ThemeChoice::KanagawaDragon);
    QRect all;
    for (const auto& [n, cell] : cells()) {
      all = all.united(cell->geometry());
    }
    EXPECT_EQ(cells().size(), static_cast<std::size_t>(cell_count(c.size)));
    EXPECT_EQ(all.size(), QSize(c.square, c.square)) << c.square;
    EXPECT_LE(std::abs(all.left() + all.right() - 499), 1) << "centred horizontally";
    runtime.reset();
  }
}

TEST_F(MainScreenWindow, ClickingCellsPlaysTheGameWithTheThemesColours) {
  open(GridSize::Size3x3, ThemeChoice::KanagawaDragon);
  EXPECT_EQ(window.grab().toImage().pixelColor(2, 2), QColor(0x181616));
  EXPECT_EQ(fill_of(1), QColor(0x223249));
  EXPECT_EQ(status(), " 请按顺序点击：1");

  const std::map<int, ui::ButtonWidget*> before = cells();
  click(1);
  EXPECT_EQ(runtime->state().next_number, 2) << "the click reached update";
  EXPECT_EQ(status(), " 请按顺序点击：2");
  EXPECT_EQ(cells(), before) << "the cells are the same widgets after a press";
  EXPECT_EQ(fill_of(1), rgb(theme_palette(ThemeChoice::KanagawaDragon).success));

  runtime->dispatch(ThemeSelected{ThemeChoice::Light});
  settle();
  EXPECT_EQ(window.grab().toImage().pixelColor(2, 2), QColor(0xFFFFFF));
  EXPECT_EQ(fill_of(1), QColor(0x12664F)) << "a cleared cell under the light theme";
  EXPECT_EQ(fill_of(2), QColor(0x5865F2));

  for (int n = 2; n <= 9; ++n) {
    click(n);
  }
  ASSERT_TRUE(runtime->state().completed);
  EXPECT_TRUE(status().startsWith("🎉 完成！用时：")) << status().toStdString();
  for (const auto& [n, cell] : cells()) {
    EXPECT_FALSE(cell->isEnabled());
    EXPECT_TRUE(near(fill_of(n), half_over(QColor(0x12664F), QColor(0xFFFFFF)))) << n;
  }
  click(3);
  EXPECT_TRUE(runtime->state().completed) << "a disabled cell sends nothing";
}

TEST_F(MainScreenWindow, AFailedGameGreysEveryCellAtHalfOpacity) {
  open(GridSize::Size4x4, ThemeChoice::CatppuccinMocha);
  for (int wrong : {5, 6, 7, 8}) {
    click(wrong);
  }
  ASSERT_TRUE(runtime->state().failed);
  EXPECT_EQ(status(), "❌ 失败：错误次数过多，请重新开始");
  const ui::ThemePalette palette = theme_palette(ThemeChoice::CatppuccinMocha);
  const QColor neutral = rgb(button_colors(palette, ui::ButtonLook::Secondary).fill);
  for (const auto& [n, cell] : cells()) {
    EXPECT_TRUE(near(fill_of(n), half_over(neutral, rgb(palette.background)))) << n;
  }
}

TEST_F(MainScreenWindow, DialogsReplaceTheMainScreenTwentyPixelsBelowTheTop) {
  open(GridSize::Size3x3, ThemeChoice::KanagawaDragon);
  runtime->dispatch(ShowDonation{});
  settle();
  EXPECT_TRUE(cells().empty()) << "the main screen is absent, not covered";
  const auto boxes = window.findChildren<ui::ImageBox*>();
  ASSERT_EQ(boxes.size(), 2U);
  const QRect left = boxes[0]->geometry().x() < boxes[1]->geometry().x() ? boxes[0]->geometry() : boxes[1]->geometry();
  const QRect right = boxes[0]->geometry().x() < boxes[1]->geometry().x() ? boxes[1]->geometry() : boxes[0]->geometry();
  EXPECT_EQ(left.size(), QSize(200, 200));
  EXPECT_EQ(right.size(), QSize(200, 200));
  EXPECT_EQ(right.left(), left.right() + 1) << "no gap between the pictures";
  EXPECT_EQ(left.left() + right.right(), 499) << "centred";
  const QLabel* first_line = window.findChildren<QLabel*>().front();
  EXPECT_EQ(first_line->y(), 20 + 20) << "20 below the top, plus the panel's inner margin";

  runtime->dispatch(ShowLeaderboard{});
  settle();
  EXPECT_TRUE(window.findChildren<ui::ImageBox*>().empty()) << "the leaderboard goes before the donation dialog";
  const auto labels = window.findChildren<QLabel*>();
  const auto title = std::ranges::find_if(labels, [](QLabel* l) { return l->text() == "🏆 前三名排行榜"; });
  ASSERT_NE(title, labels.end());
  EXPECT_EQ((*title)->y(), 20 + 30);
  EXPECT_EQ(std::ranges::count_if(labels, [](QLabel* l) { return l->text() == "暂无成绩"; }), 4);

  runtime->dispatch(CloseLeaderboard{});
  settle();
  EXPECT_EQ(window.findChildren<ui::ImageBox*>().size(), 2U) << "closing it reveals the donation dialog";
  runtime->dispatch(CloseDonation{});
  settle();
  EXPECT_EQ(cells().size(), 9U);
}

}  // namespace
}  // namespace quorveen
