#include "monitor_tap.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace quorveen::bench {

namespace {

constexpr std::int16_t audible = 328;  // 0.01 of full scale
constexpr std::size_t window = MonitorTap::rate / 50;  // 20 ms

}  // namespace

MonitorTap::MonitorTap(const std::string& source) {
  int fds[2];
  if (pipe(fds) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> argv{"parec",          "--device=" + source, "--raw",
                                "--format=s16le", "--rate=" + std::to_string(rate), "--channels=1",
                                "--latency-msec=5"};
  std::vector<char*> args;
  for (auto& a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, "parec", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start parec");
  }
  fd_ = fds[0];
  reader_ = std::thread([this] { read_loop(); });
}

MonitorTap::~MonitorTap() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  reader_.join();
  close(fd_);
}

void MonitorTap::read_loop() {
  std::vector<std::int16_t> buffer(4096);
  while (true) {
    const auto got = read(fd_, buffer.data(), buffer.size() * sizeof(std::int16_t));
    if (got <= 0) {
      return;
    }
    const auto arrived = Clock::now();
    const std::size_t count = static_cast<std::size_t>(got) / sizeof(std::int16_t);
    const std::lock_guard lock(mutex_);
    blocks_.push_back({arrived, {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count)}});
  }
}

std::optional<MonitorTap::Onset> MonitorTap::first_audible_after(Clock::time_point from) {
  const std::lock_guard lock(mutex_);
  // Flatten what arrived since `from` into one run of stamped samples.
  std::vector<std::int16_t> samples;
  std::vector<Clock::time_point> times;
  for (const Block& block : blocks_) {
    if (block.arrived < from) {
      continue;  // every sample of it came earlier still
    }
    const std::size_t count = block.samples.size();
    for (std::size_t i = 0; i < count; ++i) {
      const auto at = block.arrived - std::chrono::nanoseconds(static_cast<long long>(count - i) * 1'000'000'000 / rate);
      if (at >= from) {
        samples.push_back(block.samples[i]);
        times.push_back(at);
      }
    }
  }
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] > audible || samples[i] < -audible) {
      if (i + window > samples.size()) {
        return std::nullopt;  // heard, but not enough of it yet to tell which cue
      }
      int crossings = 0;
      for (std::size_t k = i + 1; k < i + window; ++k) {
        crossings += (samples[k - 1] < 0) != (samples[k] < 0) ? 1 : 0;
      }
      return Onset{times[i], crossings / 2.0 / (static_cast<double>(window) / rate)};
    }
  }
  return std::nullopt;
}

}  // namespace quorveen::bench
