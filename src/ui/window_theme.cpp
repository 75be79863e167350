/*
 * Builds one Qt palette for the whole application from a theme's colours, and passes the dark or
 * light choice for a window's frame to the platform code. The two jobs share no state. The palette
 * is built anew on each call, while the frame variant last sent is kept as a property on the
 * window itself.
 */
#include "ui/window_theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QVariant>

#include "ui/platform/frame_hint.h"
#include "ui/qt_color.h"

namespace quorveen::ui {
namespace {

// Scales the alpha already there instead of replacing it, so 0.6 becomes 0.3 and a translucent
// colour stays weaker than an opaque one.
QColor faded(QColor c) {
  c.setAlphaF(c.alphaF() * 0.5F);
  return c;
}

constexpr const char* frame_property = "quorveen_frame_dark";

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

  // The colours go by position: window text, button, light, dark, mid, text, bright text, base,
  // window.
  QPalette palette(to_qcolor(text), to_qcolor(button), blend(button, text, 0.25F), blend(button, window, 0.5F),
                   blend(button, text, 0.12F), to_qcolor(text), highlighted_text, to_qcolor(base), to_qcolor(window));
  palette.setColor(QPalette::AlternateBase, blend(base, text, 0.05F));
  palette.setColor(QPalette::Highlight, highlight);
  palette.setColor(QPalette::HighlightedText, highlighted_text);
  palette.setColor(QPalette::ToolTipBase, to_qcolor(base));
  palette.setColor(QPalette::ToolTipText, to_qcolor(text));
  palette.setColor(QPalette::PlaceholderText, blend(text, window, 0.4F));
  palette.setColor(QPalette::Link, highlight);
  palette.setColor(QPalette::LinkVisited, highlight);
  palette.setColor(QPalette::Shadow, dark ? QColor(Qt::black) : blend(window, Color::from_hex(0x000000), 0.5F));
  // setColor without a group writes every group, so the disabled shades must come after the calls
  // above, or HighlightedText would be back at full strength.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText}) {
    palette.setColor(QPalette::Disabled, role, faded(palette.color(QPalette::Active, role)));
  }
  palette.setColor(QPalette::Disabled, QPalette::Highlight, faded(highlight));
  return palette;
}

}  // namespace

void apply_application_palette(const ThemePalette& theme) { QApplication::setPalette(application_palette(theme)); }

bool set_frame_variant(QWidget* window, bool dark) {
  // An unset property is invalid and would read as false, so without the isValid check a first
  // request for the light frame would be skipped.
  const QVariant last = window->property(frame_property);
  if (last.isValid() && last.toBool() == dark) {
    return false;
  }
  if (!platform::send_frame_hint(window, dark)) {
    return false;
  }
  // Recorded only once the hint has gone out, so a failed send is tried again on the next call.
  window->setProperty(frame_property, dark);
  return true;
}

}  // namespace quorveen::ui
