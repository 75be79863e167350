#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/grid_reading.h"

namespace quorveen::testing {

// One stretch of a single exact colour, the way the window's background and a
// button's fill are drawn.
struct Fill {
  std::uint32_t colour = 0;
  Rect box;
  int area = 0;
};

// The flat fills of a picture: 4-connected areas of one exact colour of 200
// pixels or more that hold a solid 8 x 8 square. Text leaves none, even drawn
// large (its strokes are thinner), nor do the drop-down lists' gradients (a
// row or two per shade); a label punches holes in its button's fill but does
// not split it, so a button's box is its fill's box. A stretch of a fill's
// colour inside that fill's box (a large glyph's counter) is left out.
std::vector<Fill> flat_fills(const Picture& picture);

// How far two pictures of the same screen may differ where their fonts
// differ: text lines of another height make a button taller or shorter and
// move what is stacked below it. Across, and in every colour, they must agree.
struct Slack {
  int vertical = 0;
  int height = 0;
};

// Where `actual` does not show the fills of `expected`: one line per fill that
// has no counterpart of the same colour, or whose counterpart lies or measures
// off by more than `slack` (1 pixel across). Empty when they match.
std::vector<std::string> fill_differences(const std::vector<Fill>& expected, const std::vector<Fill>& actual,
                                          Slack slack);

// How many rows of `box` hold ink: a pixel nearer to `ink` than to the box's
// own fill (the colour of its top-left corner, inside any rounding).
int ink_height(const Picture& picture, const Rect& box, std::uint32_t ink);

std::string describe(const Fill& fill);

}  // namespace quorveen::testing
