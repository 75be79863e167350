// Plays the game through its real window on a private Xvfb, against the
// PulseAudio server and session bus it is started under (bench/sound/run-cue-latency
// sets both up), and measures press -> first audible sample of the cue that
// press should sound, at the sink's monitor.
//
// Each round starts the game afresh with four cue files of its own, each a
// tone of a pitch of its own, so that every onset heard is known for the cue
// it belongs to. The numbers are found where a screen reader finds them (the
// accessibility tree, through grid_buttons.py) and clicked as X clicks. A
// round:
//   - clicks 1 as soon as the window is up and its buttons are known: the
//     first cue, the one that meets a cold audio stack;
//   - clicks the rest in order, each once the cue before has finished:
//     right cues, then the success cue;
//   - restarts and clicks a wrong number four times: three wrong cues, then
//     the failed cue;
//   - reads the peak resident memory of a game in which all four cues sounded.
// The floor (a bare window, under the same environment) runs in alternating
// order with the game, for the peak memory's ratio.
// A press is the moment the click's button release is sent: the moment a
// push button acts on. An onset is the moment the sink played the sample,
// from the sound server's own timing (see monitor_tap.h).
//
// Usage: cue_latency_probe [--rounds N] [--each] --monitor SOURCE --buttons HELPER <game> <floor>
//   --each  also prints every press
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/ui/button_finder.h"
#include "monitor_tap.h"
#include "tests/e2e/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorveen::bench::ButtonFinder;
using quorveen::bench::Buttons;
using quorveen::bench::MonitorTap;
using quorveen::bench::Spot;
using quorveen::testing::Child;
using quorveen::testing::XClient;
using quorveen::testing::XServer;
using Clock = std::chrono::steady_clock;

const std::string caption = "Quorveen   1.0.2   注意力训练工具";
const std::string restart_label = "重新开始";
constexpr int grid_numbers = 25;  // the default 5 x 5 grid
constexpr auto cue_length = 150ms;

struct Cue {
  const char* name;
  const char* file;
  double hertz;
};
constexpr std::array<Cue, 4> cues{{
    {"right", "right_sound.wav", 1000},
    {"wrong", "wrong_sound.wav", 300},
    {"failed", "failed_sound.wav", 500},
    {"success", "success_sound.wav", 1600},
}};
enum CueIndex { Right, Wrong, Failed, Success };

void write_tone(const fs::path& file, double hertz) {
  constexpr std::uint32_t rate = 44100;
  const auto count = static_cast<std::uint32_t>(rate * std::chrono::duration<double>(cue_length).count());
  std::vector<std::int16_t> samples(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    samples[i] = static_cast<std::int16_t>(16384 * std::sin(2 * std::numbers::pi * hertz * i / rate));
  }
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = count * 2;
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

std::optional<int> cue_of(double hertz) {
  for (std::size_t i = 0; i < cues.size(); ++i) {
    if (std::abs(hertz - cues[i].hertz) < cues[i].hertz * 0.15) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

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

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Heard {
  Clock::time_point pressed;
  double latency_ms = -1;  // negative when nothing was heard within two seconds
  std::optional<int> cue;
};

struct Results {
  std::vector<double> first_pressed_ms;  // since the game's start
  std::vector<Heard> first;
  std::array<std::vector<double>, cues.size()> later;
  int later_lost = 0;
  int mismatched = 0;
  std::vector<double> game_peak_mib;
  std::vector<double> floor_peak_mib;
  int failed_rounds = 0;
};

class Player {
 public:
  Player(XClient& x, MonitorTap& tap, ButtonFinder& finder) : x_(x), tap_(tap), finder_(finder) {}

  // Clicks and waits for the cue it should sound, then for that cue's end.
  Heard press(xcb_window_t window, Spot spot) {
    const auto pressed = x_.click(window, spot.x, spot.y);
    const auto limit = pressed + 2s;
    while (Clock::now() < limit) {
      if (const auto onset = tap_.first_audible_after(pressed)) {
        std::this_thread::sleep_until(onset->at + cue_length + 80ms);
        return {pressed, ms(onset->at - pressed), cue_of(onset->hertz)};
      }
      std::this_thread::sleep_for(2ms);
    }
    return {pressed, -1, std::nullopt};
  }

  Buttons buttons(pid_t pid) { return finder_.ask(pid); }

 private:
  XClient& x_;
  MonitorTap& tap_;
  ButtonFinder& finder_;
};

struct Dirs {
  fs::path root;
  fs::path home;
  fs::path work;
};

Dirs fresh_dirs() {
  const fs::path root = fs::temp_directory_path() / ("quorveen-cue-probe-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  fs::create_directories(root / "work" / "sound");
  for (const Cue& cue : cues) {
    write_tone(root / "work" / "sound" / cue.file, cue.hertz);
  }
  return {root, root / "home", root / "work"};
}

std::map<std::string, std::string> environment(const std::string& display, const Dirs& dirs) {
  std::map<std::string, std::string> env{
      {"DISPLAY", display},
      {"HOME", dirs.home.string()},
      {"XDG_CONFIG_HOME", dirs.home.string()},
      {"PATH", "/usr/bin:/bin"},
      {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
  };
  // The sound server's socket lives in the runtime directory, found there as on a desktop.
  for (const char* name : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER"}) {
    if (const char* value = std::getenv(name)) {
      env[name] = value;
    }
  }
  return env;
}

void play_round(XClient& x, const std::string& display, Player& player, const fs::path& game, bool each,
                Results& results) {
  const Dirs dirs = fresh_dirs();
  const auto started = Clock::now();
  Child child(game, dirs.work, environment(display, dirs));
  const auto window = x.wait_for_window(child.pid(), caption, 15s);
  Buttons buttons = window ? player.buttons(child.pid()) : Buttons{};
  const bool complete = buttons.contains(restart_label) && buttons.contains(std::to_string(grid_numbers));
  if (!complete) {
    std::fprintf(stderr, "the game's window or buttons did not appear\n%s", child.err().c_str());
    ++results.failed_rounds;
    return;
  }
  auto later = [&](Heard heard, int expected) {
    if (each) {
      std::printf("  %-7s press at %8.1f ms: %s after %.1f ms\n", cues[static_cast<std::size_t>(expected)].name,
                  ms(heard.pressed - started), heard.cue ? cues[static_cast<std::size_t>(*heard.cue)].name : "nothing",
                  heard.latency_ms);
    }
    if (heard.latency_ms < 0) {
      ++results.later_lost;
    } else if (heard.cue != expected) {
      ++results.mismatched;
    } else {
      results.later[static_cast<std::size_t>(expected)].push_back(heard.latency_ms);
    }
  };

  const Heard first = player.press(window->id, buttons.at("1"));
  if (each) {
    std::printf("round: first press at %.1f ms: %s after %.1f ms\n", ms(first.pressed - started),
                first.cue ? cues[static_cast<std::size_t>(*first.cue)].name : "nothing", first.latency_ms);
  }
  results.first_pressed_ms.push_back(ms(first.pressed - started));
  results.first.push_back(first);
  if (first.latency_ms >= 0 && first.cue != Right) {
    ++results.mismatched;
  }
  for (int n = 2; n <= grid_numbers; ++n) {
    later(player.press(window->id, buttons.at(std::to_string(n))), n < grid_numbers ? Right : Success);
  }

  x.click(window->id, buttons.at(restart_label).x, buttons.at(restart_label).y);
  std::this_thread::sleep_for(300ms);
  buttons = player.buttons(child.pid());
  if (!buttons.contains("2")) {
    ++results.failed_rounds;
    return;
  }
  for (int wrong = 1; wrong <= 4; ++wrong) {
    later(player.press(window->id, buttons.at("2")), wrong < 4 ? Wrong : Failed);
  }
  results.game_peak_mib.push_back(static_cast<double>(status_kib(child.pid(), "VmHWM")) / 1024.0);

  x.request_close(window->id);
  if (child.wait(10s) != 0) {
    std::fprintf(stderr, "the game did not end with status 0 on close\n%s", child.err().c_str());
    ++results.failed_rounds;
  }
  fs::remove_all(dirs.root);
}

void floor_round(XClient& x, const std::string& display, const fs::path& floor, Results& results) {
  const Dirs dirs = fresh_dirs();
  {
    Child child(floor, dirs.work, environment(display, dirs));
    const auto limit = Clock::now() + 15s;
    bool painted = false;
    while (!painted && Clock::now() < limit) {
      for (const auto& w : x.windows_of(child.pid())) {
        if (const auto p = x.pixel(w.id, 5, 5); p && *p != 0) {
          painted = true;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(1s);
    results.floor_peak_mib.push_back(static_cast<double>(status_kib(child.pid(), "VmHWM")) / 1024.0);
  }
  fs::remove_all(dirs.root);
}

std::vector<double> sorted(std::vector<double> v) {
  std::ranges::sort(v);
  return v;
}

double median(const std::vector<double>& v) {
  const auto s = sorted(v);
  const std::size_t n = s.size();
  return n == 0 ? -1 : n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

double percentile(const std::vector<double>& v, double p) {
  const auto s = sorted(v);
  return s.empty() ? -1 : s[static_cast<std::size_t>(std::ceil(p * static_cast<double>(s.size()))) - 1];
}

void print_series(const char* what, const std::vector<double>& v) {
  std::printf("  %-8s %4zu cues  median %6.1f ms  90th percentile %6.1f ms  worst %6.1f ms\n", what, v.size(),
              median(v), percentile(v, 0.9), v.empty() ? -1 : sorted(v).back());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  bool each = false;
  std::string monitor;
  fs::path helper;
  std::vector<fs::path> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--each") {
      each = true;
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--monitor" && i + 1 < argc) {
      monitor = argv[++i];
    } else if (arg == "--buttons" && i + 1 < argc) {
      helper = fs::absolute(argv[++i]);
    } else {
      programs.push_back(fs::absolute(arg));
    }
  }
  if (programs.size() != 2 || monitor.empty() || helper.empty() || rounds < 1) {
    std::cerr << "usage: cue_latency_probe [--rounds N] [--each] --monitor SOURCE --buttons HELPER <game> <floor>\n";
    return 2;
  }

  XServer server;
  XClient x(server.display());
  ButtonFinder finder(helper);
  MonitorTap tap(monitor);
  std::this_thread::sleep_for(1500ms);  // past the monitor's start-up burst
  Player player(x, tap, finder);

  Results results;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      play_round(x, server.display(), player, programs[0], each, results);
      floor_round(x, server.display(), programs[1], results);
    } else {
      floor_round(x, server.display(), programs[1], results);
      play_round(x, server.display(), player, programs[0], each, results);
    }
  }

  std::printf("%s, %d rounds against %s\n", programs[0].filename().c_str(), rounds, programs[1].filename().c_str());
  std::printf("first cue (1, clicked as soon as the window's buttons were known):\n  per round:");
  std::vector<double> first_heard;
  int first_lost = 0;
  for (std::size_t i = 0; i < results.first.size(); ++i) {
    const Heard& h = results.first[i];
    std::printf(" %.0f ms after start -> %s;", results.first_pressed_ms[i],
                h.latency_ms < 0 ? "nothing heard"
                                 : (std::to_string(static_cast<int>(std::lround(h.latency_ms))) + " ms").c_str());
    if (h.latency_ms < 0) {
      ++first_lost;
    } else {
      first_heard.push_back(h.latency_ms);
    }
  }
  std::printf("\n  pressed %.0f ms after start (median); heard after: median %.1f ms, worst %.1f ms; lost %d of %zu\n",
              median(results.first_pressed_ms), median(first_heard),
              first_heard.empty() ? -1 : sorted(first_heard).back(), first_lost, results.first.size());
  std::printf("later cues, press -> first audible sample:\n");
  std::vector<double> all;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    print_series(cues[i].name, results.later[i]);
    all.insert(all.end(), results.later[i].begin(), results.later[i].end());
  }
  print_series("all", all);
  std::printf("  lost %d, another cue than the press's %d\n", results.later_lost, results.mismatched);
  const double game_peak = median(results.game_peak_mib);
  const double floor_peak = median(results.floor_peak_mib);
  std::printf("peak RSS after a game in which all four cues sounded: game %.1f MiB, floor %.1f MiB, ratio %.2f\n",
              game_peak, floor_peak, floor_peak > 0 ? game_peak / floor_peak : 0.0);
  if (results.failed_rounds > 0) {
    std::printf("%d rounds could not be played to the end\n", results.failed_rounds);
  }
  return results.failed_rounds == 0 && first_lost == 0 && results.later_lost == 0 && results.mismatched == 0 ? 0 : 1;
}
