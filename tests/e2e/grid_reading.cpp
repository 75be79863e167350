/*
 * Finds the game's grid in a picture of the window and reads text by drawing the same text with Qt
 * and comparing the ink. `cells` locates the grid by its cells' fill, `numbers` crops each label
 * and scores it against the masks cached by `digits`, and `cells_by_number` sorts the cells by
 * that result. `read_text` instead slides newly drawn masks over an area. Drawing creates a
 * QGuiApplication for the length of the call, so the calling process must not hold one of its own.
 * The last functions measure controls by where pixels differ from the exact background colour.
 */
#include "tests/e2e/grid_reading.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>

#include "screens/main_screen.h"
#include "screens/theme.h"

namespace quorveen::testing {
namespace {

// Must equal the gap the main screen leaves between cells, since `cells` computes every position
// from it.
constexpr int grid_spacing = 4;
// Far enough inside a cell to miss its antialiased corners.
constexpr int cell_inset = 4;

int channel(std::uint32_t colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); }

// Allows 3 steps per channel for rounding: 0x102030 matches 0x132030 but not 0x142030.
bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(channel(a, shift) - channel(b, shift)) > 3) return false;
  }
  return true;
}

// Squared, since callers only compare distances; the largest value, 3 * 255 * 255 = 195075, fits
// an int.
int distance2(std::uint32_t a, std::uint32_t b) {
  int sum = 0;
  for (int shift : {0, 8, 16}) {
    const int d = channel(a, shift) - channel(b, shift);
    sum += d * d;
  }
  return sum;
}

// Half opacity over the background, as a disabled button is drawn.
std::uint32_t faded(std::uint32_t fill, std::uint32_t background) {
  // The mask clears the bit that each channel's shift pushes into its neighbour. Both halves round
  // down, so 0xFF over 0x01 gives 0x7F rather than 0x80, which `near` tolerates.
  return ((fill >> 1) & 0x7F7F7FU) + ((background >> 1) & 0x7F7F7FU);
}

// The ink of a label, cropped to where there is any.
struct Mask {
  int width = 0;
  int height = 0;
  std::vector<bool> ink;

  // Points past the right or bottom edge count as blank, so masks of different sizes can be
  // compared. Negative coordinates are not checked.
  bool at(int x, int y) const { return x < width && y < height && ink[static_cast<std::size_t>(y * width + x)]; }
};

// `is_ink` is asked again for each pixel inside the box, so it must give the same answer both
// times.
template <class IsInk>
Mask crop(int width, int height, IsInk is_ink) {
  // The bounds start inside out, so the first ink pixel sets all four and `right` stays -1 when
  // there is none.
  int left = width;
  int top = height;
  int right = -1;
  int bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (is_ink(x, y)) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  Mask mask;
  if (right < 0) return mask;
  mask.width = right - left + 1;
  mask.height = bottom - top + 1;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) mask.ink.push_back(is_ink(x, y));
  }
  return mask;
}

// Shared ink over all ink, the two masks laid on each other at their top-left corners.
double likeness(const Mask& a, const Mask& b) {
  int both = 0;
  int either = 0;
  for (int y = 0; y < std::max(a.height, b.height); ++y) {
    for (int x = 0; x < std::max(a.width, b.width); ++x) {
      const bool in_a = a.at(x, y);
      const bool in_b = b.at(x, y);
      both += in_a && in_b ? 1 : 0;
      either += in_a || in_b ? 1 : 0;
    }
  }
  // Two masks without ink count as unlike, which also avoids dividing by zero.
  return either == 0 ? 0.0 : static_cast<double>(both) / either;
}

// The machine's sans-serif family, as Qt resolves it here.
QString machine_sans() {
  // QFontInfo gives the family actually matched, not the one asked for. It needs a running
  // QGuiApplication, which `drawn` has created by the time it calls this.
  QFont probe;
  probe.setStyleHint(QFont::SansSerif);
  probe.setFamily("sans-serif");
  return QFontInfo(probe).family();
}

// Each text as Qt draws it at `pixel_size` in a font of `families` (first
// choice first; an empty name is the machine's sans-serif), cropped to its ink.
// Drawn by a Qt of our own on the offscreen platform.
std::vector<Mask> drawn(const std::vector<std::string>& texts, const std::vector<std::string>& families,
                        int pixel_size) {
  std::vector<Mask> masks;
  // Set before the application is constructed, because Qt picks its platform then.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps referring to `argc` and `argv`, so they are locals that outlive it.
  int argc = 1;
  char name[] = "grid_reading";
  char* argv[] = {name, nullptr};
  const QGuiApplication app(argc, argv);
  QStringList faces;
  for (const std::string& family : families) {
    faces.push_back(family.empty() ? machine_sans() : QString::fromStdString(family));
  }
  QFont font;
  font.setFamilies(faces);
  font.setPixelSize(pixel_size);
  for (const std::string& text : texts) {
    const QString shown = QString::fromStdString(text);
    // Leaves two font sizes free on each side, so that strokes reaching past the advance width are
    // not cut off; `crop` removes the margin again.
    QImage image(QFontMetrics(font).horizontalAdvance(shown) + 4 * pixel_size, 3 * pixel_size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, shown);
    painter.end();
    masks.push_back(crop(image.width(), image.height(), [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; }));
  }
  return masks;
}

// 1..9 as the program draws a cell's label at 22 pixels, in `family` or, when
// that is empty, in the sans-serif family as this machine resolves it. Drawn
// once per family.
const std::vector<Mask>& digits(const std::string& family) {
  // References handed out stay valid as families are added, since a std::map does not move its
  // elements.
  static std::map<std::string, std::vector<Mask>> drawn_by_family;
  if (const auto found = drawn_by_family.find(family); found != drawn_by_family.end()) return found->second;
  return drawn_by_family.emplace(family, drawn({"1", "2", "3", "4", "5", "6", "7", "8", "9"}, {family}, 22))
      .first->second;
}

}  // namespace

// Rounds to the nearest step: 0.5 gives 127.5 and so 128. Channels must lie in 0 to 1, or they
// would spill into their neighbours.
std::uint32_t hex(ui::Color c) {
  auto byte = [](float f) { return static_cast<std::uint32_t>(std::lround(f * 255.0F)); };
  return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// The grid is taken to be centred across the window, so only its top is searched for: the first
// row with a cell's fill just inside the left edge. With an edge of 100, a 3 x 3 grid is 308 wide
// and starts at column 96 of a 500 pixel picture.
std::optional<std::vector<Rect>> GridView::cells(const Picture& picture) const {
  const std::uint32_t background = hex(theme_palette(theme_).background);
  const int n = side(size_);
  const int edge = cell_edge(size_);
  const int width = n * edge + (n - 1) * grid_spacing;
  const int left = (picture.width - width) / 2;
  // The margin check below reads three columns left of the grid; this also turns away pictures
  // narrower than the grid.
  if (left < 3) return std::nullopt;
  for (int top = 0; top + width <= picture.height; ++top) {
    if (look_of(picture.at(left + cell_inset, top)) == CellLook::Other) continue;
    // A grid of another size would have a cell where this one has its margin.
    if (!near(picture.at(left - 3, top + edge / 2), background)) return std::nullopt;
    std::vector<Rect> found;
    for (int row = 0; row < n; ++row) {
      for (int column = 0; column < n; ++column) {
        found.push_back({left + column * (edge + grid_spacing), top + row * (edge + grid_spacing), edge, edge});
      }
    }
    return found;
  }
  return std::nullopt;
}

CellLook GridView::look(const Picture& picture, const Rect& cell) const {
  return look_of(picture.at(cell.x + cell_inset, cell.centre_y()));
}

// Hover fills count too, as the pointer may rest on a cell.
CellLook GridView::look_of(std::uint32_t fill) const {
  const ui::ThemePalette palette = theme_palette(theme_);
  const ui::ButtonColors open = ui::button_colors(palette, ui::ButtonLook::Primary);
  const ui::ButtonColors cleared = ui::button_colors(palette, ui::ButtonLook::Success);
  if (near(fill, hex(open.fill)) || near(fill, hex(open.hover_fill))) return CellLook::Open;
  // A completed grid shows every cell cleared and disabled.
  if (near(fill, hex(cleared.fill)) || near(fill, hex(cleared.hover_fill)) ||
      near(fill, faded(hex(cleared.fill), hex(palette.background)))) {
    return CellLook::Cleared;
  }
  return CellLook::Other;
}

std::optional<std::vector<int>> GridView::numbers(const Picture& picture) const {
  if (size_ != GridSize::Size3x3) return std::nullopt;
  const auto found = cells(picture);
  if (!found) return std::nullopt;
  const std::uint32_t label = hex(ui::button_colors(theme_palette(theme_), ui::ButtonLook::Primary).label);

  std::vector<Mask> labels;
  for (const Rect& cell : *found) {
    if (look(picture, cell) != CellLook::Open) return std::nullopt;
    // The fill comes from the picture for each cell, so a hovered cell is split into ink and fill
    // by its own colour.
    const std::uint32_t fill = picture.at(cell.x + cell_inset, cell.centre_y());
    const int inner = cell.width - 2 * cell_inset;
    labels.push_back(crop(inner, inner, [&](int x, int y) {
      const std::uint32_t p = picture.at(cell.x + cell_inset + x, cell.y + cell_inset + y);
      return distance2(p, label) < distance2(p, fill);
    }));
  }

  // The labels are read in each candidate face; the face that matches best
  // over all cells together is the one on the screen.
  std::vector<int> best;
  // Below any possible total, so the first order tried is taken even if nothing matches.
  double best_total = -1;
  const std::vector<std::string> faces = families_.empty() ? std::vector<std::string>{""} : families_;
  for (const std::string& face : faces) {
    const auto& references = digits(face);
    std::vector<std::vector<double>> score(labels.size(), std::vector<double>(references.size()));
    for (std::size_t c = 0; c < labels.size(); ++c) {
      for (std::size_t d = 0; d < references.size(); ++d) score[c][d] = likeness(labels[c], references[d]);
    }
    // Tries all 9! = 362880 assignments, which must start from sorted order to be complete. If one
    // cell scores 0.8 as 1 and 0.7 as 7, and another 0.9 as 1 and 0.3 as 7, the first is read as
    // 7, because 0.7 + 0.9 beats 0.8 + 0.3.
    std::vector<int> order(references.size());
    std::iota(order.begin(), order.end(), 0);
    do {
      double total = 0;
      for (std::size_t c = 0; c < order.size(); ++c) total += score[c][static_cast<std::size_t>(order[c])];
      if (total > best_total) {
        best_total = total;
        best = order;
      }
    } while (std::next_permutation(order.begin(), order.end()));
  }
  // Turns indices into `references` into the digits they stand for, 0 into 1.
  for (int& digit : best) ++digit;
  return best;
}

TextMatch read_text(const Picture& picture, const Rect& area, std::uint32_t ink, std::uint32_t paper,
                    const std::vector<std::string>& candidates, int pixel_size,
                    const std::vector<std::string>& families) {
  std::vector<bool> inked(static_cast<std::size_t>(area.width * area.height));
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      const std::uint32_t p = picture.at(area.x + x, area.y + y);
      inked[static_cast<std::size_t>(y * area.width + x)] = distance2(p, ink) < distance2(p, paper);
    }
  }
  const auto at = [&](int x, int y) { return inked[static_cast<std::size_t>(y * area.width + x)]; };
  TextMatch best;
  const std::vector<Mask> masks = drawn(candidates, families, pixel_size);
  for (std::size_t i = 0; i < masks.size(); ++i) {
    const Mask& mask = masks[i];
    // A mask larger than the area gets no position at all, so that candidate cannot win.
    for (int top = 0; top + mask.height <= area.height; ++top) {
      for (int left = 0; left + mask.width <= area.width; ++left) {
        int both = 0;
        int either = 0;
        // Only the mask's own box is counted. With 50 ink pixels in the text, 45 of them on the
        // screen and 5 stray ones in the box, the likeness is 45 / 55, about 0.82.
        for (int y = 0; y < mask.height; ++y) {
          for (int x = 0; x < mask.width; ++x) {
            const bool on_screen = at(left + x, top + y);
            const bool in_text = mask.at(x, y);
            both += on_screen && in_text ? 1 : 0;
            either += on_screen || in_text ? 1 : 0;
          }
        }
        const double likeness = either == 0 ? 0.0 : static_cast<double>(both) / either;
        // On a tie the earlier candidate stays; if nothing overlaps, the text stays empty and the
        // likeness 0.
        if (likeness > best.likeness) best = {candidates[i], likeness};
      }
    }
  }
  return best;
}

std::optional<Rect> lowest_band(const Picture& picture, std::uint32_t background) {
  const auto blank = [&](int y) {
    for (int x = 0; x < picture.width; ++x) {
      if (picture.at(x, y) != background) return false;
    }
    return true;
  };
  int bottom = picture.height - 1;
  while (bottom >= 0 && blank(bottom)) --bottom;
  // With a blank picture `bottom` is -1 here, and the `top > 0` test keeps the loop from reading
  // any row.
  int top = bottom;
  while (top > 0 && !blank(top - 1)) --top;
  if (bottom < 0) return std::nullopt;
  return Rect{0, top, picture.width, bottom - top + 1};
}

std::vector<int> runs_down(const Picture& picture, int x, int below, std::uint32_t background) {
  std::vector<int> found;
  int run_start = -1;
  for (int y = below; y < picture.height; ++y) {
    const bool drawn = picture.at(x, y) != background;
    if (drawn && run_start < 0) {
      run_start = y;
    } else if (!drawn && run_start >= 0) {
      // `y` is one past the run, so rows 10 to 19 give 15. A run that reaches the picture's last
      // row is never closed and is not reported.
      found.push_back((run_start + y) / 2);
      run_start = -1;
    }
  }
  return found;
}

std::optional<int> label_inset(const Picture& picture, int x, int y, int half_height, std::uint32_t background,
                               std::uint32_t ink) {
  if (picture.at(x, y) == background) return std::nullopt;
  int left = x;
  while (left > 0 && picture.at(left - 1, y) != background) --left;
  // Past the frame, which is neither fill nor ink.
  constexpr int frame = 2;
  // Searches no further right than `x`, so the point must not lie left of the label. The rows
  // within `half_height` must be inside the picture.
  for (int column = left + frame; column <= x; ++column) {
    for (int row = y - half_height; row <= y + half_height; ++row) {
      // Sampled again in each row just inside the frame, so the label must begin further in than
      // this column.
      const std::uint32_t fill = picture.at(left + frame + 1, row);
      const std::uint32_t p = picture.at(column, row);
      if (distance2(p, ink) < distance2(p, fill)) return column - left;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<Rect>> GridView::cells_by_number(const Picture& picture) const {
  const auto shown = numbers(picture);
  if (!shown) return std::nullopt;
  const auto found = cells(picture);
  std::vector<Rect> ordered(found->size());
  // `numbers` returns each of 1 to 9 once, so every slot is filled: if the first cell shows 3, it
  // goes to index 2.
  for (std::size_t i = 0; i < shown->size(); ++i) ordered[static_cast<std::size_t>((*shown)[i] - 1)] = (*found)[i];
  return ordered;
}

}  // namespace quorveen::testing
