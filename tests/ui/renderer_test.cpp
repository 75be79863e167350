/*
 * Builds small element trees, renders them into an offscreen window and checks what reaches the
 * real Qt widgets: geometry, pixels, focus, accessible text and the messages sent. The helpers at
 * the top make the trees and find the resulting widgets by their text; RenderedWindow holds the
 * window, renders a tree into it and collects messages in `sent`. Rendering a second tree into the
 * same window is how reuse of widgets is tested, so in those tests the order of render calls
 * matters. Tests that send keys activate the window first, because keyboard focus depends on an
 * active window.
 */
#include "ui/renderer.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "tests/ui/widget_test_support.h"
#include "ui/button_widget.h"
#include "ui/image_box.h"

namespace quorveen {
namespace {

using namespace ui;
using testing::half_over;
using testing::near;
using testing::RenderedWindow;
using testing::rgb;

// Carries a message so that the button counts as enabled; without on_press it would be drawn half
// opaque and ignore clicks.
Button fixed(int w, int h, std::string label = {}) {
  return Button{.label = std::move(label), .width = w, .height = h, .on_press = Restart{}};
}

// A numbered square button. Its label and the number in its message both come from `n`, so a test
// can tell from `sent` which cell was pressed.
Button cell(int n, ButtonLook look, bool enabled, int edge) {
  Button cell{.label = std::to_string(n),
              .label_size = 22,
              .padding = Padding::symmetric(5, 10),
              .width = edge,
              .height = edge,
              .look = look};
  // Leaving on_press unset is what disables a cell; there is no separate flag. The number must fit
  // in eight bits, which holds for the grids here, the largest being 6 by 6.
  if (enabled) {
    cell.on_press = CellClicked{static_cast<std::uint8_t>(n)};
  }
  return cell;
}

// A grid of cells as the main screen builds it, the numbers row by row.
Element dealt(const std::vector<int>& numbers, int next = 1, bool enabled = true, int edge = 65) {
  // The side is worked out from the count, so the count must be a perfect square: 9 numbers give
  // 3, but 8 would round 2.83 up to 3 and the last cell would read past the end. Rounding rather
  // than truncating keeps a root that falls just short of a whole number from losing a row.
  const auto side = static_cast<std::size_t>(std::lround(std::sqrt(numbers.size())));
  // arrow_key_grid marks this column as the one in which the arrow keys move the focus. Its
  // children must then be rows of cells, as built below.
  Column column{.spacing = 4, .align = Align::Center, .arrow_key_grid = true};
  for (std::size_t r = 0; r < side; ++r) {
    Row row{.spacing = 4};
    for (std::size_t c = 0; c < side; ++c) {
      const int n = numbers[r * side + c];
      // Colour depends on the number, not on the place: with next = 3, cells 1 and 2 are Success
      // wherever they were dealt. The default next = 1 leaves every cell Primary, as numbers start
      // at 1.
      row.children.emplace_back(cell(n, n < next ? ButtonLook::Success : ButtonLook::Primary, enabled, edge));
    }
    column.children.emplace_back(row);
  }
  return column;
}

// A grid holding 1 to side * side in order: cleared cells below `next`.
Element grid(int side, int next, bool enabled = true, int edge = 65) {
  // Sized before iota runs, since iota only overwrites elements that exist. For side 3 the nine
  // slots become 1 to 9.
  std::vector<int> numbers(static_cast<std::size_t>(side * side));
  std::iota(numbers.begin(), numbers.end(), 1);
  return dealt(numbers, next, enabled, edge);
}

// Both axes are centred, so a child's position depends on the window size; tests that need fixed
// pixel positions use padding instead.
Element centred(Element child) { return Container{.center_x = true, .center_y = true, .child = std::move(child)}; }

// `selected` is an index into all_theme_choices, and `entries` and `on_select` are filled in step
// so that one index serves all three. Tests that pass a ThemeChoice cast to an index rely on the
// enumerators following that same order.
PickList themes(std::size_t selected) {
  PickList list{.selected = selected, .padding = Padding::symmetric(5, 10)};
  for (ThemeChoice t : all_theme_choices) {
    list.entries.push_back(theme_label(t));
    list.on_select.emplace_back(ThemeSelected{t});
  }
  return list;
}

// Maps the visible widgets of one kind by their text. Widgets with equal text collapse into one
// entry, so the map's size is a count only while the labels differ; the test with two equal grids
// lists its buttons directly instead. Hidden widgets are left out, which lets a caller tell shown
// from merely existing.
template <class W>
std::map<QString, W*> by_text(const QWidget* window) {
  std::map<QString, W*> found;
  for (W* w : window->findChildren<W*>()) {
    if (w->isVisible()) {
      // The choice must be made at compile time: a combo box has no text(), and the labels and
      // buttons have no currentText(), so an ordinary if would not compile.
      if constexpr (std::is_same_v<W, QComboBox>) {
        found[w->currentText()] = w;
      } else {
        found[w->text()] = w;
      }
    }
  }
  return found;
}

// The smallest rectangle around all the given buttons. It starts from a null rectangle, which
// united() ignores, so an empty map gives a null result. Geometry is relative to the parent, so
// the buttons must share one.
QRect united_geometry(const std::map<QString, ButtonWidget*>& cells) {
  QRect all;
  for (const auto& [label, cell] : cells) {
    all = all.united(cell->geometry());
  }
  return all;
}

// Each case renders one tree and checks the exact rectangle of one button in it, found by its
// label.
TEST(RendererLayout, PlacesChildrenByTheirRules) {
  struct Case {
    const char* what;
    QSize window;
    Element tree;
    QString label;
    QRect expected;
  };
  // Padding runs top, right, bottom, left. In the first case b is at y = 1 + 20 + 10 = 31 and x =
  // 4 + (50 - 30) / 2 = 14. Odd remainders are cut towards zero: (65 - 10) / 2 gives 27, and (100
  // - 201) / 2 gives -50, not -51. In the capped case the 820 shrinks to the window's 500, leaving
  // 440 inside the padding, so the 445 wide child starts at 30 + (440 - 445) / 2 = 28.
  const Case cases[] = {
      {"column padding, spacing and centring",
       {300, 300},
       Column{.spacing = 10,
              .padding = {1, 2, 3, 4},
              .align = Align::Center,
              .children = {fixed(50, 20, "a"), fixed(30, 10, "b")}},
       "b",
       {14, 31, 30, 10}},
      {"row padding and spacing",
       {300, 300},
       Row{.spacing = 4, .padding = {1, 2, 3, 4}, .children = {fixed(10, 30, "a"), fixed(20, 10, "b")}},
       "b",
       {18, 1, 20, 10}},
      {"row centres vertically after its gap",
       {300, 300},
       Row{.spacing = 4, .align = Align::Center, .children = {fixed(65, 65, "a"), fixed(20, 10, "b")}},
       "b",
       {69, 27, 20, 10}},
      {"container centres in the whole window", {500, 600}, centred(fixed(200, 200, "a")), "a", {150, 200, 200, 200}},
      {"a child wider than the window overflows on both sides, unsqueezed",
       {100, 600},
       centred(fixed(201, 50, "a")),
       "a",
       {-50, 275, 201, 50}},
      {"requested width is capped by the room, content overflows symmetrically",
       {500, 600},
       Container{.padding = Padding::all(30),
                 .width = 820,
                 .center_x = true,
                 .child = Column{.children = {fixed(445, 10, "a")}}},
       "a",
       {28, 30, 445, 10}},
      {"a container centred across only hangs its child below its top padding",
       {500, 600},
       Container{.padding = {.top = 12}, .center_x = true, .child = fixed(100, 30, "a")},
       "a",
       {200, 12, 100, 30}},
      {"a start-aligned child wider than a fixed column overflows to the right",
       {500, 600},
       Column{.width = 100, .children = {fixed(109, 20, "a")}},
       "a",
       {0, 0, 109, 20}},
  };
  for (const Case& c : cases) {
    // A new window for each case, so no widget or size carries over from the case before.
    RenderedWindow w(c.window);
    w.render(c.tree);
    auto buttons = by_text<ButtonWidget>(w.window.get());
    // Stops here if the label is absent, because operator[] below would otherwise insert a null
    // pointer and then read through it.
    ASSERT_TRUE(buttons.contains(c.label)) << c.what;
    EXPECT_EQ(buttons[c.label]->geometry(), c.expected) << c.what;
  }
}

// The given width acts as a lower bound: short text is widened to 70, and text that needs more
// room keeps the room it needs.
TEST(RendererLayout, TextWithFixedWidthIsThatWideButNeverNarrowerThanItsText) {
  RenderedWindow w;
  w.render(Column{.children = {Text{.content = "1 🥇", .width = 35}, Text{.content = "123.45s", .width = 70},
                               Text{.content = "这一行比七十像素宽得多", .width = 70}}});
  auto labels = by_text<QLabel>(w.window.get());
  EXPECT_EQ(labels["123.45s"]->width(), 70);
  const QLabel* long_line = labels["这一行比七十像素宽得多"];
  EXPECT_GT(long_line->width(), 70);
  // Checks against the label's own size hint, so the expectation holds whichever font supplies the
  // glyphs and however wide they come out.
  EXPECT_GE(long_line->width(), long_line->sizeHint().width());
}

// The pixels of `picture` within `area` nearer to `ink` than to `paper`, as
// the smallest rectangle holding them all.
QRect ink_box(const QImage& picture, QRect area, QColor ink, QColor paper) {
  // Squared distance in RGB. The root is not needed since distances are only compared, and the
  // largest value, 3 * 255 * 255 = 195075, fits an int.
  auto distance = [](QColor a, QColor b) {
    const int r = a.red() - b.red();
    const int g = a.green() - b.green();
    const int b2 = a.blue() - b.blue();
    return r * r + g * g + b2 * b2;
  };
  QRect box;
  // The bounds are inclusive because QRect's bottom() and right() name the last row and column
  // inside the rectangle, not the ones after it.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor p = picture.pixelColor(x, y);
      // An antialiased pixel goes to the nearer colour, and a tie goes to paper. With black ink on
      // white, grey 127 counts as ink (48387 against 49152) and grey 128 does not.
      if (distance(p, ink) < distance(p, paper)) {
        box = box.united(QRect(x, y, 1, 1));
      }
    }
  }
  // Stays a null rectangle when no pixel counted as ink, so callers must check for that before
  // comparing edges.
  return box;
}

// Compares the rendered list with a picture painted here from the same font and palette. Checking
// the edges of the ink, not only the widget's size, shows where the label really lands.
TEST(RendererLayout, APickListDrawsItsLabelAtItsInnerMarginAndShrinksToItsWidestEntry) {
  for (const ThemeChoice theme : all_theme_choices) {
    SCOPED_TRACE(theme_label(theme));
    // Each theme is drawn twice, showing its own entry and the first one. The widget must be as
    // wide as its widest entry in both, whichever label is showing.
    for (const PickList& list : {themes(static_cast<std::size_t>(theme)), themes(0)}) {
      RenderedWindow w({400, 100});
      w.render(Row{.padding = Padding::all(10), .children = {list}}, theme);
      const auto* widget = w.window->findChild<QComboBox*>();
      // Measured with the widget's own font, so the expected size follows the font in use rather
      // than fixed numbers.
      const QFontMetrics metrics(widget->font());
      int widest = 0;
      for (const std::string& entry : list.entries) {
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(entry)));
      }
      constexpr int arrow = 20;
      // The 10, 10 position comes from the row's padding. The width is the widest entry, 10 px of
      // margin on each side and the arrow; the height is one line plus 5 px above and below.
      EXPECT_EQ(widget->geometry(), QRect(10, 10, widest + 10 + 10 + arrow, metrics.height() + 5 + 5));

      // The label as a line of text in a box one line high, 10 px in and
      // 5 px down, puts it, against the list's own fill.
      const QPalette colours = widget->palette();
      const QString label = QString::fromStdString(list.entries[list.selected]);
      QImage expected(widget->size(), QImage::Format_RGB32);
      expected.fill(colours.color(QPalette::Button));
      QPainter painter(&expected);
      painter.setFont(widget->font());
      painter.setPen(colours.color(QPalette::Text));
      // The box is as wide as the widest entry, but the label is left aligned in it, so a shorter
      // entry must start at the same 10 px.
      painter.drawText(QRect(10, 5, widest, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
      painter.end();
      // Cut out to the widget's rectangle, so both pictures share the widget's top left corner as
      // their origin.
      const QImage shown = w.picture().copy(widget->geometry());
      // Left of the arrow, inside the frame.
      const QRect label_room(2, 2, widget->width() - 10 - arrow - 2, widget->height() - 4);
      const QColor ink = colours.color(QPalette::Text);
      const QColor paper = colours.color(QPalette::Button);
      // Within a pixel: the list's fill is a gradient, which moves an
      // antialiased edge's pixel across the line between ink and fill.
      const QRect found = ink_box(shown, label_room, ink, paper);
      const QRect wanted = ink_box(expected, label_room, ink, paper);
      // Without this, two pictures with no ink would have equal empty boxes and the comparison
      // below would pass.
      EXPECT_FALSE(wanted.isEmpty());
      for (const auto& [edge, a, b] :
           {std::tuple{"left", found.left(), wanted.left()}, std::tuple{"top", found.top(), wanted.top()},
            std::tuple{"right", found.right(), wanted.right()},
            std::tuple{"bottom", found.bottom(), wanted.bottom()}}) {
        EXPECT_LE(std::abs(a - b), 1) << label.toStdString() << " " << edge << " " << a << " against " << b;
      }
    }
  }
}

// The grid is 6 * 55 + 5 * 4 = 350 px a side, far more than the 120 by 90 the window is shrunk to,
// so any minimum derived from the content would stop the resize.
TEST(RendererLayout, WindowHasNoMinimumSize) {
  RenderedWindow w;
  w.render(centred(grid(6, 1, true, 55)));
  const QSize grid_size = united_geometry(by_text<ButtonWidget>(w.window.get())).size();
  EXPECT_EQ(w.window->minimumSize(), QSize(0, 0));
  // A default QSize is invalid, which is how Qt says that a widget recommends no minimum; a size
  // of 0 by 0 would be a different answer.
  EXPECT_EQ(w.window->minimumSizeHint(), QSize());
  w.window->resize(120, 90);
  // Lets the resize and any layout it causes take effect before the sizes are read.
  QApplication::processEvents();
  EXPECT_EQ(w.window->size(), QSize(120, 90));
  const QRect all = united_geometry(by_text<ButtonWidget>(w.window.get()));
  EXPECT_EQ(all.size(), grid_size) << "cells keep their size when the window is smaller";
}

// Renders four trees into one window and compares widget pointers between them. The pointers show
// whether a widget was kept or replaced, which its text and position could not.
TEST(RendererReconcile, KeepsWidgetsWhoseElementKeepsItsKindAndPlace) {
  RenderedWindow w;
  w.render(centred(Column{.children = {Text{.content = " 请按顺序点击：1"}, grid(3, 1)}}));
  const auto cells_before = by_text<ButtonWidget>(w.window.get());
  const QLabel* status_before = w.window->findChild<QLabel*>();

  w.render(centred(Column{.children = {Text{.content = " 请按顺序点击：2"}, grid(3, 2)}}));
  // Map equality compares labels and pointers together, so this also fails if the cells were kept
  // but their numbers had moved to other widgets.
  EXPECT_EQ(by_text<ButtonWidget>(w.window.get()), cells_before) << "a press keeps every cell widget";
  EXPECT_EQ(w.window->findChild<QLabel*>(), status_before);
  EXPECT_EQ(status_before->text(), " 请按顺序点击：2");

  // A different kind at a place gets a new widget there, and only there.
  w.render(centred(Column{.children = {fixed(10, 10, "new"), grid(3, 2)}}));
  // findChildren also returns hidden widgets, so zero means the label is gone and not just out of
  // sight.
  EXPECT_EQ(w.window->findChildren<QLabel*>().size(), 0) << "the replaced text widget is deleted";
  auto cells_after = by_text<ButtonWidget>(w.window.get());
  EXPECT_TRUE(cells_after.contains("new"));
  // The new button shares the cells' type and so appears in the map; taking it out leaves the nine
  // cells to compare with the earlier map.
  cells_after.erase("new");
  EXPECT_EQ(cells_after, cells_before);

  // A bigger grid keeps the cells at the places that existed and adds the rest.
  w.render(centred(Column{.children = {fixed(10, 10, "new"), grid(4, 1)}}));
  // Sixteen cells and the "new" button, hidden ones included. The check on the visible map below
  // would fail if an added cell existed but was never shown.
  EXPECT_EQ(w.window->findChildren<ButtonWidget*>().size(), 17U);
  // The added cells are shown, at the places the layout gave them: in the
  // fourth row and column, one cell pitch beyond the third.
  const auto cells = by_text<ButtonWidget>(w.window.get());
  ASSERT_EQ(cells.size(), 17U) << "every cell, the added ones too, is on screen";
  // In a 4 by 4 grid 11 is in the third row and column and 16 in the fourth, so they differ by one
  // pitch each way: 65 + 4 = 69.
  EXPECT_EQ(cells.at("16")->geometry().topLeft() - cells.at("11")->geometry().topLeft(), QPoint(69, 69));
}

// A rebuild that recreated the combo box, or refilled it carelessly, would close the popup under
// the user's hand. The test keeps the popup open across two renders and checks the same widget is
// still there.
TEST(RendererReconcile, OpenPickListStaysOpenAcrossARebuild) {
  RenderedWindow w;
  auto screen = [](const char* status, std::size_t selected) {
    return centred(Column{.children = {Text{.content = status},
                                       Row{.spacing = 10, .children = {Text{.content = "皮肤:"}, themes(selected)}}}});
  };
  w.render(screen(" 请按顺序点击：3", 1));
  auto* list = w.window->findChild<QComboBox*>();
  ASSERT_NE(list, nullptr);
  list->showPopup();
  QApplication::processEvents();
  // A precondition: if the popup never opened, the later check that it stayed open would say
  // nothing.
  ASSERT_TRUE(list->view()->isVisible());

  // What a SoundFinished brings: the same tree, and a status line that changed.
  w.render(screen(" 请按顺序点击：3", 1));
  w.render(screen(" 请按顺序点击：4", 1));
  EXPECT_EQ(w.window->findChild<QComboBox*>(), list);
  EXPECT_TRUE(list->view()->isVisible());
  // The count would grow past the four themes if a rebuild appended the entries again.
  EXPECT_EQ(list->count(), 4);
  EXPECT_EQ(list->currentText(), "深色主题");

  list->hidePopup();
  // activated is the signal Qt sends when the user picks an entry, and it is raised by hand here.
  // Index 3 must lead to the fourth on_select message, the one for Ferra.
  emit list->activated(3);
  ASSERT_EQ(w.sent.size(), 1U);
  EXPECT_EQ(w.sent[0], Message{ThemeSelected{ThemeChoice::Ferra}});

  // Now the state itself asks for entry 3. Changing the shown entry must not be taken for a user's
  // choice, or each theme change would send its message a second time.
  w.render(screen(" 请按顺序点击：4", 3));
  EXPECT_EQ(list->currentText(), "Ferra 主题");
  EXPECT_EQ(w.sent.size(), 1U) << "selecting from the state sends nothing";
}

// Samples the centre of five buttons in a row, three enabled and then two disabled, in every
// theme.
TEST(RendererPaint, FillsFollowTheThemeAndDisabledCellsAreHalfOpaque) {
  // The palettes' figures are the theme test's; here, that they reach the
  // screen exactly.
  for (const ThemeChoice theme : all_theme_choices) {
    const ThemePalette palette = theme_palette(theme);
    // The secondary look's fill is taken from button_colors, while the primary and success fills
    // below are compared with the palette's own entries.
    const QColor neutral = rgb(button_colors(palette, ButtonLook::Secondary).fill);
    RenderedWindow w({300, 100});
    Row row{.spacing = 10, .padding = Padding::all(10)};
    for (ButtonLook look : {ButtonLook::Primary, ButtonLook::Success, ButtonLook::Secondary}) {
      row.children.emplace_back(Button{.width = 40, .height = 40, .look = look, .on_press = Restart{}});
    }
    // No on_press, so these two are disabled. They take places 3 and 4, after the three enabled
    // ones.
    for (ButtonLook look : {ButtonLook::Success, ButtonLook::Secondary}) {
      row.children.emplace_back(Button{.width = 40, .height = 40, .look = look});
    }
    w.render(row, theme);
    const QColor background = rgb(palette.background);
    const QColor success = rgb(palette.success);
    const QImage picture = w.picture();
    // The centre of button i: 10 px of padding, 50 px per button with its gap, and half of 40.
    // Button 3 is sampled at x = 180, and y is 10 + 20 = 30 throughout.
    auto at = [&](int i) { return picture.pixelColor(10 + i * 50 + 20, 30); };
    const std::string name = theme_label(theme);
    EXPECT_TRUE(near(picture.pixelColor(2, 2), background, 0)) << name;
    EXPECT_TRUE(near(at(0), rgb(palette.primary), 0)) << name;
    EXPECT_TRUE(near(at(1), success, 0)) << name;
    EXPECT_TRUE(near(at(2), neutral, 0)) << name;
    // Full fills must match exactly, with tolerance 0. The half blends use near's default
    // tolerance, since blending has to round to whole colour values.
    EXPECT_TRUE(near(at(3), half_over(success, background))) << name << " disabled success";
    EXPECT_TRUE(near(at(4), half_over(neutral, background))) << name << " disabled secondary";
  }
}

// The label is a solid square so that the glyph has an inside painted in the pure label colour,
// free of antialiased edges.
TEST(RendererPaint, LabelsUseTheLooksContrastColour) {
  RenderedWindow w({200, 100});
  w.render(Row{.children = {Button{.label = "■", .label_size = 40, .width = 80, .height = 80, .on_press = Restart{}}}},
           ThemeChoice::Light);
  const QColor label = rgb(button_colors(theme_palette(ThemeChoice::Light), ButtonLook::Primary).label);
  const QImage picture = w.picture();
  bool found = false;
  // Scans the middle half of the button's centre row instead of one fixed pixel, because the
  // glyph's exact width and place depend on the font. One matching pixel is enough.
  for (int x = 20; x < 60 && !found; ++x) {
    found = near(picture.pixelColor(x, 40), label, 2);
  }
  EXPECT_TRUE(found);
}

// The enabled and the disabled grid carry the same labels, so buttons are sorted by isEnabled()
// and then searched by text within each group.
TEST(RendererInput, ClicksAndKeysSendTheButtonsMessageAndDisabledButtonsStayQuiet) {
  RenderedWindow w;
  w.render(centred(Column{.spacing = 4, .children = {grid(3, 1), grid(3, 1, false)}}));
  w.window->activateWindow();
  // Waits until the window is active; setFocus below gives no keyboard focus in an inactive
  // window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
  std::vector<ButtonWidget*> enabled;
  std::vector<ButtonWidget*> disabled;
  for (auto* b : w.window->findChildren<ButtonWidget*>()) {
    (b->isEnabled() ? enabled : disabled).push_back(b);
  }
  ASSERT_EQ(enabled.size(), 9U);
  ASSERT_EQ(disabled.size(), 9U);
  auto* five = *std::ranges::find_if(enabled, [](auto* b) { return b->text() == "5"; });
  auto* seven = *std::ranges::find_if(enabled, [](auto* b) { return b->text() == "7"; });

  QTest::mouseClick(five, Qt::LeftButton);
  seven->setFocus(Qt::TabFocusReason);
  QTest::keyClick(seven, Qt::Key_Space);
  QTest::keyClick(seven, Qt::Key_Return);
  QTest::keyClick(seven, Qt::Key_Enter);
  // Clicks every disabled cell, after the enabled ones have been pressed. A message from any of
  // them would make the list longer than the four expected.
  for (auto* b : disabled) {
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // One entry for the mouse click on 5, then one each for Space, Return and the number pad's Enter
  // on 7. The order is checked too.
  const std::vector<Message> expected{CellClicked{5}, CellClicked{7}, CellClicked{7}, CellClicked{7}};
  EXPECT_EQ(w.sent, expected);
}

// The enabled button spans x = 10 to 69 and the disabled one, after a gap of 20, x = 90 to 149, so
// 40 and 120 are their centres.
TEST(RendererInput, HoverShowsTheStrongerShadeOnlyOnEnabledButtons) {
  RenderedWindow w({300, 100});
  w.render(
      Row{.spacing = 20,
          .padding = Padding::all(10),
          .children = {Button{.width = 60, .height = 60, .on_press = Restart{}}, Button{.width = 60, .height = 60}}},
      ThemeChoice::KanagawaDragon);
  const ButtonColors colors = button_colors(theme_palette(ThemeChoice::KanagawaDragon), ButtonLook::Primary);
  const QColor background = rgb(theme_palette(ThemeChoice::KanagawaDragon).background);
  QTest::mouseMove(w.window.get(), {40, 40});
  // Delivers the enter and leave events that the move causes, so the picture is taken with the new
  // hover state.
  QApplication::processEvents();
  EXPECT_TRUE(near(w.picture().pixelColor(40, 40), rgb(colors.hover_fill), 0));
  QTest::mouseMove(w.window.get(), {120, 40});
  QApplication::processEvents();
  // With the pointer moved on to the second button, the first must be back to its normal fill,
  // while the second stays at its half blend despite the pointer over it.
  EXPECT_TRUE(near(w.picture().pixelColor(40, 40), rgb(colors.fill), 0));
  EXPECT_TRUE(near(w.picture().pixelColor(120, 40), half_over(rgb(colors.fill), background)));
}

// The second render puts the list where c was and moves c one place on. Qt's default tab order
// follows the order in which widgets were created, so the order has to be set from the tree after
// such a change.
TEST(RendererInput, TabFollowsTheTreeOrderAfterRebuilds) {
  RenderedWindow w;
  w.render(Column{.children = {fixed(40, 20, "a"), fixed(40, 20, "c")}});
  w.render(Column{.children = {fixed(40, 20, "a"), themes(0), fixed(40, 20, "c")}});
  w.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
  // Looked up after the second render, because c's old place now holds another kind of widget and
  // its first button may be gone.
  auto buttons = by_text<ButtonWidget>(w.window.get());
  buttons["a"]->setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), w.window->findChild<QComboBox*>());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), buttons["c"]);
}

// The grid as a player meets it: 1 3 5 / 8 7 2 / 4 9 6, between a button
// before it and a drop-down list after it, as on the main screen.
struct KeyboardGrid : RenderedWindow {
  // Uses EXPECT_TRUE because googletest's ASSERT macros return from the function and cannot be
  // used in a constructor.
  KeyboardGrid() {
    render(screen({1, 3, 5, 8, 7, 2, 4, 9, 6}));
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  // Static, so that a test can render the same screen again with other numbers. The grid stays the
  // second child each time, which is what lets its cells be matched by place.
  static Element screen(const std::vector<int>& numbers) {
    return centred(Column{.spacing = 15, .children = {fixed(80, 30, "before"), dealt(numbers), themes(0)}});
  }

  // Searches afresh on each call, since a render can give a label to another widget. A label that
  // is not on screen makes at() throw.
  ButtonWidget* button(const QString& label) const { return by_text<ButtonWidget>(window.get()).at(label); }
  QWidget* focused() const { return QApplication::focusWidget(); }
  // Names the focused control for the tables below: a button by its text, the drop-down as "list",
  // and "?" for anything else, including no focus at all.
  QString focused_label() const {
    auto* b = qobject_cast<ButtonWidget*>(focused());
    return b ? b->text() : focused() == window->findChild<QComboBox*>() ? "list" : "?";
  }
};

// The expected moves follow the places on screen and not the numbers: from 7, Left goes to 8 and
// Up goes to 3.
TEST(RendererKeyboard, ArrowKeysMoveTheFocusAcrossTheGridAsItIsLaidOut) {
  struct Case {
    const char* from;
    Qt::Key key;
    const char* to;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  };
  const Case cases[] = {
      // From the middle, each way one cell; Home and End to the row's ends.
      {"7", Qt::Key_Left, "8"},
      {"7", Qt::Key_Right, "2"},
      {"7", Qt::Key_Up, "3"},
      {"7", Qt::Key_Down, "9"},
      {"7", Qt::Key_Home, "8"},
      {"7", Qt::Key_End, "2"},
      // The arrows of the number pad are the same keys.
      {"7", Qt::Key_Down, "9", Qt::KeypadModifier},
      // At each edge the focus stays; along it, it moves.
      {"1", Qt::Key_Left, "1"},
      {"1", Qt::Key_Up, "1"},
      {"1", Qt::Key_Home, "1"},
      {"1", Qt::Key_End, "5"},
      {"3", Qt::Key_Up, "3"},
      {"3", Qt::Key_Down, "7"},
      {"5", Qt::Key_Right, "5"},
      {"5", Qt::Key_Up, "5"},
      {"8", Qt::Key_Left, "8"},
      {"2", Qt::Key_Right, "2"},
      {"2", Qt::Key_Home, "8"},
      {"4", Qt::Key_Left, "4"},
      {"4", Qt::Key_Down, "4"},
      {"4", Qt::Key_Up, "8"},
      {"9", Qt::Key_Down, "9"},
      {"6", Qt::Key_Right, "6"},
      {"6", Qt::Key_Down, "6"},
      {"6", Qt::Key_Home, "4"},
      {"6", Qt::Key_End, "6"},
      // Tab and Shift+Tab still walk every control, out of the grid too.
      {"1", Qt::Key_Tab, "3"},
      {"5", Qt::Key_Tab, "8"},
      {"6", Qt::Key_Tab, "list"},
      {"1", Qt::Key_Backtab, "before"},
      {"8", Qt::Key_Backtab, "5"},
  };
  KeyboardGrid w;
  for (const Case& c : cases) {
    // Every case sets its own starting cell, so one window serves them all and a failed move does
    // not spoil the next case.
    w.button(c.from)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.focused(), c.key, c.modifiers);
    EXPECT_EQ(w.focused_label(), c.to) << c.from << " " << QKeySequence(c.key).toString().toStdString();
  }
  EXPECT_TRUE(w.sent.empty()) << "moving the focus sends no message";

  // The focused cell is pressed as before; the press is the only message.
  w.button("6")->setFocus(Qt::TabFocusReason);
  // Traced on the grid: from 6, Up goes to 2 and then 5, Home to 1, where Return sends the first
  // message. Right then goes to 3, where Space sends the second.
  QTest::keyClick(w.focused(), Qt::Key_Up);
  QTest::keyClick(w.focused(), Qt::Key_Up);
  QTest::keyClick(w.focused(), Qt::Key_Home);
  QTest::keyClick(w.focused(), Qt::Key_Return);
  QTest::keyClick(w.focused(), Qt::Key_Right);
  QTest::keyClick(w.focused(), Qt::Key_Space);
  const std::vector<Message> expected{CellClicked{1}, CellClicked{3}};
  EXPECT_EQ(w.sent, expected);
}

// The list is on the same screen as the grid, yet the arrow keys must neither move the focus away
// from it nor, while it is closed, change its entry.
TEST(RendererKeyboard, TheListsKeepTheirOwnArrowKeys) {
  KeyboardGrid w;
  auto* list = w.window->findChild<QComboBox*>();
  list->setFocus(Qt::TabFocusReason);
  for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End}) {
    QTest::keyClick(list, key);
    EXPECT_EQ(w.focused(), list) << QKeySequence(key).toString().toStdString();
  }
  // By default a closed QComboBox changes its entry on Up and Down, which would switch the theme
  // at a key press; the index must still be 0 after all six keys.
  EXPECT_EQ(list->currentIndex(), 0) << "a closed list steps through nothing";
  EXPECT_TRUE(w.sent.empty());

  // Opened, the list's own view takes the arrows and chooses with Enter.
  QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
  // The keys that follow go to the popup's view, so there is no point in going on unless it
  // opened.
  ASSERT_TRUE(list->view()->isVisible());
  QTest::keyClick(list->view(), Qt::Key_Down);
  QTest::keyClick(list->view(), Qt::Key_Down);
  QTest::keyClick(list->view(), Qt::Key_Up);
  QTest::keyClick(list->view(), Qt::Key_Return);
  // Starting at entry 0, Down, Down and Up pass through 1 and 2 and back to 1, which is
  // KanagawaDragon. One message is expected, so entries that were only highlighted send nothing.
  const std::vector<Message> expected{ThemeSelected{ThemeChoice::KanagawaDragon}};
  EXPECT_EQ(w.sent, expected);
}

// Focus belongs to the widget, and widgets are matched by place, so the focus stays put while the
// number under it changes.
TEST(RendererKeyboard, AReshuffleKeepsTheFocusOnTheSamePlaceInTheGrid) {
  KeyboardGrid w;
  w.button("1")->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w.focused(), Qt::Key_Down);
  QTest::keyClick(w.focused(), Qt::Key_Right);
  // From 1, Down reaches 8 and Right reaches 7, the middle cell. The pointer is kept because the
  // label will change with the next render.
  QWidget* middle = w.focused();
  ASSERT_EQ(w.focused_label(), "7");

  w.render(KeyboardGrid::screen({9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(w.focused(), middle) << "the middle keeps the focus, not the number 7";
  EXPECT_EQ(w.focused_label(), "5");

  // A larger grid keeps the places the smaller one had.
  std::vector<int> sixteen(16);
  std::iota(sixteen.begin(), sixteen.end(), 1);
  w.render(KeyboardGrid::screen(sixteen));
  EXPECT_EQ(w.focused(), middle);
  // The second row and second column of a 4 by 4 grid in order holds 6, so the same widget now
  // shows 6.
  EXPECT_EQ(w.focused_label(), "6");
  // The second row now ends at 8, in a column the smaller grid did not have. Downwards the focus
  // goes to 12 and 16, and the third press stays on 16 at the edge.
  QTest::keyClick(w.focused(), Qt::Key_End);
  EXPECT_EQ(w.focused_label(), "8") << "the arrows know the grid's new size";
  QTest::keyClick(w.focused(), Qt::Key_Down);
  QTest::keyClick(w.focused(), Qt::Key_Down);
  QTest::keyClick(w.focused(), Qt::Key_Down);
  EXPECT_EQ(w.focused_label(), "16");
}

// The ring is painted outside the cell's own rectangle, so both the surroundings and the untouched
// inside are checked, in every theme.
TEST(RendererPaint, KeyboardFocusShowsARingInTheTextColourAroundTheCellAndLeavesItsFill) {
  for (const ThemeChoice theme : all_theme_choices) {
    SCOPED_TRACE(theme_label(theme));
    const ThemePalette palette = theme_palette(theme);
    RenderedWindow w({300, 120});
    // The 20 px of padding leaves room for a ring around the outer sides. The cells span x = 20 to
    // 84 and 89 to 153, so the 4 px gap holds one clear pixel, the two ring pixels and one more
    // pixel before the neighbour.
    w.render(Row{.spacing = 4,
                 .padding = Padding::all(20),
                 .children = {Column{.arrow_key_grid = true,
                                     .children = {Row{.spacing = 4,
                                                      .children = {cell(1, ButtonLook::Success, true, 65),
                                                                   cell(2, ButtonLook::Primary, true, 65)}}}}}},
             theme);
    w.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
    auto cells = by_text<ButtonWidget>(w.window.get());
    // Taken before any click or key, as the reference for what each cell looks like inside.
    const QImage unfocused = w.picture();

    // A ring two pixels wide, one clear pixel out from each side's middle.
    auto ring_around = [&](const QImage& picture, const QRect& r) {
      const QColor text = rgb(palette.text);
      const QColor background = rgb(palette.background);
      const int mid_x = r.center().x();
      const int mid_y = r.center().y();
      // right() and bottom() are the last pixels inside the cell. For the first cell right() is
      // 84, so 85 must be background and 86 and 87 the ring. Colours are compared exactly, without
      // near.
      const bool ring =
          picture.pixelColor(r.left() - 3, mid_y) == text && picture.pixelColor(r.left() - 2, mid_y) == text &&
          picture.pixelColor(r.right() + 2, mid_y) == text && picture.pixelColor(r.right() + 3, mid_y) == text &&
          picture.pixelColor(mid_x, r.top() - 3) == text && picture.pixelColor(mid_x, r.top() - 2) == text &&
          picture.pixelColor(mid_x, r.bottom() + 3) == text;
      const bool clear = picture.pixelColor(r.left() - 1, mid_y) == background &&
                         picture.pixelColor(r.right() + 1, mid_y) == background &&
                         picture.pixelColor(mid_x, r.top() - 1) == background;
      return ring && clear;
    };
    // Pixel for pixel equality of the cell's own area, label included.
    auto same_inside = [](const QImage& a, const QImage& b, const QRect& r) { return a.copy(r) == b.copy(r); };

    // A click gives the cell focus as well, but no ring may appear, so the ring depends on how the
    // focus arrived and not on focus alone.
    QTest::mouseClick(cells["1"], Qt::LeftButton);
    QApplication::processEvents();
    // Confirms that the click did move the focus; otherwise the missing ring below would prove
    // nothing.
    ASSERT_EQ(QApplication::focusWidget(), cells["1"]);
    EXPECT_FALSE(ring_around(w.picture(), cells["1"]->geometry())) << "no ring after a click";

    QTest::keyClick(cells["1"], Qt::Key_Right);
    QApplication::processEvents();
    const QImage focused_two = w.picture();
    EXPECT_TRUE(ring_around(focused_two, cells["2"]->geometry()));
    EXPECT_FALSE(ring_around(focused_two, cells["1"]->geometry())) << "the ring went with the focus";
    EXPECT_TRUE(same_inside(focused_two, unfocused, cells["2"]->geometry())) << "the primary fill is untouched";

    QTest::keyClick(cells["2"], Qt::Key_Left);
    QApplication::processEvents();
    const QImage focused_one = w.picture();
    EXPECT_TRUE(ring_around(focused_one, cells["1"]->geometry()));
    EXPECT_TRUE(same_inside(focused_one, unfocused, cells["1"]->geometry())) << "the success fill is untouched";
    EXPECT_TRUE(same_inside(focused_one, unfocused, cells["2"]->geometry())) << "nor does the ring reach a neighbour";
  }
}

// Checks what a screen reader would be given, through Qt's accessibility interface and not through
// the widgets' own getters.
TEST(RendererAccessibility, EveryControlExposesItsText) {
  RenderedWindow w;
  w.render(centred(
      Column{.children = {Text{.content = " 请按顺序点击：1"}, fixed(80, 30, "重新开始"), grid(3, 1), themes(2)}}));
  auto name_of = [](QObject* o) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    // A widget without an interface yields an empty name, so it fails the comparison with its text
    // instead of crashing the test.
    return a ? a->text(QAccessible::Name) : QString();
  };
  EXPECT_EQ(name_of(w.window->findChild<QLabel*>()), " 请按顺序点击：1");
  for (auto* b : w.window->findChildren<ButtonWidget*>()) {
    EXPECT_EQ(name_of(b), b->text());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(b)->role(), QAccessible::Button);
  }
  auto* list = w.window->findChild<QComboBox*>();
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::ComboBox);
  // The shown entry is exposed as the combo box's value, not as its name; themes(2) selects the
  // third theme.
  EXPECT_EQ(a->text(QAccessible::Value), "CatppuccinMocha 主题");
}

// Gives each picture test its own temporary folder, made before the test and removed after it.
class RendererImages : public ::testing::Test {
 protected:
  // The process id and the test's name both go into the folder name, so test processes running
  // side by side do not share files.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("quorveen-images-" + std::to_string(QCoreApplication::applicationPid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  // googletest runs this even when an assertion ended the test early, so failures leave no folder
  // behind.
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Writes a picture of one colour into the test's folder and returns its path. Using a name again
  // replaces the file, which the replacement test depends on. A failed save is recorded with
  // EXPECT_TRUE, since ASSERT_TRUE cannot be used in a function that returns a value.
  std::filesystem::path picture(const char* name, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const auto file = dir / name;
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
    return file;
  }

  std::filesystem::path dir;
};

// Four boxes of 200 by 200 stand side by side: wide at x = 0, small at 200, broken at 400 and
// missing at 600.
TEST_F(RendererImages, ScaleToFitCentredAndLeaveBrokenOrMissingFilesEmpty) {
  const auto wide = picture("wide.png", {400, 100}, Qt::red);
  const auto small = picture("small.png", {50, 50}, Qt::blue);
  const auto broken = dir / "broken.png";
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // render reads them.
  std::ofstream(broken) << "not a picture";
  RenderedWindow w({800, 200});
  w.render(Row{.children = {Image{wide, 200, 200}, Image{small, 200, 200}, Image{broken, 200, 200},
                            Image{dir / "missing.png", 200, 200}}},
           ThemeChoice::Light);
  const QImage shot = w.picture();
  const QColor white(Qt::white);
  EXPECT_TRUE(near(shot.pixelColor(100, 100), Qt::red, 0));
  // Scaled by a half, the wide picture fills y = 75 to 124. Row 76 is just inside it, and rows 70
  // and 130 are just outside.
  EXPECT_TRUE(near(shot.pixelColor(2, 76), Qt::red, 0));
  EXPECT_TRUE(near(shot.pixelColor(100, 70), white, 0)) << "400x100 becomes 200x50, centred";
  EXPECT_TRUE(near(shot.pixelColor(100, 130), white, 0));
  EXPECT_TRUE(near(shot.pixelColor(203, 3), Qt::blue, 0)) << "50x50 is enlarged to the whole box";
  EXPECT_TRUE(near(shot.pixelColor(397, 197), Qt::blue, 0));
  // Three points in the broken file's box and three in the missing one's; all must show the
  // background.
  for (int x : {410, 500, 590, 610, 700, 790}) {
    EXPECT_TRUE(near(shot.pixelColor(x, 100), white, 0)) << x;
  }
  for (auto* box : w.window->findChildren<ImageBox*>()) {
    // A picture that cannot be loaded still takes up its full box, so its neighbours do not shift.
    EXPECT_EQ(box->size(), QSize(200, 200));
  }
}

// The same tree is rendered three times while the file changes underneath, so an unchanged path
// must not be taken to mean an unchanged picture.
TEST_F(RendererImages, AReplacedFileShowsTheNewPicture) {
  const auto file = picture("z.png", {20, 20}, Qt::red);
  RenderedWindow w({200, 200});
  const Element tree = Row{.children = {Image{file, 200, 200}}};
  w.render(tree);
  EXPECT_TRUE(near(w.picture().pixelColor(100, 100), Qt::red, 0));
  // Both the size and the colour differ from the first file, under the same name.
  picture("z.png", {30, 30}, Qt::green);
  w.render(tree);
  EXPECT_TRUE(near(w.picture().pixelColor(100, 100), Qt::green, 0));
  std::filesystem::remove(file);
  w.render(tree);
  // Once the file is gone the old picture must go too, leaving the background. These renders name
  // no theme, and the background expected is KanagawaDragon's.
  EXPECT_TRUE(near(w.picture().pixelColor(100, 100), rgb(theme_palette(ThemeChoice::KanagawaDragon).background), 0));
}

// A game folder may lie deeper than Windows' old limit of 260 characters.
TEST_F(RendererImages, APictureDeeperThanTheOldPathLimitShows) {
  // Goes through UTF-16 so that a temporary path with characters outside the local code page
  // survives the conversion; the path given to Image below is converted back the same way.
  const QString top = QString::fromStdU16String(dir.u16string()) + "/deep";
  // Each round adds 30 characters, slash included, so the finished folder path is 301 to 330
  // characters long, unless `top` alone was longer. Each single folder name stays short; only the
  // whole path is long.
  QString deep = top;
  while (deep.size() <= 300) deep += "/a-folder-of-thirty-characters";
  ASSERT_TRUE(QDir().mkpath(deep));
  QImage image(QSize(20, 20), QImage::Format_RGB32);
  image.fill(Qt::blue);
  ASSERT_TRUE(image.save(deep + "/z.png", "PNG"));

  RenderedWindow w({200, 200});
  w.render(Row{.children = {Image{std::filesystem::path((deep + "/z.png").toStdU16String()), 200, 200}}});
  EXPECT_TRUE(near(w.picture().pixelColor(100, 100), Qt::blue, 0));
  // Removes the deep tree through QDir, as it was made, before TearDown clears what is left of the
  // test's folder.
  QDir(top).removeRecursively();
}

}  // namespace
}  // namespace quorveen
