#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace quorveen::bench {

struct Spot {
  int x = 0;
  int y = 0;
};
// The centre of every push button of a window, by its name.
using Buttons = std::map<std::string, Spot>;

// The push buttons of a program, where a screen reader finds them: through
// grid_buttons.py (bench/sound), kept running, so each question costs only
// the walk of the accessibility tree. Needs DBUS_SESSION_BUS_ADDRESS, and the
// program started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
class ButtonFinder {
 public:
  explicit ButtonFinder(const std::filesystem::path& helper);
  ~ButtonFinder();
  ButtonFinder(const ButtonFinder&) = delete;
  ButtonFinder& operator=(const ButtonFinder&) = delete;

  Buttons ask(pid_t pid);

 private:
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

}  // namespace quorveen::bench
