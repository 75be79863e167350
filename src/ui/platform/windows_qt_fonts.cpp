#include <QtGui/private/qtgui-config_p.h>
#include <QtGlobal>

// Qt 6.4 compiles its DirectWrite font database only together with Direct2D,
// but its Windows platform plugin refers to that database whenever the
// directwrite3 feature is on. Our static Qt is built without Direct2D, so the
// plugin names a constructor that is nowhere. The plugin calls it only when
// asked for "-platform windows:fontengine=directwrite"; the game uses the
// default GDI font database, and that request ends start-up with an error line
// instead of failing the link. The condition is Qt's own for building the
// database, so a Qt that has it never sees this definition.
#if QT_CONFIG(directwrite3) && !QT_CONFIG(direct2d)

class QWindowsDirectWriteFontDatabase {
 public:
  QWindowsDirectWriteFontDatabase();
};

QWindowsDirectWriteFontDatabase::QWindowsDirectWriteFontDatabase() {
  qFatal("this build of Qt has no DirectWrite font database (fontengine=directwrite)");
}

#endif
