#include "ui/pick_list_widget.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QWheelEvent>

#include <algorithm>

namespace quorveen::ui {
namespace {

// Room for the style's arrow at the right, beside the right padding.
constexpr int arrow_room = 20;

}  // namespace

PickListWidget::PickListWidget(QWidget* parent) : QComboBox(parent) {
  setSizeAdjustPolicy(QComboBox::AdjustToContents);
  setFocusPolicy(Qt::StrongFocus);
}

void PickListWidget::show_list(const PickList& list) {
  QStringList entries;
  entries.reserve(static_cast<qsizetype>(list.entries.size()));
  for (const auto& entry : list.entries) {
    entries.push_back(QString::fromStdString(entry));
  }
  const QSignalBlocker quiet(this);
  if (entries != entries_) {
    clear();
    addItems(entries);
    entries_ = entries;
  }
  const int selected = list.selected < list.entries.size() ? static_cast<int>(list.selected) : -1;
  if (currentIndex() != selected) {
    setCurrentIndex(selected);
  }
  messages_ = list.on_select;
  padding_ = list.padding;
}

const Message* PickListWidget::message_for(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= messages_.size()) {
    return nullptr;
  }
  return &messages_[static_cast<std::size_t>(index)];
}

namespace {

// Keys with which a closed QComboBox moves its selection itself: the arrows,
// Page Up/Down, Home, End, and type-ahead (a printable key jumps to the entry
// it begins). Alt+Down opens the list instead and Space opens it too.
bool steps_the_selection(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Down: return !event.modifiers().testFlag(Qt::AltModifier);
    case Qt::Key_Up:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: return true;
    case Qt::Key_Space: return false;
    default: return !event.text().isEmpty() && event.text().front().isPrint();
  }
}

}  // namespace

void PickListWidget::wheelEvent(QWheelEvent* event) {
  // Ignored, the turn goes on to the widgets below, as over any label.
  event->ignore();
}

void PickListWidget::keyPressEvent(QKeyEvent* event) {
  // Only a closed list gets here: the opened one takes its keys in its own view.
  if (steps_the_selection(*event)) {
    event->ignore();
    return;
  }
  QComboBox::keyPressEvent(event);
}

QSize PickListWidget::sizeHint() const {
  const QFontMetrics metrics(font());
  int widest = 0;
  for (const auto& entry : entries_) {
    widest = std::max(widest, metrics.horizontalAdvance(entry));
  }
  return {widest + padding_.left + padding_.right + arrow_room, metrics.height() + padding_.top + padding_.bottom};
}

void PickListWidget::paintEvent(QPaintEvent* /*event*/) {
  // The style draws the box, its frame, focus and arrow; the label is ours.
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QString label = option.currentText;
  option.currentText.clear();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.setPen(palette().color(QPalette::Text));
  const QRect inner = rect().adjusted(padding_.left, padding_.top, -padding_.right - arrow_room, -padding_.bottom);
  painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
}

}  // namespace quorveen::ui
