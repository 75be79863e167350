/*
 * Converts the Qt-free colour type to a QColor, alpha included.
 */
#pragma once

#include <QColor>

#include "ui/palette.h"

namespace quorveen::ui {

inline QColor to_qcolor(Color c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

}  // namespace quorveen::ui
