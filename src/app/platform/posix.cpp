#include <QByteArray>

#include <system_error>

#include "app/platform/desktop.h"

#if !defined(__APPLE__)
#include <fontconfig/fontconfig.h>
#include <xcb/xcb.h>
#endif

namespace quorveen::platform {

// A Chinese locale would pick the simplified shapes itself; the C locale of a
// fresh session picks the Japanese face of Noto Sans CJK.
QStringList fallback_font_families() { return {"Noto Sans CJK SC", "Noto Color Emoji"}; }

std::jthread start_font_setup() {
#if defined(__APPLE__)
  return {};
#else
  try {
    // The default configuration, the one Qt's font database takes.
    return std::jthread([] { (void)FcInit(); });
  } catch (const std::system_error&) {
    return {};  // no thread: Qt does the set-up itself, as it would anyway
  }
#endif
}

std::optional<std::string> display_problem() {
#if defined(__APPLE__)
  return std::nullopt;
#else
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty() && !platform.startsWith("xcb")) {
    return std::nullopt;  // a platform chosen on purpose (offscreen, wayland) brings its own display
  }
  if (platform.isEmpty() && !qgetenv("WAYLAND_DISPLAY").isEmpty() && qgetenv("DISPLAY").isEmpty()) {
    return std::nullopt;
  }
  const QByteArray display = qgetenv("DISPLAY");
  if (display.isEmpty()) {
    return "no display: DISPLAY is not set and no QT_QPA_PLATFORM is chosen";
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool failed = xcb_connection_has_error(connection) != 0;
  xcb_disconnect(connection);
  if (failed) {
    return "could not connect to display " + display.toStdString();
  }
  return std::nullopt;
#endif
}

// A POSIX process always has its three streams, whoever started it.
void connect_report_streams() {}

}  // namespace quorveen::platform
