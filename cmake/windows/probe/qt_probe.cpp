/*
 * Checks Qt's drawing, widgets, mouse input, screen output and PNG support with one fixed scene.
 * paint draws the scene both into a QImage and into a Canvas widget, and check_drawing measures
 * colours, edges and text in each picture. The direct QImage is the reference that the widget grab
 * and the screen grab must equal pixel for pixel. Every check goes through report, which counts
 * into the shared failures that qt_probe turns into the exit status.
 */
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "probe.h"

namespace {

const QColor background(0x1e, 0x3a, 0x5f);
const QColor disc_fill(0xf0, 0xa0, 0x20);
const QColor star_fill(0x30, 0xc0, 0x70);
const QColor ink(0xff, 0xff, 0xff);
const QString sample_text = QStringLiteral("Quorveen 0123456789");
constexpr QRect disc_box(20, 20, 360, 360);
constexpr QPoint star_centre(600, 200);
// Lies below both shapes: the disc's rim ends near y 383 and the star at 370. check_drawing relies
// on this when it takes every pixel here that is not background for text.
constexpr QRect text_box(20, 400, 760, 100);
constexpr int text_points = 24;

int failures = 0;

void report(bool ok, const QString& what) {
  if (!ok) ++failures;
  std::printf("%s qt: %s\n", ok ? "ok  " : "FAIL", qPrintable(what));
  // Flushed line by line so that a crash in a later check does not lose the results before it.
  std::fflush(stdout);
}

QFont text_font() {
  QFont font = QApplication::font();
  font.setPointSize(text_points);
  return font;
}

QPainterPath star() {
  QPainterPath path;
  // Gives 96 points, 3.75 degrees apart, that alternate between radius 170 and 90. Point 0 is the
  // tip at (770,200) and point 1 the notch near (689.8,205.9).
  constexpr int spikes = 48;
  for (int i = 0; i < 2 * spikes; ++i) {
    const double radius = i % 2 == 0 ? 170.0 : 90.0;
    const double angle = std::numbers::pi * i / spikes;
    const QPointF point(star_centre.x() + radius * std::cos(angle), star_centre.y() + radius * std::sin(angle));
    if (i == 0) {
      path.moveTo(point);
    } else {
      path.lineTo(point);
    }
  }
  path.closeSubpath();
  return path;
}

// Large antialiased outlines overflow the gray rasterizer's cell pool, which it
// leaves by longjmp: the path that crashes with some mingw compilers.
void paint(QPainter& painter, const QRect& area) {
  // A new QImage has uninitialised pixels, so the whole area is filled before anything else is
  // drawn.
  painter.fillRect(area, background);
  painter.setRenderHint(QPainter::Antialiasing);
  // The pen is centred on the outline, so the rim reaches 3 px outside disc_box and 3 px inside
  // it.
  painter.setPen(QPen(ink, 6));
  painter.setBrush(disc_fill);
  painter.drawEllipse(disc_box);
  // The star is filled only: the disc's 6 px rim, left on, would cover each
  // spike (under 6 px wide from half its length out) and hide its fill.
  painter.setPen(Qt::NoPen);
  painter.setBrush(star_fill);
  painter.drawPath(star());
  // Text is drawn with the pen, so the NoPen used for the star has to be replaced first.
  painter.setPen(ink);
  painter.setFont(text_font());
  painter.drawText(text_box, Qt::AlignLeft | Qt::AlignVCenter, sample_text);
}

class Canvas : public QWidget {
 public:
  // The same size as the reference image; being fixed, it keeps the layout from stretching the
  // canvas, which would break the comparisons.
  Canvas() { setFixedSize(800, 520); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paint(painter, rect());
  }
};

QString hex(QColor colour) { return colour.name(); }

void check_drawing(const QImage& image, const QString& source) {
  report(image.size() == QSize(800, 520),
         source + QStringLiteral(": size %1x%2").arg(image.width()).arg(image.height()));
  // The checks below use fixed coordinates. A grab at a display scale of 1.25, for example, would
  // be 1000x650 and place everything elsewhere.
  if (image.size() != QSize(800, 520)) return;
  // Masks out alpha, so only red, green and blue are compared.
  const auto at = [&](QPoint point) { return image.pixelColor(point).rgb() & 0xffffff; };
  const auto expect = [&](QPoint point, QColor colour, const QString& what) {
    report(at(point) == (colour.rgb() & 0xffffff), source + QStringLiteral(": %1 at (%2,%3) is %4, expected %5")
                                                                .arg(what)
                                                                .arg(point.x())
                                                                .arg(point.y())
                                                                .arg(hex(image.pixelColor(point)))
                                                                .arg(hex(colour)));
  };
  expect({5, 5}, background, QStringLiteral("background"));
  expect(disc_box.center(), disc_fill, QStringLiteral("disc"));
  expect(star_centre, star_fill, QStringLiteral("star"));
  // This point, (730,200), lies on the axis of the spike that points right, about halfway along
  // it. The spike is nearly 6 px wide there, so the pixel is pure fill without any blending.
  expect({star_centre.x() + 130, star_centre.y()}, star_fill, QStringLiteral("star spike"));

  // An antialiased edge blends: many shades along the disc's rim.
  QSet<QRgb> shades;
  // Scans columns 16 to 31 and rows 159 to 238, across the rim's outer and inner edge. Without
  // antialiasing only background, ink and disc fill would appear, three shades, so more than 8
  // proves blending.
  for (int x = disc_box.left() - 4; x < disc_box.left() + 12; ++x) {
    for (int y = disc_box.center().y() - 40; y < disc_box.center().y() + 40; ++y) shades.insert(at({x, y}));
  }
  report(shades.size() > 8, source + QStringLiteral(": %1 shades along the disc's edge").arg(shades.size()));

  // Text: inked pixels where the text was drawn, about as big as the font's size asks.
  QRect inked;
  int ink_pixels = 0;
  for (int y = text_box.top(); y <= text_box.bottom(); ++y) {
    for (int x = text_box.left(); x <= text_box.right(); ++x) {
      if (at({x, y}) != (background.rgb() & 0xffffff)) {
        // Uniting with a null QRect gives the other rectangle, so inked starts as the first pixel
        // found and grows to the bounding box.
        inked |= QRect(x, y, 1, 1);
        ++ink_pixels;
      }
    }
  }
  const QFontMetrics metrics(text_font());
  // 24 points at 96 dpi are 32 px, so the ink must be between 19.2 and 41.6 px high. Its width is
  // held to within 20 percent of the advance the font metrics give.
  const double em = text_points * 96.0 / 72.0;
  const double advance = metrics.horizontalAdvance(sample_text);
  report(ink_pixels > 500 && inked.height() > 0.6 * em && inked.height() < 1.3 * em && inked.width() > 0.8 * advance &&
             inked.width() < 1.2 * advance,
         source + QStringLiteral(": text ink %1 px in %2x%3 (em %4 px, advance %5 px)")
                      .arg(ink_pixels)
                      .arg(inked.width())
                      .arg(inked.height())
                      .arg(em)
                      .arg(advance));
}

}  // namespace

int qt_probe(int argc, char** argv, const std::filesystem::path& out_dir) {
  // Must exist before any font, style, widget or screen is used; it also takes the Qt options out
  // of argv.
  QApplication app(argc, argv);
  const QString out = QString::fromStdWString(out_dir.wstring());
  std::printf("info qt: %s, platform %s, screen %dx%d at %.0f dpi, font %s\n", qVersion(),
              qPrintable(QGuiApplication::platformName()), QGuiApplication::primaryScreen()->size().width(),
              QGuiApplication::primaryScreen()->size().height(), QGuiApplication::primaryScreen()->logicalDotsPerInch(),
              qPrintable(QApplication::font().family()));

  // setStyle returns null for a style it cannot create, so the pointer is tested before its name
  // is read.
  const QStyle* fusion = QApplication::setStyle(QStringLiteral("Fusion"));
  report(fusion != nullptr && fusion->name() == QStringLiteral("fusion"), QStringLiteral("Fusion style"));

  QImage direct(800, 520, QImage::Format_RGB32);
  {
    // The inner scope ends the painter before the image is read.
    QPainter painter(&direct);
    paint(painter, direct.rect());
  }
  check_drawing(direct, QStringLiteral("QImage"));

  QWidget window;
  window.setWindowTitle(QStringLiteral("deps probe"));
  auto* layout = new QVBoxLayout(&window);
  // Adding the canvas and the button to the layout makes them children of window, which deletes
  // them; nothing here may delete them as well.
  auto* canvas = new Canvas;
  auto* button = new QPushButton(QStringLiteral("Click"));
  layout->addWidget(canvas);
  layout->addWidget(button);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  window.show();
  // The screen grab needs a window that is really showing. The wait after this keeps handling
  // events, so painting can finish.
  report(QTest::qWaitForWindowExposed(&window, 10000), QStringLiteral("window exposed"));
  QTest::qWait(300);

  // The press and release are handled before this returns, so clicks can be checked at once.
  QTest::mouseClick(button, Qt::LeftButton);
  report(clicks == 1, QStringLiteral("QTest click reached the button (%1 clicks)").arg(clicks));

  // grab renders the widget through paintEvent rather than copying the screen. Converting to RGB32
  // matches the format of direct, as the comparison below needs.
  const QImage grabbed = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
  check_drawing(grabbed, QStringLiteral("widget grab"));
  report(grabbed == direct, QStringLiteral("widget grab equals the QImage drawing"));

  // What the platform really shows, read back from the screen.
  const QPoint origin = canvas->mapTo(&window, QPoint(0, 0));
  const QImage shown = window.screen()
                           ->grabWindow(window.winId(), origin.x(), origin.y(), canvas->width(), canvas->height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
  check_drawing(shown, QStringLiteral("screen grab"));
  report(shown == direct, QStringLiteral("screen grab equals the QImage drawing"));

  // The platform name keeps runs with different platform plugins from overwriting each other's
  // pictures in one folder.
  const QString png = out + QStringLiteral("/canvas-") + QGuiApplication::platformName() + QStringLiteral(".png");
  report(grabbed.save(png), QStringLiteral("PNG written: ") + png);
  const QImage reread = QImage(png).convertToFormat(QImage::Format_RGB32);
  report(reread == grabbed, QStringLiteral("PNG read back equals what was written"));
  // libpng leaves a damaged file by longjmp too: a clean refusal, not a crash.
  QFile whole(png);
  report(whole.open(QIODevice::ReadOnly), QStringLiteral("PNG reopened"));
  const QByteArray bytes = whole.readAll();
  // The first half keeps the PNG signature and header, so the reader accepts the start and meets
  // the damage only in the data after it.
  QByteArray damaged = bytes.left(bytes.size() / 2);
  damaged.append(QByteArray(64, '\x5a'));
  report(QImage::fromData(damaged, "PNG").isNull(), QStringLiteral("a damaged PNG is refused"));
  // Window 0 stands for the whole screen. This picture is only saved, and whether that succeeds
  // does not count as a check.
  window.screen()->grabWindow(0).save(out + QStringLiteral("/screen-") + QGuiApplication::platformName() +
                                      QStringLiteral(".png"));

  std::printf("%s qt: %d failures\n", failures == 0 ? "ok  " : "FAIL", failures);
  return failures == 0 ? 0 : 1;
}
