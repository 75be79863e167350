/*
 * Checks the icon embedded in the running executable in two ways. The first test reads the raw
 * group resource and follows its single entry to the image resource it names. The second draws the
 * icon through DrawnIcon into a bitmap in memory and samples pixels over two backgrounds, which
 * shows both the picture's colours and that the mask lets the background through.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace quorveen {
namespace {

// The icon group's layout in a module's resources (RT_GROUP_ICON): the .ico
// directory with the image offsets replaced by resource numbers.
#pragma pack(push, 2)
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colour_count;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  // At offset 8. With the two-byte packing the entry takes 14 bytes; natural alignment would pad
  // it to 16 and break the exact size check in the test.
  DWORD bytes_in_resource;
  WORD id;
};
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

constexpr int icon_size = 200;

TEST(IconResource, GroupOneHoldsOne200x200ImageIn16Colours) {
  // A null module means the executable itself, so the icon must be linked into this test program.
  HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  ASSERT_NE(group, nullptr) << "no icon group 1, error " << GetLastError();
  const DWORD size = SizeofResource(nullptr, group);
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, group)));
  ASSERT_NE(bytes, nullptr);
  // The header may be read only once the resource is known to hold its 6 bytes; the exact check
  // below, 6 + 14 = 20, does the same for the entry.
  ASSERT_GE(size, sizeof(GroupIconHeader));

  const auto* header = reinterpret_cast<const GroupIconHeader*>(bytes);
  EXPECT_EQ(header->type, 1) << "1 marks icons, 2 cursors";
  ASSERT_EQ(header->count, 1);
  ASSERT_EQ(size, sizeof(GroupIconHeader) + sizeof(GroupIconEntry));

  const auto* entry = reinterpret_cast<const GroupIconEntry*>(bytes + sizeof(GroupIconHeader));
  EXPECT_EQ(entry->width, icon_size);
  EXPECT_EQ(entry->height, icon_size);
  EXPECT_EQ(entry->colour_count, 16);
  EXPECT_EQ(entry->planes, 1);
  EXPECT_EQ(entry->bit_count, 4);

  // The entry holds a resource number, not an offset, so the image is looked up separately and its
  // size compared with what the entry claims.
  HRSRC image = FindResourceW(nullptr, MAKEINTRESOURCEW(entry->id), MAKEINTRESOURCEW(3) /* RT_ICON */);
  ASSERT_NE(image, nullptr) << "the group names icon image " << entry->id << ", which is missing";
  EXPECT_EQ(SizeofResource(nullptr, image), entry->bytes_in_resource);
}

// The icon as the shell draws it, onto a background of a given colour.
class DrawnIcon {
 public:
  // Each early return leaves drawn_ false, and the destructor releases whatever was made by then.
  explicit DrawnIcon(COLORREF background) {
    icon_ = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, icon_size, icon_size, LR_DEFAULTCOLOR));
    if (icon_ == nullptr) {
      return;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = icon_size;
    info.bmiHeader.biHeight = -icon_size;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    // The bitmap owns the memory pixels_ points to. At 32 bits a pixel the rows need no padding,
    // so pixel (x, y) is at y * icon_size + x.
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&pixels_), nullptr, 0);
    if (dc_ == nullptr || bitmap_ == nullptr) {
      return;
    }
    previous_ = SelectObject(dc_, bitmap_);
    for (int i = 0; i < icon_size * icon_size; ++i) {
      // A COLORREF keeps red in its low byte, a DIB pixel blue, so the two are swapped: RGB(200,
      // 0, 150) is stored as 0x00C80096.
      pixels_[i] = RGB(GetBValue(background), GetGValue(background), GetRValue(background));
    }
    drawn_ = DrawIconEx(dc_, 0, 0, icon_, icon_size, icon_size, 0, nullptr, DI_NORMAL) != 0;
    // GDI may batch calls; the drawing must be finished before pixels_ is read directly.
    GdiFlush();
  }
  DrawnIcon(const DrawnIcon&) = delete;
  DrawnIcon& operator=(const DrawnIcon&) = delete;
  ~DrawnIcon() {
    // The bitmap has to leave the device context before it can be deleted, so the old object goes
    // back first.
    if (previous_ != nullptr) {
      SelectObject(dc_, previous_);
    }
    if (bitmap_ != nullptr) {
      DeleteObject(bitmap_);
    }
    if (dc_ != nullptr) {
      DeleteDC(dc_);
    }
    if (icon_ != nullptr) {
      DestroyIcon(icon_);
    }
  }

  bool drawn() const { return drawn_; }

  // Red, green, blue of one pixel.
  std::vector<int> at(int x, int y) const {
    // Valid only after a successful draw and for coordinates from 0 to 199; nothing is checked
    // here.
    const DWORD pixel = pixels_[y * icon_size + x];
    return {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
            static_cast<int>(pixel & 0xFF)};
  }

 private:
  HICON icon_ = nullptr;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  DWORD* pixels_ = nullptr;
  bool drawn_ = false;
};

bool close_to(const std::vector<int>& colour, const std::vector<int>& expected, int tolerance) {
  for (std::size_t c = 0; c < 3; ++c) {
    if (std::abs(colour[c] - expected[c]) > tolerance) {
      return false;
    }
  }
  return true;
}

// Masked pixels must leave the background as it was: with any palette colour
// but black behind the mask they would be inverted into it instead.
TEST(IconResource, DrawsThePictureAndLeavesTheMaskedPartsTransparent) {
  struct Background {
    const char* name;
    COLORREF colour;
    std::vector<int> rgb;
  };
  // Two colours, because on white alone a corner wrongly painted white would pass as transparent.
  const Background backgrounds[] = {
      {"white", RGB(255, 255, 255), {255, 255, 255}},
      {"magenta", RGB(200, 0, 150), {200, 0, 150}},
  };
  for (const Background& background : backgrounds) {
    SCOPED_TRACE(background.name);
    DrawnIcon drawn(background.colour);
    // Stops here on failure, since pixels_ may then be null.
    ASSERT_TRUE(drawn.drawn()) << "error " << GetLastError();

    struct Spot {
      const char* what;
      int x;
      int y;
      std::vector<int> rgb;
      int tolerance;
    };
    // Transparent spots must match exactly; painted ones may differ by 12 in each channel.
    const Spot spots[] = {
        {"transparent corner", 2, 2, background.rgb, 0},
        {"transparent edge", 100, 5, background.rgb, 0},
        {"green square", 30, 100, {126, 165, 106}, 12},
        {"green between the white squares", 100, 100, {126, 165, 106}, 12},
        {"white square", 70, 70, {255, 255, 255}, 12},
        {"white square", 130, 130, {255, 255, 255}, 12},
    };
    for (const Spot& spot : spots) {
      const auto colour = drawn.at(spot.x, spot.y);
      EXPECT_TRUE(close_to(colour, spot.rgb, spot.tolerance))
          << spot.what << " at " << spot.x << "," << spot.y << " is " << colour[0] << "," << colour[1] << ","
          << colour[2];
    }
  }
}

}  // namespace
}  // namespace quorveen
