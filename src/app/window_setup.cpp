#include "app/window_setup.h"

#include <QApplication>
#include <QBuffer>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QImageReader>
#include <QMetaObject>
#include <QPixmap>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/platform/desktop.h"

namespace quorveen {

std::optional<QImage> decode_icon(const QByteArray& png) {
  QBuffer buffer;
  buffer.setData(png);
  QImageReader reader(&buffer, "png");
  // The picture is a PNG, which Qt decodes itself. Left to detect the format,
  // the reader would first load every image-format plugin (GIF, ICO, JPEG
  // and their libraries) to ask each whether it reads the bytes, all before
  // the first frame.
  reader.setAutoDetectImageFormat(false);
  const QImage decoded = reader.read();
  if (decoded.isNull()) {
    return std::nullopt;
  }
  QImage rgba = decoded.convertToFormat(QImage::Format_RGBA8888);
  // Four bytes a pixel and no more makes the count a multiple of 4 as well.
  if (static_cast<qint64>(rgba.sizeInBytes()) != 4LL * rgba.width() * rgba.height()) {
    return std::nullopt;
  }
  return rgba;
}

QIcon embedded_window_icon() {
  QFile file(":/quorveen/icon.png");
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  const auto image = decode_icon(file.readAll());
  return image ? QIcon(QPixmap::fromImage(*image)) : QIcon();
}

void apply_application_font() {
  QFont probe;
  probe.setStyleHint(QFont::SansSerif);
  probe.setFamily("sans-serif");
  const QString sans = QFontInfo(probe).family();

  QFont font = QApplication::font();
  font.setFamilies(QStringList{sans} + platform::fallback_font_families());
  font.setPixelSize(16);
  font.setWeight(QFont::Normal);
  font.setStretch(QFont::Unstretched);
  font.setStyle(QFont::StyleNormal);
  font.setStyleStrategy(QFont::PreferAntialias);
  QApplication::setFont(font);
}

namespace {

// What installing ours handed back: the one before it, or Qt's own default
// handler when there was none, so never null.
QtMessageHandler previous_handler = nullptr;

void fail_instead_of_abort(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "Error: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
  }
  previous_handler(type, context, message);
}

// Watches the window for its first paint; lives as the window's child until then.
class FirstFrameWatch : public QObject {
 public:
  FirstFrameWatch(QWidget* window, std::function<void()> then) : QObject(window), then_(std::move(then)) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Removed at once, the filter sees no other event: `then` is called once.
    if (event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      // Queued behind the rest of this frame's painting and its flush to the screen.
      QMetaObject::invokeMethod(
          this,
          [this] {
            const auto then = std::move(then_);
            deleteLater();
            then();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  std::function<void()> then_;
};

}  // namespace

void after_first_frame(QWidget* window, std::function<void()> then) { new FirstFrameWatch(window, std::move(then)); }

void come_forward_when_called(QWidget* window, const platform::InstanceLock& lock) {
  if (lock.calls() < 0) {
    return;
  }
  auto* notifier = new QSocketNotifier(static_cast<qintptr>(lock.calls()), QSocketNotifier::Read, window);
  QObject::connect(notifier, &QSocketNotifier::activated, window, [window, &lock] {
    // Restored to the size it had, maximised included.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    platform::activate_for_user(window);
    // Only now may the caller say that the window came forward.
    lock.answer_calls();
  });
}

void report_toolkit_failures() { previous_handler = qInstallMessageHandler(fail_instead_of_abort); }

}  // namespace quorveen
