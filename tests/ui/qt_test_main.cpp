#include <QApplication>
#include <QFont>
#include <QTimer>

#include <gtest/gtest.h>

// Widget tests run on the offscreen platform: no display needed, and grab()
// gives the exact colours that were painted.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle("Fusion");
  QFont font = QApplication::font();
  font.setPixelSize(16);
  QApplication::setFont(font);
  ::testing::InitGoogleTest(&argc, argv);
  // Inside the event loop, as in the program: Qt hands a new application
  // palette to existing widgets only while its loop runs.
  int result = 1;
  QTimer::singleShot(0, &app, [&result] {
    result = RUN_ALL_TESTS();
    QApplication::exit(result);
  });
  QApplication::exec();
  return result;
}
