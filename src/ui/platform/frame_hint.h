#pragma once

#include <QWidget>

namespace quorveen::ui::platform {

// Tells the window system whether the title bar of the top-level `window`
// should be dark. False when there is no window system that takes the hint
// (offscreen, Wayland) or it refused it.
bool send_frame_hint(QWidget* window, bool dark);

}  // namespace quorveen::ui::platform
