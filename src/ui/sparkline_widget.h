#pragma once

#include <QPointF>
#include <QString>
#include <QWidget>

#include "ui/element.h"

namespace quorveen::ui {

// Paints a sparkline as it comes: the view has already reduced it to pixel
// columns, so painting is linear in the chart's width whatever the history.
// The description is the accessible name; the tooltip names the point under
// the pointer.
class SparklineWidget : public QWidget {
  Q_OBJECT

 public:
  explicit SparklineWidget(QWidget* parent = nullptr);

  // Cheap when nothing changed, as it is on most rebuilds.
  void show_chart(const Sparkline& chart);

  // The tooltip for a position in the widget; empty away from every point.
  QString tip_at(QPoint position) const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointF point(int x, double value) const;

  Sparkline chart_{};
  double lowest_ = 0;
  double highest_ = 0;
};

}  // namespace quorveen::ui
