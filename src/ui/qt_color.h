#pragma once

#include <QColor>

#include "screens/theme.h"

namespace quorveen::ui {

inline QColor to_qcolor(Color c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

}  // namespace quorveen::ui
