#include "app/notice_box.h"

#include <QAbstractButton>

#include <iostream>

namespace quorveen {

QMessageBox* notice_box(QWidget* parent, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, "Quorveen", text, QMessageBox::Ok, parent);
  // Named here rather than through Qt's own Chinese catalogue: the Windows
  // build is one static program that carries no catalogue, and loading one at
  // every start for a single word would cost the first frame.
  box->button(QMessageBox::Ok)->setText("确定");
  return box;
}

void tell_user(QWidget* window, const std::string& notice) {
  std::cerr << notice << '\n' << std::flush;
  QMessageBox* box = notice_box(window, QString::fromStdString(notice));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace quorveen
