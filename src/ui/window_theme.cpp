#include "ui/window_theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QVariant>

#include "ui/qt_color.h"

#if defined(_WIN32)
#include <dwmapi.h>
#include <windows.h>
#elif defined(QUORVEEN_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#endif

namespace quorveen::ui {
namespace {

QColor faded(QColor c) {
  c.setAlphaF(c.alphaF() * 0.5F);
  return c;
}

constexpr const char* frame_property = "quorveen_frame_dark";

bool send_frame_hint(QWidget* window, bool dark) {
#if defined(_WIN32)
  // DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers lack the name.
  constexpr DWORD immersive_dark_mode = 20;
  const BOOL value = dark ? TRUE : FALSE;
  const auto hwnd = reinterpret_cast<HWND>(window->winId());
  return SUCCEEDED(DwmSetWindowAttribute(hwnd, immersive_dark_mode, &value, sizeof value));
#elif defined(QUORVEEN_HAVE_XCB)
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection == nullptr) {
    return false;  // offscreen, Wayland: no X server to tell
  }
  auto intern = [connection](const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  };
  const xcb_atom_t variant = intern("_GTK_THEME_VARIANT");
  const xcb_atom_t utf8 = intern("UTF8_STRING");
  if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) {
    return false;
  }
  const char* value = dark ? "dark" : "light";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), variant, utf8,
                      8, static_cast<std::uint32_t>(std::strlen(value)), value);
  xcb_flush(connection);
  return true;
#else
  (void)window;
  (void)dark;
  return false;
#endif
}

}  // namespace

QPalette application_palette(const ThemePalette& theme) {
  const Color window = theme.background;
  const Color text = theme.text;
  const QColor highlight = to_qcolor(theme.primary);
  const QColor highlighted_text = to_qcolor(button_colors(theme, ButtonLook::Primary).label);
  const bool dark = is_dark(theme);

  // Fields and plain buttons (the drop-down lists) sit a little off the
  // background toward the text so they read as controls.
  const Color base = mix(window, text, dark ? 0.08F : 0.03F);
  const Color button = mix(window, text, dark ? 0.14F : 0.08F);
  const auto blend = [](Color from, Color to, float t) { return to_qcolor(mix(from, to, t)); };

  QPalette palette(to_qcolor(text), to_qcolor(button), blend(button, text, 0.25F), blend(button, window, 0.5F),
                   blend(button, text, 0.12F), to_qcolor(text), highlighted_text, to_qcolor(base),
                   to_qcolor(window));
  palette.setColor(QPalette::AlternateBase, blend(base, text, 0.05F));
  palette.setColor(QPalette::Highlight, highlight);
  palette.setColor(QPalette::HighlightedText, highlighted_text);
  palette.setColor(QPalette::ToolTipBase, to_qcolor(base));
  palette.setColor(QPalette::ToolTipText, to_qcolor(text));
  palette.setColor(QPalette::PlaceholderText, blend(text, window, 0.4F));
  palette.setColor(QPalette::Link, highlight);
  palette.setColor(QPalette::LinkVisited, highlight);
  palette.setColor(QPalette::Shadow, dark ? QColor(Qt::black) : blend(window, Color::from_hex(0x000000), 0.5F));
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText}) {
    palette.setColor(QPalette::Disabled, role, faded(palette.color(QPalette::Active, role)));
  }
  palette.setColor(QPalette::Disabled, QPalette::Highlight, faded(highlight));
  return palette;
}

void apply_application_palette(const ThemePalette& theme) { QApplication::setPalette(application_palette(theme)); }

bool set_frame_variant(QWidget* window, bool dark) {
  const QVariant last = window->property(frame_property);
  if (last.isValid() && last.toBool() == dark) {
    return false;
  }
  if (!send_frame_hint(window, dark)) {
    return false;
  }
  window->setProperty(frame_property, dark);
  return true;
}

}  // namespace quorveen::ui
