/*
 * Turns each new element tree into widgets by matching it against a parallel tree of nodes, then
 * measures and places the result by hand. A render first reconciles nodes with elements, then
 * stores the tree, lays it out, shows the new widgets and, if nodes came or went, relinks the tab
 * order. Layout runs in two recursive passes over element and node together: size_of works out
 * extents and arrange hands out boxes. Both index a node's children by the element's, so the
 * stored tree and the nodes must have the same shape whenever a layout runs. A resize of the host
 * repeats only the layout, and arrow keys pressed on a button are looked up in the same pair of
 * trees.
 */
#include "ui/renderer.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/overloaded.h"
#include "ui/button_widget.h"
#include "ui/image_box.h"
#include "ui/pick_list_widget.h"
#include "ui/sparkline_widget.h"

namespace quorveen::ui {
namespace {

// A font set in points reports a pixel size of -1, so the first call goes through. Later calls
// with the same size return early, because setFont makes the widget update its geometry and
// repaint.
void set_pixel_size(QWidget* widget, int pixels) {
  if (widget->font().pixelSize() == pixels) {
    return;
  }
  QFont font = widget->font();
  font.setPixelSize(pixels);
  widget->setFont(font);
}

// Setting the text a widget already shows would still lay it out and paint it again.
template <class Widget>
void show_text(Widget* widget, const std::string& text) {
  const QString shown = QString::fromStdString(text);
  if (widget->text() != shown) {
    widget->setText(shown);
  }
}

// Padding and earlier siblings can use up more than the room there was, which leaves a negative
// rest; an element is then offered 0 instead.
QSize clamp_room(QSize room) { return {std::max(room.width(), 0), std::max(room.height(), 0)}; }

// The result can have a negative width or height when the padding exceeds the box; size_of clamps
// it before use.
QRect inside(QRect box, Padding p) { return box.adjusted(p.left, p.top, -p.right, -p.bottom); }

// Where a child of the given extent starts along one axis of its room. A
// centred child that does not fit overflows on both sides, any other to the
// right or bottom.
int place(Align align, int room_start, int room_extent, int extent) {
  // With a room of 100 starting at 0, a centred child of 140 starts at 0 + (100 - 140) / 2 = -20
  // and ends 20 past the far edge.
  return align == Align::Center ? room_start + (room_extent - extent) / 2 : room_start;
}

// The children of a layout element; none for a leaf.
std::span<const Element> children_of(const Element& element) {
  using Children = std::span<const Element>;
  // The visit has no catch-all, so a new kind of element does not compile until it is handled
  // here. The spans point into the element and must not outlive it. A container's child is
  // dereferenced unchecked, so it has to be set.
  return std::visit(overloaded{
                        [](const Row& row) { return Children(row.children); },
                        [](const Column& column) { return Children(column.children); },
                        [](const Container& container) { return Children(&*container.child, 1); },
                        [](const Text&) { return Children(); },
                        [](const Button&) { return Children(); },
                        [](const PickList&) { return Children(); },
                        [](const Image&) { return Children(); },
                        [](const Sparkline&) { return Children(); },
                        [](const Space&) { return Children(); },
                    },
                    element);
}

// Rows lay out along x and columns along y; everything else is the same, so
// the layout is written once in terms of "along" and "across" the axis.
enum class Axis : std::uint8_t { Horizontal, Vertical };

// These helpers and oriented are the one place where an axis becomes x or y. Along a horizontal
// axis is the width and across it the height; a vertical axis swaps them.
int along(Axis axis, QSize s) { return axis == Axis::Horizontal ? s.width() : s.height(); }
int across(Axis axis, QSize s) { return axis == Axis::Horizontal ? s.height() : s.width(); }
int along(Axis axis, QPoint p) { return axis == Axis::Horizontal ? p.x() : p.y(); }
int across(Axis axis, QPoint p) { return axis == Axis::Horizontal ? p.y() : p.x(); }
int along(Axis axis, Padding p) { return axis == Axis::Horizontal ? p.left + p.right : p.top + p.bottom; }
int across(Axis axis, Padding p) { return axis == Axis::Horizontal ? p.top + p.bottom : p.left + p.right; }

QSize oriented(Axis axis, int extent_along, int extent_across) {
  return axis == Axis::Horizontal ? QSize(extent_along, extent_across) : QSize(extent_across, extent_along);
}
// The point passed in carries the along position in x and the across position in y, whatever the
// axis. For a column, (30, 5) becomes x 5, y 30.
QPoint oriented(Axis axis, QPoint along_across) {
  return axis == Axis::Horizontal ? along_across : QPoint(along_across.y(), along_across.x());
}

}  // namespace

// The filter on the host is how a resize reaches layout(). The host is kept as a plain pointer and
// has to stay alive as long as the renderer uses it.
Renderer::Renderer(QWidget* host, Dispatch dispatch) : host_(host), dispatch_(std::move(dispatch)) {
  host_->installEventFilter(this);
}

// The widgets are children of the host, not of the renderer, so without this they would stay on
// screen after it is gone.
Renderer::~Renderer() { destroy(root_); }

// The flag is cleared first because create and destroy set it while the nodes are being matched.
void Renderer::render(Element root, const ThemePalette& palette) {
  structure_changed_ = false;
  if (!tree_) {
    root_ = create(root, palette);
  } else {
    reconcile(root_, root, palette);
  }
  // Stored before layout(), which reads the tree from here and walks it in step with the nodes
  // just reconciled.
  tree_ = std::move(root);
  layout();
  // A child shown before it has a geometry first sizes itself to its hint
  // (QWidget::adjustSize), text measuring that the layout then overrides.
  // Placed first, it is shown at its place.
  for (const QPointer<QWidget>& widget : unshown_) {
    // The guarded pointer is null if the widget has been deleted since it was made.
    if (widget) {
      widget->show();
    }
  }
  unshown_.clear();
  // A render that only updates existing widgets leaves the tab order as it is.
  if (structure_changed_) {
    QWidget* previous = nullptr;
    chain_focus(root_, previous);
  }
}

// The filter is installed on the host and on buttons only, which is what makes the cast to QWidget
// valid. Returning true keeps a grid key from the button itself; a resize is passed on after the
// layout.
bool Renderer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Resize) {
    layout();
  }
  if (watched != host_ && event->type() == QEvent::KeyPress &&
      move_in_grid(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event)->key())) {
    return true;
  }
  return QObject::eventFilter(watched, event);
}

Renderer::Node Renderer::create(const Element& element, const ThemePalette& palette) {
  structure_changed_ = true;
  // The kind is the element's index in its variant, which reconcile later compares to decide
  // whether the node can stay.
  Node node{.kind = element.index(), .widget = make_widget(element)};
  if (node.widget) {
    // Filled in before the first layout, since the size hints depend on the text and font set
    // here.
    update_leaf(node, element, palette);
    unshown_.emplace_back(node.widget);
  }
  reconcile_children(node, children_of(element), palette);
  return node;
}

// Each widget is a direct child of the host, however deep its element lies, so the boxes arrange
// computes are in host coordinates. Null means the element has nothing to draw, and the other
// methods tell leaves from layout elements by it.
QWidget* Renderer::make_widget(const Element& element) {
  return std::visit(overloaded{
                        [&](const Text&) -> QWidget* {
                          auto* label = new QLabel(host_);
                          // Otherwise QLabel guesses the format, and content that looks like
                          // markup would be rendered instead of shown as written.
                          label->setTextFormat(Qt::PlainText);
                          label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                          return label;
                        },
                        [&](const Button&) -> QWidget* {
                          auto* button = new ButtonWidget(host_);
                          // For the arrow keys, when the button is a cell of a grid.
                          button->installEventFilter(this);
                          // The message is read at the moment of the click, so an update only has
                          // to replace it on the button and the connection stays. Having the
                          // renderer as context object ends the connection when the renderer is
                          // destroyed.
                          connect(button, &QAbstractButton::clicked, this, [this, button] {
                            if (button->message()) {
                              dispatch_(*button->message());
                            }
                          });
                          return button;
                        },
                        [&](const PickList&) -> QWidget* {
                          auto* list = new PickListWidget(host_);
                          // QComboBox emits activated for a choice by the user, also when the same
                          // entry is chosen again, but not when the index is set from code.
                          // Updating the list therefore sends no message.
                          connect(list, &QComboBox::activated, this, [this, list](int index) {
                            if (const Message* message = list->message_for(index)) {
                              dispatch_(*message);
                            }
                          });
                          return list;
                        },
                        [&](const Image&) -> QWidget* { return new ImageBox(host_); },
                        [&](const Sparkline&) -> QWidget* { return new SparklineWidget(host_); },
                        [](const Space&) -> QWidget* { return nullptr; },
                        [](const Row&) -> QWidget* { return nullptr; },
                        [](const Column&) -> QWidget* { return nullptr; },
                        [](const Container&) -> QWidget* { return nullptr; },
                    },
                    element);
}

void Renderer::reconcile(Node& node, const Element& element, const ThemePalette& palette) {
  if (node.kind != element.index()) {
    // Overwriting the node alone would only drop its pointers, while the widgets would remain as
    // children of the host.
    destroy(node);
    node = create(element, palette);
    return;
  }
  if (node.widget) {
    update_leaf(node, element, palette);
    return;
  }
  reconcile_children(node, children_of(element), palette);
}

// Children keep their nodes by position; a new node starts with none, so
// creating a layout element is reconciling it against nothing.
void Renderer::reconcile_children(Node& node, std::span<const Element> children, const ThemePalette& palette) {
  // With 5 nodes and 3 new children, 3 are reconciled and nodes 3 and 4 destroyed; with 3 nodes
  // and 5 children, 3 are reconciled and 2 created. An element inserted at the front is matched
  // with the node of the one that stood there before, and so on down the line.
  const std::size_t kept = std::min(node.children.size(), children.size());
  for (std::size_t i = 0; i < kept; ++i) {
    reconcile(node.children[i], children[i], palette);
  }
  for (std::size_t i = kept; i < node.children.size(); ++i) {
    destroy(node.children[i]);
  }
  node.children.resize(kept);
  for (std::size_t i = kept; i < children.size(); ++i) {
    node.children.push_back(create(children[i], palette));
  }
}

// The casts rely on the widget having been made for this same kind of element: create has just
// made it, and reconcile has compared the kinds. The palette is applied on each render, so a
// change of theme also reaches buttons that are kept.
void Renderer::update_leaf(Node& node, const Element& element, const ThemePalette& palette) {
  std::visit(overloaded{
                 [&](const Text& text) {
                   auto* label = static_cast<QLabel*>(node.widget.data());
                   show_text(label, text.content);
                   set_pixel_size(label, text.size);
                 },
                 [&](const Button& button) {
                   auto* widget = static_cast<ButtonWidget*>(node.widget.data());
                   show_text(widget, button.label);
                   set_pixel_size(widget, button.label_size);
                   widget->set_padding(button.padding);
                   widget->set_colors(button_colors(palette, button.look));
                   widget->set_ring_color(palette.text);
                   widget->set_message(button.on_press);
                 },
                 [&](const PickList& list) { static_cast<PickListWidget*>(node.widget.data())->show_list(list); },
                 [&](const Image& image) { static_cast<ImageBox*>(node.widget.data())->show_file(image.file); },
                 [&](const Sparkline& chart) { static_cast<SparklineWidget*>(node.widget.data())->show_chart(chart); },
                 [](const Space&) {},
                 [](const Row&) {},
                 [](const Column&) {},
                 [](const Container&) {},
             },
             element);
}

void Renderer::destroy(Node& node) {
  if (node.widget) {
    // Deleting later keeps a widget alive while a signal of its own may still be
    // on the stack; hiding it now takes it off screen at once.
    node.widget->hide();
    node.widget->deleteLater();
    node.widget = nullptr;
  }
  // The node ends up empty, so destroying it again does nothing more to the widgets. Removing it
  // from its parent's children is left to the caller.
  for (auto& child : node.children) {
    destroy(child);
  }
  node.children.clear();
  structure_changed_ = true;
}

// A row or a column: children one after another along the axis, each placed
// across it by the alignment. A column may fix its cross extent.
struct Renderer::Line {
  Axis axis;
  int spacing;
  Padding padding;
  Align align;
  // Includes the padding; empty when the widest child decides.
  std::optional<int> fixed_across;
  std::span<const Element> children;

  // The line only borrows the children, so it is built on the spot from an element that outlives
  // the call.
  static Line of(const Row& row) {
    return {Axis::Horizontal, row.spacing, row.padding, row.align, std::nullopt, row.children};
  }
  static Line of(const Column& column) {
    return {Axis::Vertical, column.spacing, column.padding, column.align, column.width, column.children};
  }
};

// Measures without moving anything. The offered room affects containers only, directly or through
// the lines around them; leaves report their own size whatever they are offered.
QSize Renderer::size_of(const Element& element, const Node& node, QSize room) const {
  room = clamp_room(room);
  const auto hint = [&node] { return node.widget ? node.widget->sizeHint() : QSize{}; };
  return std::visit(overloaded{
                        [&](const Text& text) {
                          const QSize natural = hint();
                          // The width asked for is a minimum: with 80 asked, a text 60 wide takes
                          // 80 and one 95 wide keeps its 95.
                          return QSize(std::max(natural.width(), text.width.value_or(0)), natural.height());
                        },
                        [&](const Button& button) {
                          // A button's hint shapes its text; a grid cell, fixed both ways, needs none of it.
                          if (button.width && button.height) {
                            return QSize(*button.width, *button.height);
                          }
                          const QSize natural = hint();
                          // Unlike a text's width, a given side is final here, even if the label
                          // needs more.
                          return QSize(button.width.value_or(natural.width()),
                                       button.height.value_or(natural.height()));
                        },
                        [&](const PickList&) { return hint(); },
                        [&](const Image& image) { return QSize(image.width, image.height); },
                        [&](const Sparkline& chart) { return QSize(chart.width, chart.height); },
                        [&](const Space& space) { return QSize(space.width, space.height); },
                        [&](const Row& row) { return size_of(Line::of(row), node, room); },
                        [&](const Column& column) { return size_of(Line::of(column), node, room); },
                        [&](const Container& container) { return size_of(container, node, room); },
                    },
                    element);
}

// For a row in a room 300 wide, with 10 of padding at each end, spacing 8 and children 100 and 50
// wide, the first child is offered 280 and the second 280 - 108 = 172. The row comes out at 150 +
// 8 + 20 = 178.
QSize Renderer::size_of(const Line& line, const Node& node, QSize room) const {
  const int padding_along = along(line.axis, line.padding);
  const int padding_across = across(line.axis, line.padding);
  // A column fixed at 200 with 10 of padding on each side offers its children 180.
  const int offered_across = line.fixed_across.value_or(across(line.axis, room)) - padding_across;
  int total = 0;
  int widest = 0;
  int left = along(line.axis, room) - padding_along;
  for (std::size_t i = 0; i < line.children.size(); ++i) {
    const QSize s = size_of(line.children[i], node.children[i], oriented(line.axis, left, offered_across));
    total += along(line.axis, s);
    widest = std::max(widest, across(line.axis, s));
    // Can drop below zero once the children outgrow the room; the next size_of clamps it. A child
    // that takes all it is offered leaves nothing for those after it, which then overflow.
    left -= along(line.axis, s) + line.spacing;
  }
  // The size is unsigned, so taking 1 from it in an empty line would wrap around.
  const int gaps = line.children.empty() ? 0 : line.spacing * static_cast<int>(line.children.size() - 1);
  // A fixed width stands even if a child is wider; that child then overflows the column.
  const int extent_across = line.fixed_across.value_or(widest + padding_across);
  return oriented(line.axis, total + gaps + padding_along, extent_across);
}

QSize Renderer::size_of(const Container& container, const Node& node, QSize room) const {
  const Padding p = container.padding;
  // The width is an upper limit: 600 asked for in a room of 400 gives 400.
  const int outer = container.width ? std::min(*container.width, room.width()) : room.width();
  const QSize child =
      size_of(*container.child, node.children.front(), {outer - p.left - p.right, room.height() - p.top - p.bottom});
  // A container with a width or centred horizontally claims the whole outer width, so there is
  // spare room to centre in; otherwise it wraps its child. The height works the same way through
  // center_y alone.
  const int width = container.width || container.center_x ? outer : child.width() + p.left + p.right;
  const int height = container.center_y ? room.height() : child.height() + p.top + p.bottom;
  return {width, height};
}

// Expects the box to have the size that size_of gave for this element.
void Renderer::arrange(const Element& element, const Node& node, QRect box) {
  if (node.widget) {
    node.widget->setGeometry(box);
    return;
  }
  std::visit(overloaded{
                 [&](const Row& row) { arrange(Line::of(row), node, box); },
                 [&](const Column& column) { arrange(Line::of(column), node, box); },
                 [&](const Container& container) { arrange(container, node, box); },
                 // Leaves are placed through their widget above; a space has nothing to place.
                 [](const Text&) {},
                 [](const Button&) {},
                 [](const PickList&) {},
                 [](const Image&) {},
                 [](const Sparkline&) {},
                 [](const Space&) {},
             },
             element);
}

void Renderer::arrange(const Line& line, const Node& node, QRect box) {
  const QRect content = inside(box, line.padding);
  // QRect's right and bottom edges are inclusive: a content box at 10 that is 100 wide has its
  // right edge at 109, so the end is 110.
  const int end = along(line.axis, content.bottomRight()) + 1;
  const int start_across = across(line.axis, content.topLeft());
  const int room_across = across(line.axis, content.size());
  int position = along(line.axis, content.topLeft());
  for (std::size_t i = 0; i < line.children.size(); ++i) {
    // Sizes are not stored between the passes, so each child is measured again, this time against
    // the box the line received and not the room first offered to it. In the row of 178 the
    // content is 158 wide, so the second child is now offered 158 - 108 = 50.
    const QSize s = size_of(line.children[i], node.children[i], oriented(line.axis, end - position, room_across));
    const int offset = place(line.align, start_across, room_across, across(line.axis, s));
    arrange(line.children[i], node.children[i], QRect(oriented(line.axis, QPoint(position, offset)), s));
    position += along(line.axis, s) + line.spacing;
  }
}

void Renderer::arrange(const Container& container, const Node& node, QRect box) {
  const QRect content = inside(box, container.padding);
  const QSize s = size_of(*container.child, node.children.front(), content.size());
  // With content starting at 20 and 400 wide, a centred child of 300 starts at 20 + 50 = 70; one
  // that is not centred starts at 20.
  const int x = place(container.center_x ? Align::Center : Align::Start, content.left(), content.width(), s.width());
  const int y = place(container.center_y ? Align::Center : Align::Start, content.top(), content.height(), s.height());
  arrange(*container.child, node.children.front(), QRect({x, y}, s));
}

void Renderer::layout() {
  // A resize can arrive before the first render, when there is nothing to place.
  if (!tree_) {
    return;
  }
  // The host's size is only an offer. The root gets a box of its own measured size, and what
  // extends past the host is clipped.
  const QSize size = size_of(*tree_, root_, host_->size());
  arrange(*tree_, root_, QRect({0, 0}, size));
}

// Walks the nodes depth first, so Tab follows the order of the tree. The previous widget is passed
// by reference to carry the last link from one subtree into the next. Without this, a widget
// created in a later render would come last in the chain, wherever it stands in the tree.
void Renderer::chain_focus(const Node& node, QWidget*& previous) const {
  if (node.widget && node.widget->focusPolicy() != Qt::NoFocus) {
    if (previous != nullptr) {
      QWidget::setTabOrder(previous, node.widget);
    }
    previous = node.widget;
  }
  for (const auto& child : node.children) {
    chain_focus(child, previous);
  }
}

std::optional<Renderer::Cells> Renderer::grid_holding(const QWidget* widget, const Element& element,
                                                      const Node& node) const {
  const auto* column = std::get_if<Column>(&element);
  // The grid is read as exactly two levels, rows and then cells. A cell wrapped in another layout
  // element has no widget of its own and is left out.
  if (column != nullptr && column->arrow_key_grid) {
    Cells cells;
    bool holds = false;
    for (const Node& row : node.children) {
      // A row without focusable cells still gets an empty line, which is why moving between rows
      // checks for one.
      auto& line = cells.emplace_back();
      for (const Node& cell : row.children) {
        if (cell.widget && cell.widget->focusPolicy() != Qt::NoFocus) {
          line.push_back(cell.widget);
          holds = holds || cell.widget == widget;
        }
      }
    }
    // A grid that does not hold the widget ends the search of its subtree; the caller goes on with
    // its siblings.
    return holds ? std::optional(std::move(cells)) : std::nullopt;
  }
  const std::span<const Element> children = children_of(element);
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (auto found = grid_holding(widget, children[i], node.children[i])) {
      return found;
    }
  }
  return std::nullopt;
}

// A grid is walked as it is laid out. The key is the grid's even where the
// focus cannot go on, so at an edge it stays put instead of leaving the grid
// along the focus chain. A cell that cannot take the focus is passed over.
bool Renderer::move_in_grid(QWidget* from, int key) const {
  if (!tree_) {
    return false;
  }
  // Collected anew for each key press, so the widgets are those of the current tree.
  const auto cells = grid_holding(from, *tree_, root_);
  if (!cells) {
    return false;
  }
  std::size_t row = 0;
  std::size_t column = 0;
  for (std::size_t r = 0; r < cells->size(); ++r) {
    if (const auto at = std::ranges::find((*cells)[r], from); at != (*cells)[r].end()) {
      row = r;
      column = static_cast<std::size_t>(at - (*cells)[r].begin());
    }
  }
  // Disabled cells are in the grid, as only the focus policy was checked when collecting, so they
  // keep their column positions and are skipped here.
  const auto takes_focus = [](const QWidget* w) { return w->isEnabled() && w->isVisible(); };
  const auto& line = (*cells)[row];
  // Tries the starting cell first, then steps on. From column 1 with column 2 disabled, Right
  // starts at 2 and lands on 3. The index is signed because moving left from column 0 starts at
  // -1, which ends the loop at once.
  const auto along_row = [&](std::ptrdiff_t at, std::ptrdiff_t step) -> QWidget* {
    for (; at >= 0 && at < std::ssize(line); at += step) {
      if (takes_focus(line[static_cast<std::size_t>(at)])) {
        return line[static_cast<std::size_t>(at)];
      }
    }
    return nullptr;
  };
  // Between rows of unequal length, to the nearest cell of the shorter one.
  const auto across_rows = [&](std::ptrdiff_t step) -> QWidget* {
    // From column 4 into a row of 3 cells, the target is min(4, 2) = 2. If that one cell cannot
    // take the focus, the whole row is passed over and the next one tried.
    for (auto r = static_cast<std::ptrdiff_t>(row) + step; r >= 0 && r < std::ssize(*cells); r += step) {
      const auto& other = (*cells)[static_cast<std::size_t>(r)];
      if (!other.empty() && takes_focus(other[std::min(column, other.size() - 1)])) {
        return other[std::min(column, other.size() - 1)];
      }
    }
    return nullptr;
  };
  const auto c = static_cast<std::ptrdiff_t>(column);
  QWidget* target = nullptr;
  switch (key) {
    case Qt::Key_Left: target = along_row(c - 1, -1); break;
    case Qt::Key_Right: target = along_row(c + 1, 1); break;
    case Qt::Key_Up: target = across_rows(-1); break;
    case Qt::Key_Down: target = across_rows(1); break;
    case Qt::Key_Home: target = along_row(0, 1); break;
    case Qt::Key_End: target = along_row(std::ssize(line) - 1, -1); break;
    // Other keys, such as Space and Tab, go on to the button as usual.
    default: return false;
  }
  // The target is the starting cell itself when Home or End is pressed on the cell it leads to.
  if (target != nullptr && target != from) {
    // A move by key, as Tab's is, so the ring shows where the focus went.
    target->setFocus(Qt::TabFocusReason);
  }
  return true;
}

}  // namespace quorveen::ui
