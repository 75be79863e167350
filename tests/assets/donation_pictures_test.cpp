// The donation pictures that assets/make_donation_picture draws, looked at as a
// phone would: zbarimg must read each one back to its link, and the code must
// sit on white with its quiet zone.
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What zbarimg reads from the picture: the payload of every code it finds, one a line.
std::string scanned(const fs::path& picture) {
  const std::string command =
      "zbarimg --nodbus --quiet --raw -Sdisable -Sqrcode.enable '" + picture.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    return "(zbarimg did not start)";
  }
  std::string out;
  std::array<char, 512> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    out.append(buffer.data(), n);
  }
  return out;
}

// Checks the picture is 200x200, black on white only, and that the code is
// surrounded by at least four of its own modules of white.
void expect_a_clean_code(const fs::path& file) {
  const QImage picture(QString::fromStdString(file.string()));
  ASSERT_FALSE(picture.isNull()) << "not a picture Qt can read";
  EXPECT_EQ(picture.size(), QSize(200, 200));
  int left = picture.width();
  int right = -1;
  int top = picture.height();
  int bottom = -1;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb pixel = picture.pixel(x, y);
      if (pixel == qRgb(0, 0, 0)) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      } else if (pixel != qRgb(255, 255, 255)) {
        ADD_FAILURE() << "pixel " << x << "," << y << " is neither black nor white";
        return;
      }
    }
  }
  ASSERT_GE(right, left) << "nothing is drawn";
  EXPECT_EQ(right - left, bottom - top) << "the code is square";
  // The top-left finder pattern's top edge is a run of seven dark modules.
  int finder = 0;
  while (left + finder <= right && picture.pixel(left + finder, top) == qRgb(0, 0, 0)) {
    ++finder;
  }
  ASSERT_EQ(finder % 7, 0) << "the finder pattern is not whole modules";
  const int module = finder / 7;
  EXPECT_GE(module, 2);
  EXPECT_EQ((right - left + 1) % module, 0);
  for (const int margin : {left, top, picture.width() - 1 - right, picture.height() - 1 - bottom}) {
    EXPECT_GE(margin, 4 * module) << "quiet zone narrower than four modules";
  }
}

TEST(DonationPictures, TheBuildsPicturesHoldTheConfiguredLinks) {
  struct Side {
    const char* file;
    const char* link;
  };
  for (const Side side : {Side{"z.png", QUORVEEN_DONATION_LINK_Z}, Side{"f.png", QUORVEEN_DONATION_LINK_F}}) {
    SCOPED_TRACE(side.file);
    const fs::path picture = fs::path(QUORVEEN_DATA_DIR) / "image" / side.file;
    expect_a_clean_code(picture);
    EXPECT_EQ(scanned(picture), std::string(side.link) + "\n");
  }
}

TEST(DonationPictures, AnyLinkThatFitsReadsBackAsGivenAndTheSameEveryTime) {
  const test::TempDir dir;
  const std::string links[] = {
      "https://example.org/quorveen",
      "mailto:donate@example.com",
      "https://pay.example.com/qr/AbC123?amount=5&currency=CNY#Quorveen",
      "https://example.org/" + std::string(250, 'x'),
  };
  int n = 0;
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    const fs::path first = dir / ("first" + std::to_string(n) + ".png");
    const fs::path second = dir / ("second" + std::to_string(n++) + ".png");
    ASSERT_EQ(test::run_program({QUORVEEN_MAKE_DONATION_PICTURE, link, first.string()}), 0);
    ASSERT_EQ(test::run_program({QUORVEEN_MAKE_DONATION_PICTURE, link, second.string()}), 0);
    expect_a_clean_code(first);
    EXPECT_EQ(scanned(first), link + "\n");
    EXPECT_EQ(read_bytes(first), read_bytes(second)) << "the same link gave other bytes";
  }
}

TEST(DonationPictures, ALinkTooLongOrEmptyIsRefusedAndNoPictureWritten) {
  const test::TempDir dir;
  for (const std::string& link : {std::string("https://example.org/") + std::string(600, 'x'), std::string()}) {
    SCOPED_TRACE(link.size());
    const fs::path out = dir / "refused.png";
    EXPECT_EQ(test::run_program({QUORVEEN_MAKE_DONATION_PICTURE, link, out.string()}), 1);
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace quorveen
