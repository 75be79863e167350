#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "game/message.h"
#include "ui/palette.h"

// The window's content as plain data. Screens build a tree of these from the
// state; the renderer reconciles it onto widgets. Nothing here knows Qt, so
// every screen can be checked as data without a display.
namespace quorveen::ui {

// Logical pixels, in the order top, right, bottom, left.
struct Padding {
  int top = 0;
  int right = 0;
  int bottom = 0;
  int left = 0;

  static constexpr Padding all(int p) { return {p, p, p, p}; }
  static constexpr Padding symmetric(int vertical, int horizontal) {
    return {vertical, horizontal, vertical, horizontal};
  }
  friend bool operator==(const Padding&, const Padding&) = default;
};

// Placement of children across a row (vertical) or a column (horizontal).
enum class Align : std::uint8_t { Start, Center };

inline constexpr int default_text_size = 16;

struct Text {
  std::string content{};
  int size = default_text_size;
  std::optional<int> width{};  // fixed width; otherwise as wide as the text
  friend bool operator==(const Text&, const Text&) = default;
};

struct Button {
  std::string label{};
  int label_size = default_text_size;
  Padding padding{};
  std::optional<int> width{};   // fixed; otherwise label plus padding
  std::optional<int> height{};  // fixed; otherwise label plus padding
  ButtonLook look = ButtonLook::Primary;
  // A button without a message is disabled: drawn at half opacity, no hover, no press.
  std::optional<Message> on_press{};
  friend bool operator==(const Button&, const Button&) = default;
};

// A drop-down choice list; entry i sends on_select[i].
struct PickList {
  std::vector<std::string> entries{};
  std::size_t selected = 0;
  std::vector<Message> on_select{};
  Padding padding{};
  friend bool operator==(const PickList&, const PickList&) = default;
};

// A picture scaled to fit inside the box keeping its aspect ratio, centred.
// A missing or undecodable file leaves the box empty.
struct Image {
  std::filesystem::path file{};
  int width = 0;
  int height = 0;
  friend bool operator==(const Image&, const Image&) = default;
};

// Empty room of a fixed size.
struct Space {
  int width = 0;
  int height = 0;
  friend bool operator==(const Space&, const Space&) = default;
};

// One point of a sparkline and what hovering it shows.
struct SparkPoint {
  double value = 0;
  std::string tip{};
  friend bool operator==(const SparkPoint&, const SparkPoint&) = default;
};

// The points that fall on one pixel column of a sparkline, reduced to their
// smallest and largest value, in the order they came (the same point twice when
// the column holds one), and the running best after the column's last point.
struct SparkColumn {
  int x = 0;  // the pixel column, counted from the chart's left edge
  SparkPoint first{};
  SparkPoint second{};
  double best = 0;
  friend bool operator==(const SparkColumn&, const SparkColumn&) = default;
};

// A small line chart of a series, already reduced to the pixels it is drawn on,
// so drawing it costs the same for ten points or ten thousand. The line joins
// the columns' pairs left to right, a thinner line follows the running best, and
// a dot marks the latest point. Values are drawn between the top and bottom
// padding, scaled to the smallest and largest value shown.
struct Sparkline {
  std::vector<SparkColumn> columns{};  // left to right, at most one per pixel column
  SparkPoint latest{};                 // marked with a dot on the last column
  bool smaller_on_top = false;         // for times, where less is better
  int width = 0;
  int height = 0;
  Padding padding{};
  Color line{};
  Color best_line{};
  Color dot{};
  std::string description{};  // what a screen reader says for the whole chart
  friend bool operator==(const Sparkline&, const Sparkline&) = default;
};

struct Element;

// Exactly one value of a type still incomplete where the box is declared.
// Copies share the value, which nothing changes; there is no empty box.
template <typename T>
class Box {
 public:
  template <typename U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Box>) Box(U&& value)
      : value_(std::make_shared<const T>(std::forward<U>(value))) {}
  Box(const Box&) = default;  // also for a move, which would leave the box empty
  Box& operator=(const Box&) = default;

  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }
  friend bool operator==(const Box& a, const Box& b) { return *a == *b; }

 private:
  std::shared_ptr<const T> value_;
};

struct Row {
  int spacing = 0;
  Padding padding{};
  Align align = Align::Start;  // vertical placement of the children
  std::vector<Element> children{};
  friend bool operator==(const Row&, const Row&) = default;
};

struct Column {
  int spacing = 0;
  Padding padding{};
  Align align = Align::Start;  // horizontal placement of the children
  std::optional<int> width{};  // fixed width; otherwise as wide as the widest child
  // The children are rows of buttons, and the arrow keys move the keyboard
  // focus among them as they are laid out: Left and Right in a row, Up and
  // Down between rows, Home and End to a row's ends, and no further than the
  // edge. Elsewhere a button's arrows step through the focus chain, as Tab does.
  bool arrow_key_grid = false;
  std::vector<Element> children{};
  friend bool operator==(const Column&, const Column&) = default;
};

// One child with padding, an optional requested width (never wider than the room
// offered), and optional centring inside the room offered.
struct Container {
  Padding padding{};
  std::optional<int> width{};
  bool center_x = false;
  bool center_y = false;
  Box<Element> child;
  friend bool operator==(const Container&, const Container&) = default;
};

struct Element : std::variant<Text, Button, PickList, Image, Sparkline, Space, Row, Column, Container> {
  using variant::variant;
  friend bool operator==(const Element&, const Element&) = default;
};

}  // namespace quorveen::ui
