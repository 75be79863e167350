/*
 * Reduces a picture of a window to its larger areas of one exact colour and compares two such
 * lists, so that screens can be matched although their glyphs differ. A flood fill labels the
 * areas, and those labels then serve to tell fills from text strokes. The comparison pairs the two
 * lists one to one by colour and distance, while the text measurement goes back to the pixels
 * inside one box. Nothing is kept between calls.
 */
#include "tests/e2e/window_likeness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quorveen::testing {
namespace {

constexpr int least_span = 8;
// Stricter than the span for squarish areas: 14 x 14 is 196 pixels and is dropped, 15 x 15 is 225
// and passes.
constexpr int least_area = 200;

// The squared distance is enough for comparing, so no root is taken. Its largest value, 3 * 255 *
// 255 = 195075, fits an int easily.
int distance2(std::uint32_t a, std::uint32_t b) {
  int sum = 0;
  for (int shift : {0, 8, 16}) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    sum += d * d;
  }
  return sum;
}

// Whether the area labelled `id` holds a solid square of least_span pixels
// somewhere inside `box`: a fill does, a glyph's stroke however bold does not.
bool has_solid_core(const std::vector<int>& labels, int width, const Rect& box, int id) {
  std::vector<int> depth(static_cast<std::size_t>(box.width));
  for (int y = box.y; y < box.y + box.height; ++y) {
    int run = 0;
    for (int x = 0; x < box.width; ++x) {
      auto& d = depth[static_cast<std::size_t>(x)];
      // depth counts the labelled pixels straight up from this row, and run the neighbouring
      // columns at least 8 deep. Eight such columns in a row are the bottom edge of a solid 8 x 8
      // square; a bar 20 wide and 7 high never gets deeper than 7.
      d = labels[static_cast<std::size_t>(y * width + box.x + x)] == id ? d + 1 : 0;
      run = d >= least_span ? run + 1 : 0;
      if (run >= least_span) return true;
    }
  }
  return false;
}

}  // namespace

std::string describe(const Fill& fill) {
  // Even with every number at its longest the text takes 73 characters, so it fits.
  char text[96];
  std::snprintf(text, sizeof text, "#%06X fill at (%d, %d) of %d x %d", fill.colour, fill.box.x, fill.box.y,
                fill.box.width, fill.box.height);
  return text;
}

std::vector<Fill> flat_fills(const Picture& picture) {
  const int width = picture.width;
  const int height = picture.height;
  // -1 marks a pixel not yet reached; any other value is the index of its area's first pixel,
  // which makes it unique to that area.
  std::vector<int> labels(picture.pixels.size(), -1);
  std::vector<int> pending;
  std::vector<Fill> fills;
  for (int start = 0; start < width * height; ++start) {
    if (labels[static_cast<std::size_t>(start)] >= 0) continue;
    const std::uint32_t colour = picture.pixels[static_cast<std::size_t>(start)];
    int left = width;
    int top = height;
    int right = -1;
    int bottom = -1;
    int area = 0;
    labels[static_cast<std::size_t>(start)] = start;
    // An explicit stack instead of recursion: the background of a 500 x 600 window may run to
    // nearly 300000 pixels.
    pending.assign(1, start);
    while (!pending.empty()) {
      const int at = pending.back();
      pending.pop_back();
      const int x = at % width;
      const int y = at / width;
      ++area;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      const auto visit = [&](int nx, int ny) {
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) return;
        const auto next = static_cast<std::size_t>(ny * width + nx);
        if (labels[next] >= 0 || picture.pixels[next] != colour) return;
        // Labelled when pushed, not when popped, so that no pixel enters the stack twice and the
        // area counts each one once.
        labels[next] = start;
        pending.push_back(static_cast<int>(next));
      };
      visit(x + 1, y);
      visit(x - 1, y);
      visit(x, y + 1);
      visit(x, y - 1);
    }
    // Both end pixels belong to the box: columns 10 to 19 are 10 wide.
    const Rect box{left, top, right - left + 1, bottom - top + 1};
    if (area >= least_area && box.width >= least_span && box.height >= least_span &&
        has_solid_core(labels, width, box, start)) {
      fills.push_back({colour, box, area});
    }
  }
  // The counter of a large glyph (the hole in a 6) is its button's colour
  // inside its button's box: part of that button, not a fill of its own.
  const auto inside = [](const Rect& inner, const Rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
  };
  // Requiring a strictly larger outer area keeps two fills from removing each other. The rule goes
  // by boxes, so a button in the background's exact colour is dropped too when the background's
  // box surrounds it.
  std::erase_if(fills, [&](const Fill& f) {
    return std::ranges::any_of(fills, [&](const Fill& outer) {
      return &outer != &f && outer.colour == f.colour && outer.area > f.area && inside(f.box, outer.box);
    });
  });
  std::ranges::sort(
      fills, [](const Fill& a, const Fill& b) { return a.box.y != b.box.y ? a.box.y < b.box.y : a.box.x < b.box.x; });
  return fills;
}

std::vector<std::string> fill_differences(const std::vector<Fill>& expected, const std::vector<Fill>& actual,
                                          Slack slack) {
  std::vector<std::string> differences;
  std::vector<bool> taken(actual.size());
  for (const Fill& want : expected) {
    // Its counterpart: the nearest fill of the same colour not yet matched.
    std::size_t best = actual.size();
    int best_distance = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < actual.size(); ++i) {
      if (taken[i] || actual[i].colour != want.colour) continue;
      // Distance is the sum of the offsets across and down. On a tie the earlier fill stays,
      // because only a smaller distance replaces it.
      const int d = std::abs(actual[i].box.x - want.box.x) + std::abs(actual[i].box.y - want.box.y);
      if (d < best_distance) {
        best_distance = d;
        best = i;
      }
    }
    if (best == actual.size()) {
      differences.push_back("no counterpart for the " + describe(want));
      continue;
    }
    // Taken even if its place or size turns out wrong, so it is reported once as a difference and
    // not again as an extra.
    taken[best] = true;
    const Rect& got = actual[best].box;
    // Across, 1 px is allowed whatever the slack. Down, with a slack of 6 and 3, a fill wanted at
    // y 100 and 40 high may lie at 95 and be 38 high, but not lie at 93.
    const bool across = std::abs(got.x - want.box.x) <= 1 && std::abs(got.width - want.box.width) <= 1;
    const bool down =
        std::abs(got.y - want.box.y) <= slack.vertical && std::abs(got.height - want.box.height) <= slack.height;
    if (!across || !down) {
      differences.push_back("the " + describe(want) + " is a " + describe(actual[best]));
    }
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (!taken[i]) differences.push_back("an extra " + describe(actual[i]));
  }
  return differences;
}

int ink_height(const Picture& picture, const Rect& box, std::uint32_t ink) {
  // Inside the rounded corners, whose blends with the background are no ink.
  constexpr int inset = 3;
  // This pixel must be plain fill, with no glyph over it, as every other pixel is judged against
  // it.
  const std::uint32_t fill = picture.at(box.x + inset, box.y + inset);
  int first = -1;
  int last = -1;
  for (int y = box.y + inset; y < box.y + box.height - inset; ++y) {
    for (int x = box.x + inset; x < box.x + box.width - inset; ++x) {
      const std::uint32_t p = picture.at(x, y);
      // Decides blended glyph edges: with black ink on white, grey 0x70 counts as ink and 0x90
      // does not. An exact tie counts as fill.
      if (distance2(p, ink) < distance2(p, fill)) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  }
  // The span from the first ink row to the last, blank rows between them included: rows 12 and 25
  // give 14. Without ink it is 0.
  return first < 0 ? 0 : last - first + 1;
}

}  // namespace quorveen::testing
