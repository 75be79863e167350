#include "app/notice_box.h"

#include <QAbstractButton>

#include <iostream>
#include <string_view>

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
  // The box's warning icon marks it; the "❌" that marks the line on standard
  // error stays out of the box. Laying it out, Qt for Windows under wine
  // reaches the colour emoji face, whose outline metrics (it has no outlines)
  // it uses unchecked, and the program crashes.
  constexpr std::string_view marker = "❌ ";
  const std::string_view text = std::string_view(notice).starts_with(marker)
                                    ? std::string_view(notice).substr(marker.size())
                                    : std::string_view(notice);
  QMessageBox* box = notice_box(window, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace quorveen
