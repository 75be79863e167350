#pragma once

#include <QWidget>

#include "ui/palette.h"

namespace quorveen::ui {

// Gives the whole application the palette of a theme. It goes on the application,
// not on a widget: a per-widget palette leaves a drop-down's popup in the old colours.
void apply_application_palette(const ThemePalette& theme);

// Asks the window system for the dark or light title bar. Only talks to it when
// the wanted variant differs from the last one set on this window; returns
// whether it did. Without a window system that knows the hint it does nothing.
bool set_frame_variant(QWidget* window, bool dark);

}  // namespace quorveen::ui
