#include <windows.h>

#include <dwmapi.h>

#include "ui/platform/frame_hint.h"

namespace quorveen::ui::platform {

bool send_frame_hint(QWidget* window, bool dark) {
  // DWMWA_USE_IMMERSIVE_DARK_MODE; mingw-w64's dwmapi.h does not name it yet.
  // Windows 10 before build 18985 took 19 for it and refuses 20: try both.
  constexpr DWORD immersive_dark_mode = 20;
  constexpr DWORD immersive_dark_mode_before_20h1 = 19;
  const BOOL value = dark ? TRUE : FALSE;
  const auto hwnd = reinterpret_cast<HWND>(window->winId());
  if (SUCCEEDED(DwmSetWindowAttribute(hwnd, immersive_dark_mode, &value, sizeof value))) {
    return true;
  }
  return SUCCEEDED(DwmSetWindowAttribute(hwnd, immersive_dark_mode_before_20h1, &value, sizeof value));
}

}  // namespace quorveen::ui::platform
