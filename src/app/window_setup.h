#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/platform/instance_lock.h"

namespace quorveen {

// Decodes a PNG into 8-bit RGBA. The pixel buffer is accepted only when its
// byte count is a multiple of 4 and equals 4 × width × height.
std::optional<QImage> decode_icon(const QByteArray& png);

// The window icon from the picture embedded in the program; empty when it
// cannot be decoded, and the window then simply has none.
QIcon embedded_window_icon();

// The default sans-serif family at 16 px, followed by the system's CJK face
// with the simplified Chinese shapes and its colour emoji face; antialiased.
void apply_application_font();

// Calls `then` once, on the GUI thread, after the window's first frame has
// been painted: work that must not slow the first frame waits for it.
void after_first_frame(QWidget* window, std::function<void()> then);

// Brings `window` to the front, restored if minimised, each time another start
// on the same configuration calls this copy through `lock`.
void come_forward_when_called(QWidget* window, const platform::InstanceLock& lock);

// Turns a fatal error inside Qt into "Error: ..." and status 1 instead of an abort.
void report_toolkit_failures();

}  // namespace quorveen
