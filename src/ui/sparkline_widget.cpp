#include "ui/sparkline_widget.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/qt_color.h"

namespace quorveen::ui {
namespace {

// Lines one pixel wide take the painter's fast path; a wider pen goes through
// the general stroker, which is slow on the dense zigzag of a long history.
// The history's line is made thicker than the best's by drawing it twice,
// half a pixel apart.
constexpr double thin = 1.0;
constexpr double thickening = 0.5;
constexpr double dot_radius = 2.5;
// How far from a point the pointer may rest and still name it.
constexpr double reach = 4.0;

}  // namespace

SparklineWidget::SparklineWidget(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
}

void SparklineWidget::show_chart(const Sparkline& chart) {
  if (chart == chart_) {
    return;
  }
  chart_ = chart;
  lowest_ = std::numeric_limits<double>::infinity();
  highest_ = -std::numeric_limits<double>::infinity();
  const auto take = [this](double value) {
    lowest_ = std::min(lowest_, value);
    highest_ = std::max(highest_, value);
  };
  for (const SparkColumn& column : chart_.columns) {
    take(column.first.value);
    take(column.second.value);
    take(column.best);
  }
  take(chart_.latest.value);
  if (accessibleName() != QString::fromStdString(chart_.description)) {
    setAccessibleName(QString::fromStdString(chart_.description));
  }
  update();
}

// Points sit on pixel centres, so flat stretches of a line are crisp and take
// their colour exactly.
QPointF SparklineWidget::point(int x, double value) const {
  const int top = chart_.padding.top;
  const int bottom = chart_.height - chart_.padding.bottom - 1;
  int row = (top + bottom) / 2;
  if (highest_ > lowest_) {
    const double share = (value - lowest_) / (highest_ - lowest_);
    const int offset = static_cast<int>(std::lround(share * (bottom - top)));
    row = chart_.smaller_on_top ? top + offset : bottom - offset;
  }
  return {x + 0.5, row + 0.5};
}

QString SparklineWidget::tip_at(QPoint position) const {
  if (chart_.columns.empty()) {
    return {};
  }
  const QPointF at(position.x() + 0.5, position.y() + 0.5);
  const auto distance = [&at](QPointF p) { return std::hypot(p.x() - at.x(), p.y() - at.y()); };
  if (distance(point(chart_.columns.back().x, chart_.latest.value)) <= reach) {
    return QString::fromStdString(chart_.latest.tip);
  }
  const auto nearest = std::ranges::min_element(
      chart_.columns, {}, [&at](const SparkColumn& column) { return std::abs(column.x + 0.5 - at.x()); });
  if (std::abs(nearest->x + 0.5 - at.x()) > reach) {
    return {};
  }
  const bool first = std::abs(point(nearest->x, nearest->first.value).y() - at.y()) <=
                     std::abs(point(nearest->x, nearest->second.value).y() - at.y());
  return QString::fromStdString(first ? nearest->first.tip : nearest->second.tip);
}

bool SparklineWidget::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = tip_at(help->pos());
    if (tip.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      // Moving off the point's neighbourhood hides the tip, so the next rest names the next point.
      const QRect around(help->pos() - QPoint(2, 2), QSize(5, 5));
      QToolTip::showText(help->globalPos(), tip, this, around);
    }
    return true;
  }
  return QWidget::event(event);
}

void SparklineWidget::paintEvent(QPaintEvent* /*event*/) {
  if (chart_.columns.empty()) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);

  if (chart_.columns.size() > 1) {
    QPainterPath line;
    line.moveTo(point(chart_.columns.front().x, chart_.columns.front().first.value));
    for (const SparkColumn& column : chart_.columns) {
      line.lineTo(point(column.x, column.first.value));
      line.lineTo(point(column.x, column.second.value));
    }
    // Drawn opaque on a layer that is then laid on at the line's opacity, so
    // where the line crosses itself it is not darker.
    QImage layer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(devicePixelRatioF());
    layer.fill(Qt::transparent);
    {
      QPainter on_layer(&layer);
      on_layer.setRenderHint(QPainter::Antialiasing);
      QColor opaque = to_qcolor(chart_.line);
      opaque.setAlphaF(1.0F);
      on_layer.setPen(QPen(opaque, thin));
      on_layer.drawPath(line);
      on_layer.drawPath(line.translated(0, thickening));
    }
    painter.setOpacity(chart_.line.a);
    painter.drawImage(QPoint(0, 0), layer);
    painter.setOpacity(1.0);

    // On top: the best runs along the upper edge of the history, which would
    // hide it where the history is dense. It only changes when a game beats
    // it, so it is drawn as steps.
    QPainterPath best;
    best.moveTo(point(chart_.columns.front().x, chart_.columns.front().best));
    for (std::size_t i = 1; i < chart_.columns.size(); ++i) {
      best.lineTo(point(chart_.columns[i].x, chart_.columns[i - 1].best));
      best.lineTo(point(chart_.columns[i].x, chart_.columns[i].best));
    }
    painter.setPen(QPen(to_qcolor(chart_.best_line), thin));
    painter.drawPath(best);
  }

  painter.setPen(Qt::NoPen);
  painter.setBrush(to_qcolor(chart_.dot));
  painter.drawEllipse(point(chart_.columns.back().x, chart_.latest.value), dot_radius, dot_radius);
}

}  // namespace quorveen::ui
