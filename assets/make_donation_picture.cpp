// Draws one donation picture: a QR code of a link, black modules on white, in
// a 200×200 PNG. Usage: make_donation_picture <link> <output.png>
// Every module is a whole number of pixels (no resampling blur for a scanner
// to fight), and at least four modules of white surround the code, the quiet
// zone that QR readers need to find it.
#include <qrencode.h>

#include <QImage>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int canvas = 200;
constexpr int quiet_modules = 4;
// Below two pixels a module no longer survives a screen and a phone camera.
constexpr int smallest_module = 2;

struct FreeCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_donation_picture <link> <output.png>\n");
    return 2;
  }
  const char* link = argv[1];
  if (std::strlen(link) == 0) {
    std::fprintf(stderr, "make_donation_picture: the link is empty\n");
    return 1;
  }
  // Byte mode keeps the link exactly as given, case and all; level M survives
  // a smudged screen without making the code much denser.
  const std::unique_ptr<QRcode, FreeCode> code(QRcode_encodeString8bit(link, 0, QR_ECLEVEL_M));
  if (!code) {
    std::fprintf(stderr, "make_donation_picture: cannot encode the link as a QR code: %s\n", std::strerror(errno));
    return 1;
  }
  const int modules = code->width;
  const int module = canvas / (modules + 2 * quiet_modules);
  if (module < smallest_module) {
    std::fprintf(stderr,
                 "make_donation_picture: the link is too long for a %dx%d picture (%zu bytes need %d modules "
                 "across): use a shorter link\n",
                 canvas, canvas, std::strlen(link), modules);
    return 1;
  }
  // What the whole modules leave over goes to the quiet zone, evenly.
  const int offset = (canvas - modules * module) / 2;

  QImage picture(canvas, canvas, QImage::Format_Grayscale8);
  picture.fill(255);
  for (int row = 0; row < modules; ++row) {
    for (int column = 0; column < modules; ++column) {
      // libqrencode marks a dark module in the lowest bit.
      if ((code->data[row * modules + column] & 1U) == 0) {
        continue;
      }
      for (int y = 0; y < module; ++y) {
        std::memset(picture.scanLine(offset + row * module + y) + offset + column * module, 0,
                    static_cast<std::size_t>(module));
      }
    }
  }
  if (!picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "make_donation_picture: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
