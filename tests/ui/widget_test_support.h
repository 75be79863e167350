/*
 * Shows an element tree on real widgets and reads it back as pixels. RenderedWindow holds the
 * window, its renderer and the messages that renderer dispatches; render() settles the event queue
 * so that a following picture() sees the new tree, and near() compares its pixels with colours
 * from rgb(). A QApplication must exist before a RenderedWindow is built.
 */
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <vector>

#include "game/message.h"
#include "screens/theme.h"
#include "ui/element.h"
#include "ui/renderer.h"
#include "ui/window_theme.h"

#include <QRect>
#include <ostream>

// In the global namespace, beside QRect, because googletest finds PrintTo by argument-dependent
// lookup.
inline void PrintTo(const QRect& r, std::ostream* out) {
  *out << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << "x" << r.height() << ")";
}

namespace quorveen::testing {

// A shown top-level window with a renderer on it that records what it dispatches.
struct RenderedWindow {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  std::vector<Message> sent{};
  // Declared after the window it draws on, so it is destroyed first. The callback captures this,
  // so the object must not be moved.
  std::unique_ptr<ui::Renderer> renderer =
      std::make_unique<ui::Renderer>(window.get(), [this](const Message& m) { sent.push_back(m); });

  explicit RenderedWindow(QSize size = {500, 600}) {
    window->resize(size);
    window->show();
    QApplication::processEvents();
  }

  void render(ui::Element root, ThemeChoice theme = ThemeChoice::KanagawaDragon) {
    const ui::ThemePalette palette = theme_palette(theme);
    ui::apply_application_palette(palette);
    renderer->render(std::move(root), palette);
    QApplication::processEvents();
    // processEvents() leaves deleteLater() requests pending; without this, widgets awaiting
    // deletion could still be found as children.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QImage picture() const { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

inline QColor rgb(ui::Color c) { return QColor::fromRgbF(c.r, c.g, c.b); }

// Colour `over` drawn at half opacity on `under`.
inline QColor half_over(QColor over, QColor under) {
  // Integer division rounds down: 255 over 0 gives 127.
  return QColor((over.red() + under.red()) / 2, (over.green() + under.green()) / 2, (over.blue() + under.blue()) / 2);
}

inline bool near(QColor a, QColor b, int tolerance = 1) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace quorveen::testing
