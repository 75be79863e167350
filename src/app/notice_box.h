#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <string>

namespace quorveen {

// Every message box of the program is made here, so every one labels its
// button in the window's language: Qt's standard button reads "OK".
QMessageBox* notice_box(QWidget* parent, const QString& text);

// Writes the notice as one line on standard error and opens a box with it over
// `window`, without waiting for it to be read; the box deletes itself when closed.
void tell_user(QWidget* window, const std::string& notice);

}  // namespace quorveen
