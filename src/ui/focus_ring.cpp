/*
 * Draws a rounded band just outside a target rectangle; the widget starts hidden and surround
 * places, raises and shows it.
 */
#include "ui/focus_ring.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/qt_color.h"

namespace quorveen::ui {

FocusRing::FocusRing(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  hide();
}

void FocusRing::set_color(Color color) {
  if (color == color_) {
    return;
  }
  color_ = color;
  update();
}

void FocusRing::surround(QRect target) {
  // A 100 by 30 target at (10, 10) gives a ring widget of 106 by 36 at (7, 7).
  setGeometry(target.adjusted(-reach, -reach, reach, reach));
  raise();
  show();
}

void FocusRing::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF outer(rect());
  const QRectF inner = outer.adjusted(thickness, thickness, -thickness, -thickness);
  QPainterPath ring;
  // With the odd-even rule the inner rectangle cuts a hole, so only the band is filled.
  ring.setFillRule(Qt::OddEvenFill);
  ring.addRoundedRect(outer, reach + 2, reach + 2);
  ring.addRoundedRect(inner, 2, 2);
  painter.fillPath(ring, to_qcolor(color_));
}

}  // namespace quorveen::ui
