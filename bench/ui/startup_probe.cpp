// Starts the game and the floor (a bare Qt window of the same size, fonts and
// text) on a private Xvfb, in alternating rounds, and measures from the outside:
//   - start to first frame: from fork until the window is mapped and painted;
//   - the shared objects mapped and the resident memory at that moment: what
//     the program loaded before its first frame;
//   - resident memory (VmRSS) one second after the first frame;
//   - peak resident memory (VmHWM) at that moment;
//   - with --idle, the CPU time the game uses over the 10 s that follow, untouched.
// Prints the median of each figure for both programs side by side, with the
// game's ratio to the floor.
// Usage: startup_probe [--rounds N] [--idle] [--config FILE] [--each]
//                      [--wine [--fonts-conf FILE]] <game> <floor>
//   --config FILE      the game starts with this file as its configuration
//   --conflict-copy FILE  and with this one beside it as a sync tool's conflict copy
//   --each             also prints every round's figures
//   --wine             the two are Windows programs, started under wine in a
//                      private prefix as the wine tests start the game
//   --fonts-conf FILE  under wine, fontconfig reads this file (the faces
//                      wine may draw with)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "tests/e2e/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorveen::testing::Child;
using quorveen::testing::XClient;
using quorveen::testing::XServer;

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

double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), {}};
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) {
    fields >> skip;  // state .. cmajflt
  }
  long utime = 0;
  long stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time of all the process's threads so far, in ms, at nanosecond
// resolution: the work a start-up did, which waits on the X server and the
// machine's other work do not blur as they blur the wall time.
double cpu_ms_so_far(pid_t pid) {
  double total_ns = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) {
      total_ns += ns;
    }
  }
  return total_ns / 1e6;
}

// Distinct shared objects in the process's memory map.
double mapped_objects(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> objects;
  for (std::string line; std::getline(in, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
      objects.insert(line.substr(slash));
    }
  }
  return static_cast<double>(objects.size());
}

// One wine prefix for the whole run, booted before the first round, with a
// persistent wineserver that owns wine's helper processes: a boot, and the
// start of the server, are what every program would otherwise pay differently
// depending on its turn.
class WinePrefix {
 public:
  WinePrefix(fs::path root, std::string display, std::optional<fs::path> fonts_conf)
      : root_(std::move(root)), display_(std::move(display)), fonts_conf_(std::move(fonts_conf)) {
    for (const char* sub : {"prefix", "home", "tmp", "boot"}) {
      fs::create_directories(root_ / sub);
    }
    run({"wineserver", "-p"}, 30s);
    booted_ = run({"wine", "wineboot", "--init"}, 300s);
    if (!booted_) {
      // A first boot now and then ends at once with no word; asked again it succeeds.
      run({"wineserver", "-k"}, 30s);
      run({"wineserver", "-w"}, 30s);
      run({"wineserver", "-p"}, 30s);
      booted_ = run({"wine", "wineboot", "--init"}, 300s);
    }
  }
  ~WinePrefix() {
    run({"wineserver", "-k"}, 30s);
    run({"wineserver", "-w"}, 30s);
    fs::remove_all(root_);
  }
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  bool booted() const { return booted_; }

  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env{
        {"HOME", (root_ / "home").string()},
        {"TMPDIR", (root_ / "tmp").string()},
        {"PATH", "/usr/bin:/bin"},
        {"WINEPREFIX", (root_ / "prefix").string()},
        {"WINEARCH", "win64"},
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"},
        {"DISPLAY", display_},
    };
    if (fonts_conf_) {
      env["FONTCONFIG_FILE"] = fonts_conf_->string();
    }
    return env;
  }

  // The roaming application-data folder of wine's user, %APPDATA%.
  fs::path roaming() const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root_ / "prefix" / "drive_c" / "users", error)) {
      if (entry.path().filename() != "Public") {
        return entry.path() / "AppData" / "Roaming";
      }
    }
    return root_ / "no-roaming-folder";
  }

 private:
  bool run(const std::vector<std::string>& command, std::chrono::seconds limit) const {
    Child tool("/usr/bin/env", root_ / "boot", environment(), std::nullopt, command);
    const auto status = tool.wait(limit);
    if (status != 0) {
      std::cerr << command[0] << " " << command[1] << ": " << tool.err() << '\n';
    }
    return status == 0;
  }

  fs::path root_;
  std::string display_;
  std::optional<fs::path> fonts_conf_;
  bool booted_ = false;
};

struct Round {
  double first_frame_ms = -1;
  std::uint32_t first_colour = 0;
  double cpu_at_frame_ms = -1;
  double objects_at_frame = -1;
  double rss_at_frame_mib = -1;
  double rss_mib = -1;
  double peak_mib = -1;
  double idle_cpu_s = -1;
};

// The cache folder outlives the rounds, as it outlives a player's runs: the
// game's first start leaves the snapshot of its configuration there.
fs::path cache_folder() { return fs::temp_directory_path() / ("quorveen-probe-cache-" + std::to_string(getpid())); }

// Under wine the program's own folders are the prefix's: %APPDATA% holds the
// configuration, and is emptied before every start, as the home folder is on
// Linux; %LOCALAPPDATA%, the cache folder, outlives the rounds.
// A sync tool's conflict copy put beside the game's configuration at every
// start, when asked for: it is read after the first frame.
std::optional<fs::path> conflict_copy;

Round measure(XClient& x, const std::string& display, const fs::path& program, const std::optional<fs::path>& config,
              bool idle, const WinePrefix* wine) {
  const fs::path dir = fs::temp_directory_path() / ("quorveen-probe-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  const fs::path config_folder = wine != nullptr ? wine->roaming() / "quorveen" : dir / "home" / "quorveen";
  fs::remove_all(config_folder);
  if (config) {
    fs::create_directories(config_folder);
    fs::copy_file(*config, config_folder / "config.toml");
    if (conflict_copy) {
      fs::copy_file(*conflict_copy, config_folder / "config.sync-conflict-20260102-101112-ABCDEF7.toml");
    }
  }
  Round round;
  {
    const auto started = std::chrono::steady_clock::now();
    const auto child = wine != nullptr
                           ? std::make_unique<Child>("/usr/bin/wine", dir, wine->environment(), std::nullopt,
                                                     std::vector<std::string>{program.string()})
                           : std::make_unique<Child>(
                                 program, dir,
                                 std::map<std::string, std::string>{{"DISPLAY", display},
                                                                    {"HOME", (dir / "home").string()},
                                                                    {"XDG_CONFIG_HOME", (dir / "home").string()},
                                                                    {"XDG_CACHE_HOME", cache_folder().string()},
                                                                    {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                                                                    {"PATH", "/usr/bin:/bin"}});
    // Wine names the program's windows after its own process, the one started here.
    const auto limit = started + (wine != nullptr ? 60s : 20s);
    std::optional<xcb_window_t> shown;
    while (std::chrono::steady_clock::now() < limit && round.first_frame_ms < 0 && child->running()) {
      for (const auto& w : x.windows_of(child->pid())) {
        // A freshly mapped window is black until the program paints it.
        if (const auto p = x.pixel(w.id, 5, 5); p && *p != 0) {
          round.first_frame_ms =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
          round.first_colour = *p;
          shown = w.id;
          round.cpu_at_frame_ms = cpu_ms_so_far(child->pid());
          round.objects_at_frame = mapped_objects(child->pid());
          round.rss_at_frame_mib = static_cast<double>(status_kib(child->pid(), "VmRSS")) / 1024.0;
        }
      }
      std::this_thread::sleep_for(500us);
    }
    // A program that ended, or never painted, has no figures of this round.
    if (round.first_frame_ms < 0) {
      fs::remove_all(dir);
      return round;
    }
    std::this_thread::sleep_for(1s);
    round.rss_mib = static_cast<double>(status_kib(child->pid(), "VmRSS")) / 1024.0;
    round.peak_mib = static_cast<double>(status_kib(child->pid(), "VmHWM")) / 1024.0;
    if (idle) {
      const double before = cpu_seconds(child->pid());
      std::this_thread::sleep_for(10s);
      round.idle_cpu_s = cpu_seconds(child->pid()) - before;
    }
    // Under wine the next start must find this one gone, or the game's
    // single-instance check hands that start over to it.
    if (wine != nullptr) {
      x.request_close(*shown);
      (void)child->wait(15s);
    }
  }
  fs::remove_all(dir);
  return round;
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  if (v.empty()) {
    return -1;
  }
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
  std::vector<double> frames;
  std::vector<double> cpu_at_frame;
  std::vector<double> objects;
  std::vector<double> rss_at_frame;
  std::vector<double> rss;
  std::vector<double> peaks;
  int without_frame = 0;

  void add(const Round& round) {
    if (round.first_frame_ms < 0) {
      ++without_frame;
      return;
    }
    frames.push_back(round.first_frame_ms);
    cpu_at_frame.push_back(round.cpu_at_frame_ms);
    objects.push_back(round.objects_at_frame);
    rss_at_frame.push_back(round.rss_at_frame_mib);
    rss.push_back(round.rss_mib);
    peaks.push_back(round.peak_mib);
  }
};

void print_row(const char* what, const std::vector<double>& game, const std::vector<double>& floor) {
  const double g = median(game);
  const double f = median(floor);
  std::printf("%-28s %10.1f %10.1f %9.2f\n", what, g, f, f > 0 ? g / f : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  bool idle = false;
  bool each = false;
  bool under_wine = false;
  std::optional<fs::path> config;
  std::optional<fs::path> fonts_conf;
  std::vector<fs::path> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--idle") {
      idle = true;
    } else if (arg == "--each") {
      each = true;
    } else if (arg == "--wine") {
      under_wine = true;
    } else if (arg == "--config" && i + 1 < argc) {
      config = fs::absolute(argv[++i]);
    } else if (arg == "--conflict-copy" && i + 1 < argc) {
      conflict_copy = fs::absolute(argv[++i]);
    } else if (arg == "--fonts-conf" && i + 1 < argc) {
      fonts_conf = fs::absolute(argv[++i]);
    } else {
      programs.push_back(fs::absolute(arg));
    }
  }
  if (programs.size() != 2 || rounds < 1) {
    std::cerr << "usage: startup_probe [--rounds N] [--idle] [--config FILE [--conflict-copy FILE]] [--each] "
                 "[--wine [--fonts-conf FILE]] "
                 "<game> <floor>\n";
    return 2;
  }
  const fs::path& game = programs[0];
  const fs::path& floor = programs[1];
  XServer server;
  XClient x(server.display());
  std::unique_ptr<WinePrefix> wine;
  if (under_wine) {
    wine = std::make_unique<WinePrefix>(fs::temp_directory_path() / ("quorveen-probe-wine-" + std::to_string(getpid())),
                                        server.display(), fonts_conf);
    if (!wine->booted()) {
      std::cerr << "wineboot failed\n";
      return 1;
    }
    // The first start in a fresh prefix finds wine's caches colder than every
    // later one does, a cost of whichever program went first: one unmeasured
    // start of each leaves both starting from the same warm prefix.
    (void)measure(x, server.display(), game, std::nullopt, false, wine.get());
    (void)measure(x, server.display(), floor, std::nullopt, false, wine.get());
  }

  // A start as the player's first after the file last changed, unmeasured:
  // it parses the file and leaves the snapshot every later start reads.
  fs::remove_all(cache_folder());
  if (config) {
    (void)measure(x, server.display(), game, config, false, wine.get());
  }

  // Alternating, so that whatever else the machine does falls on both alike.
  constexpr int max_attempts = 5;
  Series game_series;
  Series floor_series;
  for (int r = 0; r < rounds; ++r) {
    const bool game_first = r % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool is_game = (turn == 0) == game_first;
      // A start that ends, or shows nothing, before its first frame is counted
      // and made again, so that both programs have a figure for every round.
      Round round;
      for (int attempt = 0; attempt < max_attempts && round.first_frame_ms < 0; ++attempt) {
        round =
            measure(x, server.display(), is_game ? game : floor, is_game ? config : std::nullopt, false, wine.get());
        (is_game ? game_series : floor_series).add(round);
        if (each && round.first_frame_ms < 0) {
          std::printf("round %d %-6s no first frame\n", r + 1, is_game ? "game" : "floor");
        }
      }
      if (each && round.first_frame_ms >= 0) {
        std::printf("round %d %-6s first frame %7.1f ms (#%06x), CPU %6.1f ms, RSS %6.1f MiB, peak %6.1f MiB\n", r + 1,
                    is_game ? "game" : "floor", round.first_frame_ms, static_cast<unsigned>(round.first_colour),
                    round.cpu_at_frame_ms, round.rss_mib, round.peak_mib);
      }
    }
  }

  std::printf("%s against %s, medians of %d alternating rounds%s%s\n", game.filename().c_str(),
              floor.filename().c_str(), rounds, under_wine ? " under wine" : "",
              config ? (", configuration " + config->filename().string() +
                        (conflict_copy ? " and a conflict copy " + conflict_copy->filename().string() : ""))
                           .c_str()
                     : "");
  std::printf("%-28s %10s %10s %9s\n", "", "game", "floor", "ratio");
  print_row("start -> first frame (ms)", game_series.frames, floor_series.frames);
  print_row("CPU time up to it (ms)", game_series.cpu_at_frame, floor_series.cpu_at_frame);
  // Under wine these would be wine's own libraries, the same for any program.
  if (!under_wine) {
    print_row("shared objects mapped at it", game_series.objects, floor_series.objects);
  }
  print_row("RSS at it (MiB)", game_series.rss_at_frame, floor_series.rss_at_frame);
  print_row("RSS 1 s after it (MiB)", game_series.rss, floor_series.rss);
  print_row("peak RSS (MiB)", game_series.peaks, floor_series.peaks);
  if (game_series.without_frame > 0 || floor_series.without_frame > 0) {
    std::printf("%-28s %10d %10d   (started again)\n", "starts without a first frame", game_series.without_frame,
                floor_series.without_frame);
  }
  if (idle) {
    std::printf("%-28s %10.3f\n", "game's idle CPU over 10 s (s)",
                measure(x, server.display(), game, config, true, wine.get()).idle_cpu_s);
  }
  fs::remove_all(cache_folder());
  return 0;
}
