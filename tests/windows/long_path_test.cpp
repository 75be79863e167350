// Paths past MAX_PATH: the form the layers hand to Windows' wide calls, and
// the resource directories made and found that deep.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/platform/windows.h"
#include "settings/platform/platform.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

std::wstring current_directory() {
  std::wstring buffer(32768, L'\0');
  buffer.resize(GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
  return buffer;
}

// Behind \\?\ Windows takes the text as it is, so the full path must already
// be in its final form.
TEST(LongPath, IsTheWholeNormalisedPathBehindThePrefixAndLeavesDevicesAlone) {
  struct Case {
    std::wstring path;
    std::wstring expected;
  };
  const std::wstring here = current_directory();
  const Case cases[] = {
      {LR"(C:\Games\sound\right_sound.wav)", LR"(\\?\C:\Games\sound\right_sound.wav)"},
      {LR"(C:/Games/./cues/../sound/right_sound.wav)", LR"(\\?\C:\Games\sound\right_sound.wav)"},
      {LR"(C:\Games\sound\)", LR"(\\?\C:\Games\sound\)"},
      {LR"(sound\right_sound.wav)", LR"(\\?\)" + here + LR"(\sound\right_sound.wav)"},
      {LR"(\\server\share\sound\right_sound.wav)", LR"(\\?\UNC\server\share\sound\right_sound.wav)"},
      {LR"(\\?\C:\Games\..\sound)", LR"(\\?\C:\Games\..\sound)"},
      {LR"(\\.\COM1)", LR"(\\.\COM1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows::long_path(c.path), c.expected) << windows::utf8_from_wide(c.path);
  }
}

// A game folder deeper than the old limit: its image\ and sound\ directories
// are made one level at a time and then found, trailing backslash and all.
TEST(LongPath, DirectoriesPastMaxPathAreMadeAndFound) {
  const fs::path top = fs::temp_directory_path() / (L"quorveen-long-" + std::to_wstring(GetCurrentProcessId()));
  fs::path deep = top;
  ASSERT_TRUE(platform::create_directory(deep).has_value());
  while (deep.native().size() <= MAX_PATH + 40) {
    deep /= L"a-folder-of-thirty-characters-";
    const auto made = platform::create_directory(deep);
    ASSERT_TRUE(made.has_value()) << made.error().message;
  }
  const fs::path sound = deep / L"sound\\";
  const auto made = platform::create_directory(sound);
  EXPECT_TRUE(made.has_value()) << made.error().message;
  EXPECT_TRUE(platform::is_directory(sound));
  EXPECT_TRUE(platform::is_directory(deep));
  EXPECT_FALSE(platform::is_directory(deep / L"image\\"));

  // Made by the test's own prefixed calls, so nothing here leans on the layer.
  for (fs::path level = sound; level != top.parent_path(); level = level.parent_path()) {
    if (level.filename().empty()) continue;
    RemoveDirectoryW((LR"(\\?\)" + level.native()).c_str());
  }
  EXPECT_EQ(GetFileAttributesW(top.c_str()), INVALID_FILE_ATTRIBUTES) << "left behind: " << top.string();
}

}  // namespace
}  // namespace quorveen
