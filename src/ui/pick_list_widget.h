#pragma once

#include <QComboBox>
#include <QStringList>

#include <cstddef>
#include <vector>

#include "game/message.h"
#include "ui/element.h"

namespace quorveen::ui {

// A drop-down choice list whose entries each carry the message they send.
// The closed box draws its label at the padding asked for (the style would
// draw it at an offset of its own) and is as large as its widest entry, the
// padding and the arrow.
// Updating it with the entries it already shows leaves it alone, so an open
// popup stays open across rebuilds.
// Only a choice made in the opened list counts: a closed list takes no wheel
// turns and no stepping or type-ahead keys, which would otherwise pick an entry
// as the pointer passes over it or a key lands on it (and a new grid size
// throws the running game away).
class PickListWidget : public QComboBox {
  Q_OBJECT

 public:
  explicit PickListWidget(QWidget* parent = nullptr);

  void show_list(const PickList& list);
  const Message* message_for(int index) const;

  QSize sizeHint() const override;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList entries_{};
  std::vector<Message> messages_{};
  Padding padding_{};
};

}  // namespace quorveen::ui
