#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <optional>

#include "game/message.h"
#include "ui/element.h"
#include "ui/focus_ring.h"
#include "ui/palette.h"

namespace quorveen::ui {

// A push button that paints its look itself: style sheets cannot draw the
// half-opacity disabled state, and the native style would ignore the palette
// colours of the looks. The label stays in text() so screen readers read it.
class ButtonWidget : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ButtonWidget(QWidget* parent = nullptr);
  ~ButtonWidget() override;
  ButtonWidget(const ButtonWidget&) = delete;
  ButtonWidget& operator=(const ButtonWidget&) = delete;

  void set_colors(const ButtonColors& colors);
  // The colour of the ring that shows keyboard focus: the theme's text colour,
  // which reads on the background the ring lies on.
  void set_ring_color(Color color);
  void set_padding(Padding padding);
  // No message means disabled: the button is drawn at half opacity and ignores the pointer.
  void set_message(std::optional<Message> message);
  const std::optional<Message>& message() const { return message_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void place_ring();

  ButtonColors colors_{};
  Color ring_color_{};
  // Made at the first keyboard focus, beside the button in its parent.
  QPointer<FocusRing> ring_{};
  Padding padding_{};
  std::optional<Message> message_{};
  bool keyboard_focus_ = false;
};

}  // namespace quorveen::ui
