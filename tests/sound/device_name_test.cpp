/*
 * Checks names_a_device against a table of paths, each paired with the answer expected. One loop
 * runs the whole table, and a mismatch is reported with its path before the loop goes on to the
 * next row.
 */
#include "sound/device_name.h"

#include <gtest/gtest.h>

#include <string>

namespace quorveen {
namespace {

std::string narrow(std::wstring_view wide) {
  std::string text;
  for (wchar_t c : wide) text += c < 0x80 ? static_cast<char>(c) : '?';
  return text;
}

// Each cue path as Windows would take it: a device is refused before it is
// opened; a file whose name only looks like one, or holds one, is not.
TEST(DeviceName, ReservedNamesAndTheDeviceNamespaceAreDevicesOtherNamesAreNot) {
  struct Case {
    std::wstring_view path;
    bool device;
  };
  // The rows expecting true come first, then near misses: a digit too many (COM10), none at all
  // (LPT), or a reserved name as a folder (C:\NUL\cue.wav), where the last component decides.
  const Case cases[] = {
      {L"NUL", true},
      {L"con", true},
      {L"Aux", true},
      {L"PRN", true},
      {L"COM1", true},
      {L"lpt9", true},
      {L"COM\u00b9", true},
      {L"LPT\u00b3", true},
      {L"CONIN$", true},
      {L"conout$", true},
      {L"NUL.wav", true},
      {L"nul.tar.gz", true},
      {L"CON .wav", true},
      {L"COM1:", true},
      {L"C:NUL", true},
      {LR"(C:\Games\quorveen\sound\NUL)", true},
      {LR"(sound\aux.mp3)", true},
      {L"sound/con", true},
      {LR"(\\.\COM1)", true},
      {L"//./COM1", true},
      {LR"(\\.\C:\cue.wav)", true},
      {LR"(\\.\pipe\cue)", true},
      {LR"(\\?\GLOBALROOT\Device\Null)", true},
      {LR"(\??\C:\cue.wav)", true},

      {L"right_sound.wav", false},
      {LR"(C:\Games\quorveen\sound\right_sound.wav)", false},
      {L"NULL", false},
      {L"nul2.wav", false},
      {L"CONSOLE.wav", false},
      {L"COM10", false},
      {L"LPT", false},
      {L"com1x.wav", false},
      {L"auxiliary.flac", false},
      {L"my nul.wav", false},
      {LR"(C:\NUL\cue.wav)", false},
      {LR"(\\server\share\NUL folder\cue.wav)", false},
      {LR"(\\?\C:\Games\cue.wav)", false},
      {LR"(\\?\UNC\server\share\cue.wav)", false},
      {L"", false},
      {LR"(sound\)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_a_device(c.path), c.device) << narrow(c.path);
  }
}

}  // namespace
}  // namespace quorveen
