#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "game/message.h"
#include "ui/element.h"
#include "ui/palette.h"

namespace quorveen::ui {

// Puts an element tree on screen as widgets inside a host widget.
//
// Rendering reconciles: an element that keeps its kind at the same place in the
// tree keeps its widget, which is only updated. That is what lets hover, keyboard
// focus and an open drop-down survive the rebuild that follows every message.
//
// Layout is done here rather than by QLayouts because of one rule: a child is
// never squeezed below its natural size. When it is larger than the room it is
// given, it overflows (centred children on both sides, others to the right) and
// only the window's edge cuts it. The host therefore has no minimum size.
class Renderer : public QObject {
  Q_OBJECT

 public:
  using Dispatch = std::function<void(const Message&)>;

  Renderer(QWidget* host, Dispatch dispatch);
  ~Renderer() override;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  void render(Element root, const ThemePalette& palette);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Node {
    std::size_t kind = 0;
    QPointer<QWidget> widget{};  // leaves only; layout elements have no widget
    std::vector<Node> children{};
  };

  struct Line;
  // The focusable widgets of an arrow-key grid, row by row.
  using Cells = std::vector<std::vector<QWidget*>>;

  Node create(const Element& element, const ThemePalette& palette);
  QWidget* make_widget(const Element& element);
  void reconcile(Node& node, const Element& element, const ThemePalette& palette);
  void reconcile_children(Node& node, std::span<const Element> children, const ThemePalette& palette);
  void update_leaf(Node& node, const Element& element, const ThemePalette& palette);
  void destroy(Node& node);

  // The size an element takes when offered `room`; never less than its natural size.
  QSize size_of(const Element& element, const Node& node, QSize room) const;
  QSize size_of(const Line& line, const Node& node, QSize room) const;
  QSize size_of(const Container& container, const Node& node, QSize room) const;
  void arrange(const Element& element, const Node& node, QRect box);
  void arrange(const Line& line, const Node& node, QRect box);
  void arrange(const Container& container, const Node& node, QRect box);
  void layout();
  void chain_focus(const Node& node, QWidget*& previous) const;
  std::optional<Cells> grid_holding(const QWidget* widget, const Element& element, const Node& node) const;
  bool move_in_grid(QWidget* from, int key) const;

  QWidget* host_;
  Dispatch dispatch_;
  std::optional<Element> tree_{};  // the last rendered tree; none before the first render
  Node root_{};
  bool structure_changed_ = false;
  // Widgets made in this render, shown once the layout has placed them.
  std::vector<QPointer<QWidget>> unshown_{};
};

}  // namespace quorveen::ui
