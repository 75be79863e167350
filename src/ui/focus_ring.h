#pragma once

#include <QRect>
#include <QWidget>

#include "ui/palette.h"

namespace quorveen::ui {

// The ring round the control that has the keyboard's focus. It lies in the gap
// around the control, on the window's background, so it reads in every theme
// whatever the control's fill, and the fill stays exactly the look's. A sibling
// of the control drawn over it, it takes no pointer and no focus.
class FocusRing : public QWidget {
  Q_OBJECT

 public:
  explicit FocusRing(QWidget* parent);

  void set_color(Color color);
  // Shows the ring round `target`, in the coordinates of the ring's parent.
  void surround(QRect target);

  // How far the ring reaches beyond the control, a clear pixel first: less
  // than the gap between two grid cells, so it never covers a neighbour.
  static constexpr int reach = 3;
  static constexpr int thickness = 2;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Color color_{};
};

}  // namespace quorveen::ui
