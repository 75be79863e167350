// Measures cue playback from the outside, against a running sound server:
//   cue_bench latency <cue file> <presses> <monitor source>
//     press -> first audible sample at the sink's monitor, per press; median and worst
//   cue_bench play <file>
//     plays one file through play_cue; reports wall time and peak resident memory
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sound/play_cue.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int monitor_rate = 48000;
constexpr std::int16_t audible = 328;  // 0.01 of full scale

// Samples from the monitor with the moment each one is estimated to have been there:
// a block is stamped on arrival, its earlier samples that much further back.
class MonitorTap {
 public:
  explicit MonitorTap(const std::string& source) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> argv{"parec", "--device=" + source, "--raw", "--format=s16le",
                                  "--rate=" + std::to_string(monitor_rate), "--channels=1", "--latency-msec=5"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, "parec", &actions, nullptr, args.data(), environ) != 0) std::exit(2);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    fd_ = fds[0];
    reader_ = std::thread([this] { read_loop(); });
  }

  ~MonitorTap() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    reader_.join();
    close(fd_);
  }

  // The first audible sample stamped at or after `from`.
  std::optional<Clock::time_point> first_audible_after(Clock::time_point from) {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < samples_.size(); ++i) {
      if (times_[i] >= from && (samples_[i] > audible || samples_[i] < -audible)) return times_[i];
    }
    return std::nullopt;
  }

 private:
  void read_loop() {
    std::vector<std::int16_t> block(4096);
    while (true) {
      const auto got = read(fd_, block.data(), block.size() * sizeof(std::int16_t));
      if (got <= 0) return;
      const auto arrived = Clock::now();
      const auto count = static_cast<std::size_t>(got) / sizeof(std::int16_t);
      const std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < count; ++i) {
        const auto back = std::chrono::nanoseconds(static_cast<long long>(count - i) * 1'000'000'000 / monitor_rate);
        samples_.push_back(block[i]);
        times_.push_back(arrived - back);
      }
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  std::vector<Clock::time_point> times_;
};

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int latency(const std::string& file, int presses, const std::string& source) {
  MonitorTap tap(source);
  std::this_thread::sleep_for(1500ms);  // past the monitor's start-up burst
  std::vector<double> results;
  for (int i = 0; i < presses; ++i) {
    const auto pressed = Clock::now();
    std::thread([file] { quorveen::play_cue(file); }).detach();
    std::this_thread::sleep_for(700ms);
    const auto heard = tap.first_audible_after(pressed);
    if (!heard) {
      std::cout << "press " << i + 1 << ": nothing heard\n";
      continue;
    }
    results.push_back(milliseconds(*heard - pressed));
    std::cout << "press " << i + 1 << ": " << results.back() << " ms\n";
  }
  if (results.empty()) return 1;
  std::ranges::sort(results);
  const auto n = results.size();
  const double median = n % 2 == 1 ? results[n / 2] : (results[n / 2 - 1] + results[n / 2]) / 2;
  std::cout << "heard " << n << " of " << presses << "; median " << median << " ms, worst " << results.back()
            << " ms\n";
  return n == static_cast<std::size_t>(presses) ? 0 : 1;
}

std::string status_field(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  }
  return "?";
}

int play(const std::string& file) {
  const auto started = Clock::now();
  quorveen::play_cue(file);
  std::cout << "played in " << milliseconds(Clock::now() - started) / 1000.0 << " s; peak resident memory"
            << status_field("VmHWM") << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "latency") return latency(args[1], std::stoi(args[2]), args[3]);
  if (args.size() == 2 && args[0] == "play") return play(args[1]);
  std::cerr << "usage: cue_bench latency <cue file> <presses> <monitor source>\n"
               "       cue_bench play <file>\n";
  return 2;
}
