#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "app/platform/desktop.h"

namespace quorveen::platform {

// Every Windows since 7 has both; Windows' own fallback would pick a Japanese
// or Korean face for some Chinese characters.
QStringList fallback_font_families() { return {"Microsoft YaHei", "Segoe UI Emoji"}; }

// The start that asked for the window hands it the foreground itself.
void activate_for_user(QWidget* window) { window->activateWindow(); }

// The system's own font set-up is there before any program starts.
std::jthread start_font_setup() { return {}; }

// Windows has its desktop from the first instruction.
std::optional<std::string> display_problem() { return std::nullopt; }

namespace {

// Binds `stream` to the process's standard handle `which` when the C runtime
// left it unbound, as some runtimes do for a GUI program even when its
// starter redirected the handles.
void bind(DWORD which, std::FILE* stream) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN) {
    return;  // started without a stream to write to: the lines are lost, as Windows intends
  }
  int fd = _fileno(stream);
  if (fd >= 0 && _get_osfhandle(fd) >= 0) {
    return;  // the runtime bound it already
  }
  if (fd < 0) {
    // A stream the runtime never opened has no descriptor to replace.
    if (std::freopen("NUL", "w", stream) == nullptr) {
      return;
    }
    fd = _fileno(stream);
  }
  // The descriptor owns the handle from here on; it stays open for the run.
  const int bound = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_TEXT | _O_WRONLY);
  if (bound >= 0 && bound != fd) {
    _dup2(bound, fd);
  }
}

}  // namespace

void connect_report_streams() {
  bind(STD_OUTPUT_HANDLE, stdout);
  bind(STD_ERROR_HANDLE, stderr);
}

// The C runtime's allocator shares one heap between all threads.
void limit_allocator_heaps() {}

}  // namespace quorveen::platform
