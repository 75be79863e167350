// The yardstick for the start-up benchmark: an empty Qt window of the game's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("bare window");
  window.resize(500, 600);
  window.show();
  return QApplication::exec();
}
