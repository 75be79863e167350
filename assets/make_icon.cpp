// Draws the program's icon: a green rounded square holding four white rounded
// squares, on a transparent 200×200 canvas. Usage: make_icon <output.png>
// Edges are antialiased by supersampling, so the picture is the same bit for
// bit on every machine.
#include <QColor>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct RoundedRect {
  double left;
  double right;
  double top;
  double bottom;
  double radius;

  bool contains(double x, double y) const {
    if (x < left || x > right || y < top || y > bottom) {
      return false;
    }
    const double cx = std::clamp(x, left + radius, right - radius);
    const double cy = std::clamp(y, top + radius, bottom - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  }

  // The share of pixel (px, py) inside the shape.
  double coverage(int px, int py) const {
    constexpr int samples = 16;
    int inside = 0;
    for (int i = 0; i < samples; ++i) {
      for (int j = 0; j < samples; ++j) {
        inside += contains(px + (i + 0.5) / samples, py + (j + 0.5) / samples) ? 1 : 0;
      }
    }
    return static_cast<double>(inside) / (samples * samples);
  }
};

constexpr int canvas = 200;

// The green square covers pixels 18 to 181; its edges fall three quarters of
// the way into the outermost pixels, which are therefore at quarter opacity.
constexpr RoundedRect green_square{18.75, 181.25, 18.75, 181.25, 19.0};
constexpr double green[] = {126, 165, 106};

// Pixels 48 to 93 and 107 to 152 on each axis, fully covered.
std::vector<RoundedRect> white_squares() {
  constexpr double spans[][2] = {{48.0, 94.0}, {107.0, 153.0}};
  std::vector<RoundedRect> squares;
  for (const auto& across : spans) {
    for (const auto& down : spans) {
      squares.push_back({across[0], across[1], down[0], down[1], 6.0});
    }
  }
  return squares;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon <output.png>\n");
    return 2;
  }
  const std::vector<RoundedRect> whites = white_squares();
  QImage icon(canvas, canvas, QImage::Format_RGBA8888);
  for (int y = 0; y < canvas; ++y) {
    for (int x = 0; x < canvas; ++x) {
      const double g = green_square.coverage(x, y);
      double w = 0.0;
      for (const auto& square : whites) {
        w = std::max(w, square.coverage(x, y));
      }
      // White over green, both with their coverage as opacity.
      const double alpha = w + g * (1.0 - w);
      if (alpha <= 0.0) {
        icon.setPixelColor(x, y, QColor(0, 0, 0, 0));
        continue;
      }
      auto channel = [&](double green_value) {
        return static_cast<int>(std::lround((255.0 * w + green_value * g * (1.0 - w)) / alpha));
      };
      icon.setPixelColor(x, y,
                         QColor(channel(green[0]), channel(green[1]), channel(green[2]),
                                static_cast<int>(std::lround(alpha * 255.0))));
    }
  }
  return icon.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
