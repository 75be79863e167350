#include "ui/renderer.h"

#include <QEvent>
#include <QLabel>

#include <algorithm>
#include <utility>

#include "common/overloaded.h"
#include "ui/button_widget.h"
#include "ui/image_box.h"
#include "ui/pick_list_widget.h"

namespace quorveen::ui {
namespace {

void set_pixel_size(QWidget* widget, int pixels) {
  if (widget->font().pixelSize() == pixels) {
    return;
  }
  QFont font = widget->font();
  font.setPixelSize(pixels);
  widget->setFont(font);
}

QSize clamp_room(QSize room) { return {std::max(room.width(), 0), std::max(room.height(), 0)}; }

QRect inside(QRect box, Padding p) { return box.adjusted(p.left, p.top, -p.right, -p.bottom); }

// Where a child of the given extent starts along one axis of its room. Centred
// children overflow on both sides; end-aligned ones that do not fit behave
// like start-aligned ones so the overflow goes to the right or bottom.
int place(Align align, int room_start, int room_extent, int extent) {
  switch (align) {
    case Align::Start:
      return room_start;
    case Align::Center:
      return room_start + (room_extent - extent) / 2;
    case Align::End:
      return extent <= room_extent ? room_start + room_extent - extent : room_start;
  }
  return room_start;
}

}  // namespace

Renderer::Renderer(QWidget* host, Dispatch dispatch) : host_(host), dispatch_(std::move(dispatch)) {
  host_->installEventFilter(this);
}

Renderer::~Renderer() {
  if (!tree_.empty()) {
    destroy(root_);
  }
}

void Renderer::render(Element root, const ThemePalette& palette) {
  structure_changed_ = false;
  if (tree_.empty()) {
    root_ = create(root, palette);
    structure_changed_ = true;
  } else {
    reconcile(root_, root, palette);
  }
  tree_.clear();
  tree_.push_back(std::move(root));
  layout();
  if (structure_changed_) {
    QWidget* previous = nullptr;
    chain_focus(root_, previous);
  }
}

QRect Renderer::content_rect() const { return content_; }

bool Renderer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Resize) {
    layout();
  }
  return QObject::eventFilter(watched, event);
}

Renderer::Node Renderer::create(const Element& element, const ThemePalette& palette) {
  structure_changed_ = true;
  Node node{.kind = element.index()};
  std::visit(overloaded{
                 [&](const Text&) {
                   auto* label = new QLabel(host_);
                   label->setTextFormat(Qt::PlainText);
                   label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                   node.widget = label;
                 },
                 [&](const Button&) {
                   auto* button = new ButtonWidget(host_);
                   connect(button, &QAbstractButton::clicked, this, [this, button] {
                     if (button->message()) {
                       dispatch_(*button->message());
                     }
                   });
                   node.widget = button;
                 },
                 [&](const PickList&) {
                   auto* list = new PickListWidget(host_);
                   connect(list, &QComboBox::activated, this, [this, list](int index) {
                     if (const Message* message = list->message_for(index)) {
                       dispatch_(*message);
                     }
                   });
                   node.widget = list;
                 },
                 [&](const Image&) { node.widget = new ImageBox(host_); },
                 [&](const Space&) {},
                 [&](const Row& row) {
                   for (const auto& child : row.children) {
                     node.children.push_back(create(child, palette));
                   }
                 },
                 [&](const Column& column) {
                   for (const auto& child : column.children) {
                     node.children.push_back(create(child, palette));
                   }
                 },
                 [&](const Container& container) {
                   for (const auto& child : container.child) {
                     node.children.push_back(create(child, palette));
                   }
                 },
             },
             element);
  if (node.widget) {
    update_leaf(node, element, palette);
    node.widget->show();
  }
  return node;
}

void Renderer::reconcile(Node& node, const Element& element, const ThemePalette& palette) {
  if (node.kind != element.index()) {
    destroy(node);
    node = create(element, palette);
    return;
  }
  if (node.widget) {
    update_leaf(node, element, palette);
    return;
  }
  const std::vector<Element>* children = std::visit(
      overloaded{
          [](const Row& row) -> const std::vector<Element>* { return &row.children; },
          [](const Column& column) -> const std::vector<Element>* { return &column.children; },
          [](const Container& container) -> const std::vector<Element>* { return &container.child; },
          [](const auto&) -> const std::vector<Element>* { return nullptr; },
      },
      element);
  if (children == nullptr) {
    return;
  }
  const std::size_t kept = std::min(node.children.size(), children->size());
  for (std::size_t i = 0; i < kept; ++i) {
    reconcile(node.children[i], (*children)[i], palette);
  }
  for (std::size_t i = kept; i < node.children.size(); ++i) {
    destroy(node.children[i]);
  }
  node.children.resize(kept);
  for (std::size_t i = kept; i < children->size(); ++i) {
    node.children.push_back(create((*children)[i], palette));
  }
}

void Renderer::update_leaf(Node& node, const Element& element, const ThemePalette& palette) {
  std::visit(overloaded{
                 [&](const Text& text) {
                   auto* label = static_cast<QLabel*>(node.widget.data());
                   const QString content = QString::fromStdString(text.content);
                   if (label->text() != content) {
                     label->setText(content);
                   }
                   set_pixel_size(label, text.size);
                 },
                 [&](const Button& button) {
                   auto* widget = static_cast<ButtonWidget*>(node.widget.data());
                   const QString label = QString::fromStdString(button.label);
                   if (widget->text() != label) {
                     widget->setText(label);
                   }
                   widget->set_label_size(button.label_size);
                   widget->set_padding(button.padding);
                   widget->set_colors(button_colors(palette, button.look));
                   widget->set_message(button.on_press);
                 },
                 [&](const PickList& list) {
                   static_cast<PickListWidget*>(node.widget.data())->show_list(list);
                 },
                 [&](const Image& image) {
                   static_cast<ImageBox*>(node.widget.data())->show_file(image.file, {image.width, image.height});
                 },
                 [](const auto&) {},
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
  for (auto& child : node.children) {
    destroy(child);
  }
  node.children.clear();
  structure_changed_ = true;
}

QSize Renderer::size_of(const Element& element, const Node& node, QSize room) const {
  room = clamp_room(room);
  return std::visit(
      overloaded{
          [&](const Text& text) {
            const QSize hint = node.widget ? node.widget->sizeHint() : QSize{};
            return QSize(std::max(hint.width(), text.width.value_or(0)), hint.height());
          },
          [&](const Button& button) {
            const QSize hint = node.widget ? node.widget->sizeHint() : QSize{};
            return QSize(button.width.value_or(hint.width()), button.height.value_or(hint.height()));
          },
          [&](const PickList&) { return node.widget ? node.widget->sizeHint() : QSize{}; },
          [&](const Image& image) { return QSize(image.width, image.height); },
          [&](const Space& space) {
            return QSize(space.width < 0 ? room.width() : space.width,
                         space.height < 0 ? room.height() : space.height);
          },
          [&](const Row& row) {
            const Padding p = row.padding;
            int width = 0;
            int height = 0;
            int left = room.width() - p.left - p.right;
            for (std::size_t i = 0; i < row.children.size(); ++i) {
              const QSize s = size_of(row.children[i], node.children[i], {left, room.height() - p.top - p.bottom});
              width += s.width();
              height = std::max(height, s.height());
              left -= s.width() + row.spacing;
            }
            const int gaps = row.children.empty() ? 0 : row.spacing * static_cast<int>(row.children.size() - 1);
            return QSize(width + gaps + p.left + p.right, height + p.top + p.bottom);
          },
          [&](const Column& column) {
            const Padding p = column.padding;
            const int offered = column.width ? *column.width - p.left - p.right : room.width() - p.left - p.right;
            int widest = 0;
            int height = 0;
            int left = room.height() - p.top - p.bottom;
            for (std::size_t i = 0; i < column.children.size(); ++i) {
              const QSize s = size_of(column.children[i], node.children[i], {offered, left});
              widest = std::max(widest, s.width());
              height += s.height();
              left -= s.height() + column.spacing;
            }
            const int gaps =
                column.children.empty() ? 0 : column.spacing * static_cast<int>(column.children.size() - 1);
            const int width = column.width       ? *column.width
                              : column.fill_width ? room.width()
                                                  : widest + p.left + p.right;
            return QSize(width, height + gaps + p.top + p.bottom);
          },
          [&](const Container& container) {
            const Padding p = container.padding;
            const int outer = container.width ? std::min(*container.width, room.width()) : room.width();
            QSize child{};
            if (!container.child.empty()) {
              child = size_of(container.child.front(), node.children.front(),
                              {outer - p.left - p.right, room.height() - p.top - p.bottom});
            }
            const int width = container.width || container.center_x ? outer : child.width() + p.left + p.right;
            const int height = container.center_y ? room.height() : child.height() + p.top + p.bottom;
            return QSize(width, height);
          },
      },
      element);
}

void Renderer::arrange(const Element& element, const Node& node, QRect box) {
  if (node.widget) {
    node.widget->setGeometry(box);
    return;
  }
  std::visit(overloaded{
                 [&](const Row& row) {
                   const QRect content = inside(box, row.padding);
                   int x = content.left();
                   for (std::size_t i = 0; i < row.children.size(); ++i) {
                     const QSize s = size_of(row.children[i], node.children[i],
                                             {content.right() + 1 - x, content.height()});
                     const int y = place(row.align, content.top(), content.height(), s.height());
                     arrange(row.children[i], node.children[i], QRect({x, y}, s));
                     x += s.width() + row.spacing;
                   }
                 },
                 [&](const Column& column) {
                   const QRect content = inside(box, column.padding);
                   int y = content.top();
                   for (std::size_t i = 0; i < column.children.size(); ++i) {
                     const QSize s = size_of(column.children[i], node.children[i],
                                             {content.width(), content.bottom() + 1 - y});
                     const int x = place(column.align, content.left(), content.width(), s.width());
                     arrange(column.children[i], node.children[i], QRect({x, y}, s));
                     y += s.height() + column.spacing;
                   }
                 },
                 [&](const Container& container) {
                   if (container.child.empty()) {
                     return;
                   }
                   const QRect content = inside(box, container.padding);
                   const QSize s = size_of(container.child.front(), node.children.front(), content.size());
                   const int x = place(container.center_x ? Align::Center : Align::Start, content.left(),
                                       content.width(), s.width());
                   const int y = place(container.center_y ? Align::Center : Align::Start, content.top(),
                                       content.height(), s.height());
                   arrange(container.child.front(), node.children.front(), QRect({x, y}, s));
                 },
                 [](const auto&) {},
             },
             element);
}

void Renderer::layout() {
  if (tree_.empty()) {
    return;
  }
  const QSize size = size_of(tree_.front(), root_, host_->size());
  content_ = QRect({0, 0}, size);
  arrange(tree_.front(), root_, content_);
}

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

}  // namespace quorveen::ui
