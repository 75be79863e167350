#include <QByteArray>
#include <QGuiApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fontconfig/fontconfig.h>
#include <malloc.h>
#include <xcb/xcb.h>

#include "app/platform/desktop.h"

namespace quorveen::platform {

// A Chinese locale would pick the simplified shapes itself; the C locale of a
// fresh session picks the Japanese face of Noto Sans CJK.
QStringList fallback_font_families() { return {"Noto Sans CJK SC", "Noto Color Emoji"}; }

std::jthread start_font_setup() {
  try {
    // The default configuration, the one Qt's font database takes.
    return std::jthread([] { (void)FcInit(); });
  } catch (const std::system_error&) {
    return {};  // no thread: Qt does the set-up itself, as it would anyway
  }
}

std::optional<std::string> display_problem() {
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
}

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return found;
}

bool window_manager_activates(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t active_window) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, root, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096),
      nullptr);
  bool supported = false;
  if (reply != nullptr && reply->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    supported = std::find(atoms, atoms + count, active_window) != atoms + count;
  }
  std::free(reply);
  return supported;
}

}  // namespace

// Qt's own request carries the time of the last X event the program saw, and
// a window manager's focus-stealing prevention, or the X server itself when
// there is none, refuses it once another window has been activated since. The
// request here speaks for the user, who has just started the program: to a
// window manager it comes as from a taskbar (source 2), which acts on the
// user's explicit request; without one the focus is set outright.
void activate_for_user(QWidget* window) {
  window->activateWindow();
  const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) {
    return;  // another platform, whose own request stands
  }
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const xcb_atom_t active_window = atom(connection, "_NET_ACTIVE_WINDOW");
  if (window_manager_activates(connection, root, active_window)) {
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = id;
    request.type = active_window;
    request.data.data32[0] = 2;
    request.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
  } else {
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
  }
  xcb_flush(connection);
}

// A POSIX process always has its three streams, whoever started it.
void connect_report_streams() {}

void limit_allocator_heaps() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace quorveen::platform
