#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorveen::bench {

// What reaches a PulseAudio monitor source, recorded with parec as mono
// 16-bit samples, each with the moment it is estimated to have been there:
// a block is stamped on arrival, its earlier samples that much further back.
// The estimate is late by at most the recorder's own latency (5 ms asked).
class MonitorTap {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int rate = 48000;

  explicit MonitorTap(const std::string& source);
  ~MonitorTap();
  MonitorTap(const MonitorTap&) = delete;
  MonitorTap& operator=(const MonitorTap&) = delete;

  struct Onset {
    Clock::time_point at;
    // The dominant frequency of the first 20 ms from the onset, from zero crossings.
    double hertz = 0;
  };
  // The first sample stamped at or after `from` whose level reaches 1 % of
  // full scale, once 20 ms of sound after it have arrived.
  std::optional<Onset> first_audible_after(Clock::time_point from);

 private:
  struct Block {
    Clock::time_point arrived;
    std::vector<std::int16_t> samples;
  };
  void read_loop();

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<Block> blocks_;
};

}  // namespace quorveen::bench
