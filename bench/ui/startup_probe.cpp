// Starts a program on a private Xvfb and measures, from the outside:
//   - start to first frame: from fork until the window is mapped and painted;
//   - peak resident memory (VmHWM) one second after the first frame;
//   - with --idle, the CPU time it uses over the following 10 s while nobody touches it.
// Usage: startup_probe [--rounds N] [--idle] <program> [<program> ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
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

struct Round {
  double first_frame_ms = -1;
  long peak_kib = -1;
  double idle_cpu_s = -1;
};

Round measure(const XServer& server, XClient& x, const fs::path& program, bool idle) {
  const fs::path dir = fs::temp_directory_path() / ("quorveen-probe-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  Round round;
  {
    const auto started = std::chrono::steady_clock::now();
    Child child(program, dir,
                {{"DISPLAY", server.display()},
                 {"HOME", (dir / "home").string()},
                 {"XDG_CONFIG_HOME", (dir / "home").string()},
                 {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                 {"PATH", "/usr/bin:/bin"}});
    const auto limit = started + 20s;
    while (std::chrono::steady_clock::now() < limit && round.first_frame_ms < 0) {
      for (const auto& w : x.windows_of(child.pid())) {
        // A freshly mapped window is black until the program paints it.
        if (const auto p = x.pixel(w.id, 5, 5); p && *p != 0) {
          round.first_frame_ms =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        }
      }
      std::this_thread::sleep_for(500us);
    }
    std::this_thread::sleep_for(1s);
    round.peak_kib = status_kib(child.pid(), "VmHWM");
    if (idle) {
      const double before = cpu_seconds(child.pid());
      std::this_thread::sleep_for(10s);
      round.idle_cpu_s = cpu_seconds(child.pid()) - before;
    }
  }
  fs::remove_all(dir);
  return round;
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  bool idle = false;
  std::vector<fs::path> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--idle") {
      idle = true;
    } else {
      programs.push_back(fs::absolute(arg));
    }
  }
  if (programs.empty()) {
    std::cerr << "usage: startup_probe [--rounds N] [--idle] <program> [<program> ...]\n";
    return 2;
  }
  XServer server;
  XClient x(server.display());
  std::printf("%-40s %18s %14s %16s\n", "program", "first frame (ms)", "peak RSS (MiB)", "idle CPU 10 s");
  for (const auto& program : programs) {
    std::vector<double> frames;
    std::vector<double> peaks;
    for (int r = 0; r < rounds; ++r) {
      const Round round = measure(server, x, program, false);
      frames.push_back(round.first_frame_ms);
      peaks.push_back(static_cast<double>(round.peak_kib) / 1024.0);
    }
    std::string cpu = "-";
    if (idle) {
      std::ostringstream text;
      text.precision(3);
      text << std::fixed << measure(server, x, program, true).idle_cpu_s << " s";
      cpu = text.str();
    }
    std::printf("%-40s %18.1f %14.1f %16s\n", program.filename().c_str(), median(frames), median(peaks), cpu.c_str());
  }
  return 0;
}
