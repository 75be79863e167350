/*
 * Drives the real screens on a real 500 by 600 window and checks what a player would see:
 * positions, pixel colours, texts and the effect of clicks and keys. Each test opens the window
 * through the fixture, which builds a runtime whose saves run at once and whose other tasks do
 * nothing. Input goes in as Qt events or dispatched messages, and the queue must then be settled
 * before widgets, pixels or state are read. Widgets are looked up afresh from the window, since a
 * change of screen may remove them.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "app/runtime.h"
#include "game/update.h"
#include "screens/theme.h"
#include "screens/view.h"
#include "tests/game/test_environment.h"
#include "tests/ui/widget_test_support.h"
#include "ui/button_widget.h"
#include "ui/image_box.h"
#include "ui/pick_list_widget.h"

namespace quorveen {
namespace {

using testing::half_over;
using testing::near;
using testing::rgb;

// The real screens on a real window through the runtime; tasks end at once.
class MainScreenWindow : public ::testing::Test {
 protected:
  // The size and theme arguments overwrite those in the config, which is taken by value so the
  // caller's copy is untouched. The window gets its size before the runtime starts and is shown
  // afterwards, so the first layout already has the final 500 by 600 to work with.
  void open(GridSize size, ThemeChoice theme, UserConfig config = {}) {
    config.grid_size = size;
    config.theme = theme;
    window.resize(500, 600);
    runtime = std::make_unique<Runtime>(
        &window, make_initial_state("1.0.2", config, world.environment()),
        [](const AppState& s) {
          // A picture folder without pictures: the boxes stay empty.
          return view(s, [] { return std::optional(std::filesystem::path("/nonexistent/image/")); });
        },
        TaskServices{.post_save =
                         [this](std::function<void()> job) {
                           // Counts the save and runs it on the spot, so a test can read the
                           // number of saves right after settling, with no worker to wait for.
                           ++saves;
                           job();
                         },
                     .wait_saves = [](std::chrono::milliseconds) { return true; },
                     .perform = [](const Task&) { return TaskResult{}; }});
    runtime->start();
    window.show();
    QApplication::processEvents();
  }

  ~MainScreenWindow() override {
    // The runtime goes first, while the window it draws on still exists; the events it leaves
    // behind are then handled before the window is destroyed.
    runtime.reset();
    QApplication::processEvents();
  }

  // Finds the grid by its labels: a button counts as a cell if its whole text is a number and it
  // is visible. Other buttons are passed over, and the map is empty when the main screen is not
  // shown.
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
    // A number that is not on screen makes at() throw, which fails the test rather than clicking
    // nothing.
    QTest::mouseClick(cells().at(number), Qt::LeftButton);
    settle();
  }

  // The batch runs from the event queue, and Qt hands a new palette to the
  // widgets from there too.
  static void settle() {
    QApplication::processEvents();
    QApplication::processEvents();
    // Plain processEvents leaves deferred deletions waiting when no event loop is running. Without
    // this line, replaced widgets would still turn up in findChildren.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QColor fill_of(int number) {
    const QRect cell = cells().at(number)->geometry();
    // Samples four pixels in from the cell's top left corner, to hit the fill and not the edge or
    // the number in the middle. The cell's position is relative to its parent and is used here as
    // a window position.
    return window.grab().toImage().pixelColor(cell.topLeft() + QPoint(4, 4));
  }

  // Relies on the status line being the first label among the window's descendants.
  QString status() const { return window.findChildren<QLabel*>().front()->text(); }

  // The size list first, then the theme list.
  std::vector<ui::PickListWidget*> pick_lists() const {
    auto lists = window.findChildren<ui::PickListWidget*>();
    // Child order need not match screen order, so the lists are sorted from top to bottom.
    std::ranges::sort(lists, {}, [](const ui::PickListWidget* l) { return l->y(); });
    return {lists.begin(), lists.end()};
  }

  testing::FakeWorld world;
  QWidget window;
  // Declared after the window, so that it is also destroyed before it if the order is left to the
  // language.
  std::unique_ptr<Runtime> runtime;
  int saves = 0;
};

TEST_F(MainScreenWindow, GridIsTheExpectedSquareCentredInTheWindow) {
  struct Case {
    GridSize size;
    int square;
  };
  for (const Case c : {Case{GridSize::Size3x3, 203}, Case{GridSize::Size4x4, 272}, Case{GridSize::Size5x5, 291},
                       Case{GridSize::Size6x6, 350}}) {
    open(c.size, ThemeChoice::KanagawaDragon);
    // Starts as a null rectangle; uniting with one returns the other operand, so the first cell
    // sets the bounds.
    QRect all;
    for (const auto& [n, cell] : cells()) {
      all = all.united(cell->geometry());
    }
    EXPECT_EQ(cells().size(), static_cast<std::size_t>(cell_count(c.size)));
    EXPECT_EQ(all.size(), QSize(c.square, c.square)) << c.square;
    // The window's pixels run from 0 to 499, so a centred square has left + right = 499. An odd
    // width cannot hit that: 203 wide gives 148 + 350 = 498, hence the tolerance of one.
    EXPECT_LE(std::abs(all.left() + all.right() - 499), 1) << "centred horizontally";
    // Takes the old runtime off the window before the next open() builds another on it.
    runtime.reset();
  }
}

TEST_F(MainScreenWindow, ClickingCellsPlaysTheGameWithTheThemesColours) {
  // The palettes' figures are the theme test's; here, that the real screens
  // show them exactly.
  const ui::ThemePalette dark = theme_palette(ThemeChoice::KanagawaDragon);
  const ui::ThemePalette light = theme_palette(ThemeChoice::Light);
  open(GridSize::Size3x3, ThemeChoice::KanagawaDragon);
  EXPECT_EQ(window.grab().toImage().pixelColor(2, 2), rgb(dark.background));
  EXPECT_EQ(fill_of(1), rgb(dark.primary));
  EXPECT_EQ(status(), " 请按顺序点击：1");

  // Holds the widget addresses, so the comparison after the click shows whether the cells were
  // kept or rebuilt.
  const std::map<int, ui::ButtonWidget*> before = cells();
  click(1);
  EXPECT_EQ(runtime->state().next_number, 2) << "the click reached update";
  EXPECT_EQ(status(), " 请按顺序点击：2");
  EXPECT_EQ(cells(), before) << "the cells are the same widgets after a press";
  EXPECT_EQ(fill_of(1), rgb(dark.success));

  runtime->dispatch(ThemeSelected{ThemeChoice::Light});
  settle();
  EXPECT_EQ(window.grab().toImage().pixelColor(2, 2), rgb(light.background));
  EXPECT_EQ(fill_of(1), rgb(light.success)) << "a cleared cell under the light theme";
  EXPECT_EQ(fill_of(2), rgb(light.primary));

  // Cell 1 was cleared above, so 2 to 9 finish the nine cells of the 3 x 3 grid.
  for (int n = 2; n <= 9; ++n) {
    click(n);
  }
  ASSERT_TRUE(runtime->state().completed);
  EXPECT_TRUE(status().startsWith("🎉 完成！用时：")) << status().toStdString();
  for (const auto& [n, cell] : cells()) {
    EXPECT_FALSE(cell->isEnabled());
    // Finished cells are disabled and drawn half transparent over the background. The blend is
    // rounded on the way to the screen, so it is compared with near and not exactly.
    EXPECT_TRUE(near(fill_of(n), half_over(rgb(light.success), rgb(light.background)))) << n;
  }
  click(3);
  EXPECT_TRUE(runtime->state().completed) << "a disabled cell sends nothing";
}

TEST_F(MainScreenWindow, AFailedGameGreysEveryCellAtHalfOpacity) {
  open(GridSize::Size4x4, ThemeChoice::CatppuccinMocha);
  // A new game waits for 1, so all four presses are wrong, and that is enough to lose it.
  for (int wrong : {5, 6, 7, 8}) {
    click(wrong);
  }
  ASSERT_TRUE(runtime->state().failed);
  EXPECT_EQ(status(), "❌ 失败：错误次数过多，请重新开始");
  const ui::ThemePalette palette = theme_palette(ThemeChoice::CatppuccinMocha);
  // After a loss the cells take the secondary button's fill, whatever colour they had while the
  // game ran.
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
  // findChildren promises nothing about positions, so the pictures are told apart by their x.
  const QRect left = boxes[0]->geometry().x() < boxes[1]->geometry().x() ? boxes[0]->geometry() : boxes[1]->geometry();
  const QRect right = boxes[0]->geometry().x() < boxes[1]->geometry().x() ? boxes[1]->geometry() : boxes[0]->geometry();
  EXPECT_EQ(left.size(), QSize(200, 200));
  EXPECT_EQ(right.size(), QSize(200, 200));
  // QRect's right edge is left + width - 1, so touching boxes differ by exactly one.
  EXPECT_EQ(right.left(), left.right() + 1) << "no gap between the pictures";
  EXPECT_EQ(left.left() + right.right(), 499) << "centred";
  const QLabel* first_line = window.findChildren<QLabel*>().front();
  EXPECT_EQ(first_line->y(), 20 + 20) << "20 below the top, plus the panel's inner margin";

  // The donation dialog is left open on purpose: both are now asked for, and only the leaderboard
  // may show.
  runtime->dispatch(ShowLeaderboard{});
  settle();
  EXPECT_TRUE(window.findChildren<ui::ImageBox*>().empty()) << "the leaderboard goes before the donation dialog";
  const auto labels = window.findChildren<QLabel*>();
  const auto title = std::ranges::find_if(labels, [](QLabel* l) { return l->text() == "🏆 前三名排行榜"; });
  ASSERT_NE(title, labels.end());
  EXPECT_EQ((*title)->y(), 20 + 30);
  // One placeholder for each of the four grid sizes, as no game has been finished.
  EXPECT_EQ(std::ranges::count_if(labels, [](QLabel* l) { return l->text() == "暂无成绩"; }), 4);

  runtime->dispatch(CloseLeaderboard{});
  settle();
  EXPECT_EQ(window.findChildren<ui::ImageBox*>().size(), 2U) << "closing it reveals the donation dialog";
  runtime->dispatch(CloseDonation{});
  settle();
  EXPECT_EQ(cells().size(), 9U);
}

// At the default width the leaderboard's table is wider than the panel's room
// and runs into its margins: that is allowed, but no line may be squeezed below
// its text, leave the window, or be drawn over another.
TEST_F(MainScreenWindow, AFullLeaderboardFitsTheDefaultWindowWithoutOverlaps) {
  UserConfig config;
  for (GridSize size : all_grid_sizes) {
    // Gives every size one score of one second, so that no row falls back to the shorter
    // placeholder.
    scores_for(config, size) = {Score{.duration = {1, 0}, .time = {}}};
  }
  open(GridSize::Size3x3, ThemeChoice::KanagawaDragon, config);
  runtime->dispatch(ShowLeaderboard{});
  settle();

  std::vector<std::pair<QString, QRect>> lines;
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    if (label->isVisible()) {
      // Labels may sit in nested parents; mapping them to the window gives all of them the same
      // origin, which the overlap check needs.
      lines.emplace_back(label->text(), QRect(label->mapTo(&window, QPoint(0, 0)), label->size()));
      EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    }
  }
  ASSERT_EQ(std::ranges::count_if(lines, [](const auto& l) { return l.first == "1.00s"; }), 4);
  // Compares each pair once by starting the inner loop after the outer index.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& [text, place] = lines[i];
    EXPECT_GE(place.left(), 0) << text.toStdString();
    EXPECT_LT(place.right(), window.width()) << text.toStdString();
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      EXPECT_FALSE(place.intersects(lines[j].second)) << text.toStdString() << " and " << lines[j].first.toStdString();
    }
  }
}

// Turning the wheel over a closed list, or stepping and typing on it, must not
// pick an entry: a new grid size would throw the running game away.
TEST_F(MainScreenWindow, AClosedListTakesNoWheelTurnsAndNoSteppingOrTypedKeys) {
  struct Gesture {
    const char* name;
    std::function<void(ui::PickListWidget*)> act;
  };
  const auto wheel = [](int notches) {
    return [notches](ui::PickListWidget* list) {
      const QPointF inside(list->width() / 2.0, list->height() / 2.0);
      // Qt counts 120 units to a wheel notch, and a negative y turns towards the user: three
      // notches down are -360.
      QWheelEvent event(inside, list->mapToGlobal(inside), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(list, &event);
    };
  };
  const auto key = [](Qt::Key k) { return [k](ui::PickListWidget* list) { QTest::keyClick(list, k); }; };
  const std::vector<Gesture> gestures{
      {"wheel down", wheel(-1)},
      {"wheel up", wheel(1)},
      {"wheel down three notches", wheel(-3)},
      {"Down", key(Qt::Key_Down)},
      {"Up", key(Qt::Key_Up)},
      {"Alt+Up", [](ui::PickListWidget* list) { QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier); }},
      {"Right", key(Qt::Key_Right)},
      {"Left", key(Qt::Key_Left)},
      {"PageDown", key(Qt::Key_PageDown)},
      {"PageUp", key(Qt::Key_PageUp)},
      {"Home", key(Qt::Key_Home)},
      {"End", key(Qt::Key_End)},
      // Type-ahead would jump to the entry that begins with the key: "3 x 3", "6 x 6".
      {"3", key(Qt::Key_3)},
      {"6", key(Qt::Key_6)},
      {"letters", [](ui::PickListWidget* list) { QTest::keyClicks(list, "qa"); }},
  };

  // 5 x 5 has a neighbour on either side in the size list, so a step up or down that got through
  // would show.
  open(GridSize::Size5x5, ThemeChoice::Ferra);
  click(1);
  click(2);
  // A copy, not a reference, so that it keeps the values from before the gestures.
  const AppState before = runtime->state();
  ASSERT_EQ(before.next_number, 3);
  const auto lists = pick_lists();
  ASSERT_EQ(lists.size(), 2U);
  for (ui::PickListWidget* list : lists) {
    const int selected = list->currentIndex();
    for (const Gesture& g : gestures) {
      SCOPED_TRACE(std::string(g.name) + " on " + list->currentText().toStdString());
      list->setFocus();
      g.act(list);
      settle();
      EXPECT_EQ(list->currentIndex(), selected) << "the selection moved";
      EXPECT_FALSE(list->view()->isVisible());
    }
  }
  const AppState& after = runtime->state();
  EXPECT_EQ(after.grid_size, before.grid_size);
  EXPECT_EQ(after.theme, before.theme);
  EXPECT_EQ(after.grid, before.grid) << "the running game was dealt again";
  EXPECT_EQ(after.next_number, 3);
  EXPECT_EQ(saves, 0) << "a setting was saved";
}

// The opened list still sends its choice, from the keyboard or the pointer.
TEST_F(MainScreenWindow, ChoosingInTheOpenedListSendsTheChoice) {
  open(GridSize::Size5x5, ThemeChoice::Ferra);
  ui::PickListWidget* sizes = pick_lists().at(0);
  sizes->setFocus();
  QTest::keyClick(sizes, Qt::Key_Space);
  // The popup may need some turns of the event loop to appear, so its visibility is awaited
  // instead of assumed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sizes->view()->isVisible(); }));
  // The open popup's view takes the keys, not the closed list: one step down from 5 x 5 is 6 x 6,
  // and Return confirms it.
  QTest::keyClick(sizes->view(), Qt::Key_Down);
  QTest::keyClick(sizes->view(), Qt::Key_Return);
  settle();
  EXPECT_EQ(runtime->state().grid_size, GridSize::Size6x6);
  EXPECT_EQ(cells().size(), 36U);
  EXPECT_EQ(saves, 1);

  ui::PickListWidget* themes = pick_lists().at(1);
  QTest::mouseClick(themes, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return themes->view()->isVisible(); }));
  // A release just after the popup opened counts as the end of the opening click.
  QTest::qWait(QApplication::doubleClickInterval() + 100);
  // visualRect answers in the viewport's coordinates, so the click below goes to the viewport and
  // not to the view.
  const QRect light = themes->view()->visualRect(themes->view()->model()->index(0, 0));
  QTest::mouseClick(themes->view()->viewport(), Qt::LeftButton, {}, light.center());
  settle();
  EXPECT_EQ(runtime->state().theme, ThemeChoice::Light);
  EXPECT_EQ(themes->currentIndex(), 0);
  // One save for the size and one for the theme: opening a list saves nothing by itself.
  EXPECT_EQ(saves, 2);
}

}  // namespace
}  // namespace quorveen
