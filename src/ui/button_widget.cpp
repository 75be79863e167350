/*
 * Paints a flat button and keeps a focus ring around it that is a sibling widget, not a child.
 * Because the ring does not follow the button by itself, the focus, move, resize and hide handlers
 * end in place_ring, which decides from the button's current state whether to show it. How the
 * focus last arrived is remembered in keyboard_focus_.
 */
#include "ui/button_widget.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

#include <utility>

#include "ui/qt_color.h"

namespace quorveen::ui {

ButtonWidget::ButtonWidget(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
}

// The ring belongs to the button's parent, so it would otherwise outlive the button. If the parent
// has already deleted it, the QPointer is null and the delete does nothing.
ButtonWidget::~ButtonWidget() { delete ring_; }

void ButtonWidget::set_ring_color(Color color) {
  ring_color_ = color;
  // Before the first keyboard focus there is no ring; place_ring hands it the stored colour when
  // it makes one.
  if (ring_) {
    ring_->set_color(color);
  }
}

void ButtonWidget::set_colors(const ButtonColors& colors) {
  if (colors == colors_) {
    return;
  }
  colors_ = colors;
  update();
}

void ButtonWidget::set_padding(Padding padding) {
  if (padding == padding_) {
    return;
  }
  padding_ = padding;
  update();
}

void ButtonWidget::set_message(std::optional<Message> message) {
  setEnabled(message.has_value());
  message_ = std::move(message);
}

QSize ButtonWidget::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text()) + padding_.left + padding_.right,
          metrics.height() + padding_.top + padding_.bottom};
}

void ButtonWidget::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  // Qt refuses hover and press to a disabled widget, so the resting colours
  // are all a disabled button can show.
  const bool enabled = isEnabled();
  const bool hovered = enabled && underMouse() && !isDown();
  if (!enabled) {
    painter.setOpacity(0.5);
  }

  constexpr qreal radius = 2.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(to_qcolor(hovered ? colors_.hover_fill : colors_.fill));
  painter.drawRoundedRect(QRectF(rect()), radius, radius);

  const QColor label = to_qcolor(colors_.label);
  painter.setPen(label);
  painter.setFont(font());
  const QRect inner = rect().adjusted(padding_.left, padding_.top, -padding_.right, -padding_.bottom);
  painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, text());
}

void ButtonWidget::keyPressEvent(QKeyEvent* event) {
  // A held key clicks once: its repeats go to the base class instead.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void ButtonWidget::focusInEvent(QFocusEvent* event) {
  // Settled before place_ring reads it. A button reached by Tab keeps the flag when its window is
  // left and entered again, so its ring returns.
  switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason: keyboard_focus_ = true; break;
    case Qt::MouseFocusReason: keyboard_focus_ = false; break;
    default:  // focus coming back to the window keeps what the user last did
      break;
  }
  QAbstractButton::focusInEvent(event);
  place_ring();
}

void ButtonWidget::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  place_ring();
}

void ButtonWidget::moveEvent(QMoveEvent* event) {
  QAbstractButton::moveEvent(event);
  place_ring();
}

void ButtonWidget::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  place_ring();
}

void ButtonWidget::hideEvent(QHideEvent* event) {
  QAbstractButton::hideEvent(event);
  place_ring();
}

// Keyboard users need to see where they are; mouse users would only see a
// ring follow their clicks.
void ButtonWidget::place_ring() {
  const bool shown = keyboard_focus_ && hasFocus() && isVisible() && isEnabled();
  if (!shown) {
    if (ring_) {
      ring_->hide();
    }
    return;
  }
  // Without a parent there is nowhere to put a sibling, so no ring is made.
  if (!ring_ && parentWidget() != nullptr) {
    ring_ = new FocusRing(parentWidget());
    ring_->set_color(ring_color_);
  }
  if (ring_) {
    // geometry() is in the parent's coordinates, which are the ones surround expects.
    ring_->surround(geometry());
  }
}

}  // namespace quorveen::ui
