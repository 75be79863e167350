// The floor for the start-up benchmark: what any Qt Widgets program with the
// game's window pays before its first frame. The game's size, style, caption
// and application font (the default sans-serif family followed by the CJK and
// colour-emoji families), and one line of Chinese with the four emoji, so the
// floor pays the font fallback the game cannot avoid either. Nothing of the
// game is linked in.
#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setStyle("Fusion");

  QFont probe;
  probe.setStyleHint(QFont::SansSerif);
  probe.setFamily("sans-serif");
  QFont font = QApplication::font();
  font.setFamilies({QFontInfo(probe).family(), "Noto Sans CJK SC", "Noto Color Emoji"});
  font.setPixelSize(16);
  QApplication::setFont(font);

  QWidget window;
  window.setWindowTitle("Quorveen   1.0.2   注意力训练工具");
  window.resize(500, 600);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel("请按顺序点击数字 ❌ 🎉 🏆 🥇"), 0, Qt::AlignCenter);
  window.show();
  return QApplication::exec();
}
