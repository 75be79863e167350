#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/grid_size.h"
#include "game/theme_choice.h"
#include "ui/palette.h"

namespace quorveen::testing {

// A colour as the pictures below hold it: 0xRRGGBB.
std::uint32_t hex(ui::Color c);

// A window's pixels as 0xRRGGBB, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int centre_x() const { return x + width / 2; }
  int centre_y() const { return y + height / 2; }
};

// The candidate that a piece of text on the screen reads as, and how alike
// the two are: the shared ink over all ink, from 0 to 1.
struct TextMatch {
  std::string text{};
  double likeness = 0;
};

// Which of `candidates` the text in `area` shows: each is drawn at
// `pixel_size` in a font of `families` (first choice first; an empty name is
// this machine's sans-serif) and laid over the area's ink, the pixels nearer
// to `ink` than to `paper`, where it fits best. Ink beside the text, such as
// a button's icon, does not count against it.
TextMatch read_text(const Picture& picture, const Rect& area, std::uint32_t ink, std::uint32_t paper,
                    const std::vector<std::string>& candidates, int pixel_size,
                    const std::vector<std::string>& families);

// The lowest rows of a picture that hold anything but the background, as one
// band across its whole width; nothing when it is all background.
std::optional<Rect> lowest_band(const Picture& picture, std::uint32_t background);

// The middle row of each run of pixels other than `background` down column
// `x`, from row `below` on: the controls stacked across that column.
std::vector<int> runs_down(const Picture& picture, int x, int below, std::uint32_t background);

// How far in from its left edge the label of the control that holds
// (`x`, `y`) begins. The control is the run of pixels other than `background`
// along row `y` around that point; its label, the first column from its left
// edge with a pixel nearer to `ink` than to the control's fill in that row,
// within `half_height` rows above and below `y`. Nothing when the point lies
// on the background or the control shows no label.
std::optional<int> label_inset(const Picture& picture, int x, int y, int half_height, std::uint32_t background,
                               std::uint32_t ink);

// What a cell of the grid shows, told apart by its fill.
enum class CellLook { Open, Cleared, Other };

// The main screen's grid as a player sees it, read from the pixels of a window
// of the given theme and grid size.
class GridView {
 public:
  GridView(ThemeChoice theme, GridSize size) : theme_(theme), size_(size) {}
  // Reads labels drawn in any of `families` (for a program whose font this
  // machine does not choose, such as a Windows one under wine).
  GridView(ThemeChoice theme, GridSize size, std::vector<std::string> families)
      : theme_(theme), size_(size), families_(std::move(families)) {}

  // The cells, row by row; nothing when the grid is not on screen.
  std::optional<std::vector<Rect>> cells(const Picture& picture) const;

  CellLook look(const Picture& picture, const Rect& cell) const;

  // The number each cell shows, in the cells' order: every label is matched
  // against the numbers as Qt draws them here in the program's font, and since
  // a fresh grid shows each of 1..N*N once, the best match over all cells
  // together is taken. Nothing when the cells are not all open, or for grids
  // larger than 3 x 3, whose two-digit labels this does not read.
  std::optional<std::vector<int>> numbers(const Picture& picture) const;

  // The cells in the order of their numbers (the cell of 1 first), read from
  // one picture; nothing when `numbers` reads nothing.
  std::optional<std::vector<Rect>> cells_by_number(const Picture& picture) const;

 private:
  CellLook look_of(std::uint32_t fill) const;

  ThemeChoice theme_;
  GridSize size_;
  std::vector<std::string> families_;
};

}  // namespace quorveen::testing
