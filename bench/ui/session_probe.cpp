// Plays a long session through the game's real window on a private Xvfb,
// against the PulseAudio server and session bus it is started under
// (bench/ui/run-session-bench sets both up), and measures the game's memory
// from the outside as the games add up.
//
// Every game is a whole 3 x 3 game at machine speed: the numbers are found
// where a screen reader finds them (the accessibility tree, through
// grid_buttons.py) and clicked as X clicks in order, `--pace` ms apart, so
// that right cues overlap and every game ends with the success cue and a
// save of its score; then restart. At every checkpoint, once the cues of the
// last game have had a second to end, it reads the game's resident memory
// (VmRSS), its peak (VmHWM) and its threads, and at the first and the last
// checkpoint where that memory lies (/proc/PID/smaps, by kind of mapping).
// With --floor, the same breakdown of a bare Qt window (bench/ui/bare_window.cpp)
// one second after its first frame.
//
// Usage: session_probe [--games N] [--every N] [--pace MS] [--floor PROGRAM]
//                      --buttons HELPER --work DIR --home DIR <game>
//   --work DIR  the game's working directory (its image/ and sound/ folders)
//   --home DIR  its home folder (the configuration under DIR/quorveen)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ui/button_finder.h"
#include "tests/e2e/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorveen::bench::ButtonFinder;
using quorveen::bench::Buttons;
using quorveen::testing::Child;
using quorveen::testing::XClient;
using quorveen::testing::XServer;

const std::string caption = "Quorveen   1.0.2   注意力训练工具";
const std::string restart_label = "重新开始";
constexpr int grid_numbers = 9;

long status_kib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      return std::stol(line.substr(key.size() + 1));
    }
  }
  return -1;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// Resident memory by kind of mapping, in KiB. glibc's extra malloc arenas
// are 64 MiB-aligned reservations; a thread's stack is an 8 MiB mapping with
// its guard page below it; libpulse's shared memory pools are memfd files.
std::map<std::string, long> breakdown(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> kinds;
  std::string kind;
  std::string line;
  while (std::getline(in, line)) {
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find_first_not_of("0123456789abcdef") == dash) {
      const unsigned long start = std::stoul(line.substr(0, dash), nullptr, 16);
      const unsigned long end = std::stoul(line.substr(dash + 1, space - dash - 1), nullptr, 16);
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, name;
      fields >> range >> perms >> offset >> device >> inode;
      std::getline(fields >> std::ws, name);
      if (name == "[heap]") {
        kind = "main malloc arena ([heap])";
      } else if (name.find("memfd:pulseaudio") != std::string::npos) {
        kind = "libpulse shared memory pools";
      } else if (name.rfind("/memfd:", 0) == 0 || name.find("SYSV") != std::string::npos) {
        kind = "other shared memory (" + name.substr(0, name.find(' ')) + ")";
      } else if (name == "[stack]") {
        kind = "main thread stack";
      } else if (!name.empty() && name[0] == '/') {
        const bool fonts = name.find("/fonts/") != std::string::npos || name.find("fontconfig") != std::string::npos;
        const bool qt = name.find("libQt6") != std::string::npos;
        const bool pulse = name.find("pulse") != std::string::npos;
        const bool ours = name.find("quorveen") != std::string::npos;
        kind = fonts   ? "font files"
               : qt    ? "Qt libraries (code, data)"
               : pulse ? "libpulse libraries (code, data)"
               : ours  ? "the program and its modules (code, data)"
                       : "other libraries and files";
      } else if (!name.empty()) {
        kind = "other " + name;
      } else if (end - start == 8UL << 20) {
        kind = "thread stacks";
      } else if (start % (64UL << 20) == 0) {
        kind = "extra malloc arenas";
      } else {
        kind = "other anonymous memory";
      }
      continue;
    }
    if (line.rfind("Rss:", 0) == 0) {
      kinds[kind] += std::stol(line.substr(4));
    }
  }
  return kinds;
}

void print_breakdowns(const std::vector<std::pair<std::string, std::map<std::string, long>>>& columns) {
  std::map<std::string, bool> kinds;
  for (const auto& [title, kinds_of] : columns) {
    for (const auto& [kind, kib] : kinds_of) kinds[kind] = true;
  }
  std::printf("%-44s", "resident memory by kind (MiB)");
  for (const auto& [title, kinds_of] : columns) std::printf(" %14s", title.c_str());
  std::printf("\n");
  std::vector<long> totals(columns.size());
  for (const auto& [kind, present] : kinds) {
    std::printf("  %-42s", kind.c_str());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const auto found = columns[c].second.find(kind);
      const long kib = found == columns[c].second.end() ? 0 : found->second;
      totals[c] += kib;
      std::printf(" %14.1f", mib(kib));
    }
    std::printf("\n");
  }
  std::printf("  %-42s", "total");
  for (const long total : totals) std::printf(" %14.1f", mib(total));
  std::printf("\n");
}

std::map<std::string, std::string> environment(const std::string& display, const fs::path& home) {
  std::map<std::string, std::string> env{
      {"DISPLAY", display},
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", home.string()},
      {"PATH", "/usr/bin:/bin"},
      {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
  };
  for (const char* name : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER"}) {
    if (const char* value = std::getenv(name)) {
      env[name] = value;
    }
  }
  return env;
}

// The floor one second after its first frame.
std::map<std::string, long> floor_breakdown(XClient& x, const std::string& display, const fs::path& floor,
                                            const fs::path& home) {
  Child child(floor, home, environment(display, home));
  const auto limit = std::chrono::steady_clock::now() + 15s;
  bool painted = false;
  while (!painted && std::chrono::steady_clock::now() < limit) {
    for (const auto& w : x.windows_of(child.pid())) {
      if (const auto p = x.pixel(w.id, 5, 5); p && *p != 0) painted = true;
    }
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(1s);
  return breakdown(child.pid());
}

}  // namespace

int main(int argc, char** argv) {
  int games = 500;
  int every = 50;
  int pace_ms = 5;
  fs::path helper;
  fs::path work;
  fs::path home;
  fs::path floor;
  fs::path game;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--games" && i + 1 < argc) {
      games = std::atoi(argv[++i]);
    } else if (arg == "--every" && i + 1 < argc) {
      every = std::atoi(argv[++i]);
    } else if (arg == "--pace" && i + 1 < argc) {
      pace_ms = std::atoi(argv[++i]);
    } else if (arg == "--buttons" && i + 1 < argc) {
      helper = fs::absolute(argv[++i]);
    } else if (arg == "--work" && i + 1 < argc) {
      work = fs::absolute(argv[++i]);
    } else if (arg == "--home" && i + 1 < argc) {
      home = fs::absolute(argv[++i]);
    } else if (arg == "--floor" && i + 1 < argc) {
      floor = fs::absolute(argv[++i]);
    } else {
      game = fs::absolute(arg);
    }
  }
  if (game.empty() || helper.empty() || work.empty() || home.empty() || games < 1 || every < 1) {
    std::cerr << "usage: session_probe [--games N] [--every N] [--pace MS] [--floor PROGRAM] --buttons HELPER "
                 "--work DIR --home DIR <game>\n";
    return 2;
  }

  XServer server;
  XClient x(server.display());
  ButtonFinder finder(helper);
  std::vector<std::pair<std::string, std::map<std::string, long>>> columns;
  if (!floor.empty()) {
    columns.emplace_back("floor", floor_breakdown(x, server.display(), floor, home));
  }

  Child child(game, work, environment(server.display(), home));
  const auto window = x.wait_for_window(child.pid(), caption, 15s);
  if (!window) {
    std::cerr << "the game's window did not appear\n" << child.err();
    return 1;
  }
  std::this_thread::sleep_for(1s);
  const pid_t pid = child.pid();
  columns.emplace_back("after start", breakdown(pid));
  std::printf("%-10s %10s %10s %8s %12s\n", "games", "RSS (MiB)", "peak (MiB)", "threads", "played in");
  std::printf("%-10d %10.1f %10.1f %8ld %12s\n", 0, mib(status_kib(pid, "VmRSS")), mib(status_kib(pid, "VmHWM")),
              status_kib(pid, "Threads"), "");

  const auto started = std::chrono::steady_clock::now();
  std::map<int, double> rss_at;
  int incomplete = 0;
  for (int g = 1; g <= games; ++g) {
    Buttons buttons = finder.ask(pid);
    bool whole = buttons.contains(restart_label);
    for (int n = 1; n <= grid_numbers && whole; ++n) {
      const auto found = buttons.find(std::to_string(n));
      if (found == buttons.end()) {
        whole = false;
        break;
      }
      x.click(window->id, found->second.x, found->second.y);
      std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
    }
    if (!whole) {
      ++incomplete;
    }
    // The success cue and the save run while the next game is laid out.
    std::this_thread::sleep_for(30ms);
    if (const auto restart = buttons.find(restart_label); restart != buttons.end()) {
      x.click(window->id, restart->second.x, restart->second.y);
    }
    // The accessibility tree follows the new grid a moment later.
    std::this_thread::sleep_for(60ms);
    if (g % every == 0 || g == games) {
      std::this_thread::sleep_for(1s);
      const double rss = mib(status_kib(pid, "VmRSS"));
      rss_at[g] = rss;
      std::printf("%-10d %10.1f %10.1f %8ld %10.1f s\n", g, rss, mib(status_kib(pid, "VmHWM")),
                  status_kib(pid, "Threads"),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      std::fflush(stdout);
      if (g == every) columns.emplace_back("after " + std::to_string(g), breakdown(pid));
    }
  }
  columns.emplace_back("after " + std::to_string(games), breakdown(pid));
  x.request_close(window->id);
  const auto status = child.wait(10s);

  std::printf("\n");
  print_breakdowns(columns);
  std::printf("\n");
  if (rss_at.contains(every) && rss_at.contains(games) && games > every) {
    std::printf("RSS after %d games minus after %d: %+.1f MiB\n", games, every, rss_at[games] - rss_at[every]);
  }
  std::printf("games not played through (a button not found): %d\n", incomplete);
  // What the cues said on standard error, by the end of each line.
  std::map<std::string, int> said;
  std::istringstream lines(child.err());
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.rfind(": ");
    ++said[colon == std::string::npos ? line : line.substr(colon + 2)];
  }
  for (const auto& [what, count] : said) std::printf("standard error, %5d lines ending \"%s\"\n", count, what.c_str());
  if (status != 0) {
    std::printf("the game did not end with status 0 on close\n%s", child.err().c_str());
    return 1;
  }
  return incomplete == 0 ? 0 : 1;
}
