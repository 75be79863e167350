#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct pa_simple;

namespace quorveen::bench {

// What reaches a PulseAudio monitor source, recorded as mono 16-bit samples,
// each with the moment the sink played it. Every block read is stamped with
// the server's own figure for how long ago its last sample was there (the
// source's latency and what still waits in the stream), not with its
// arrival, which a busy machine delays by any amount.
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
  // The first sample played at or after `from` whose level reaches 1 % of
  // full scale, once 20 ms of sound after it have arrived.
  std::optional<Onset> first_audible_after(Clock::time_point from);

 private:
  struct Block {
    Clock::time_point last;  // when its last sample was played
    std::vector<std::int16_t> samples;
  };
  void read_loop();

  pa_simple* stream_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::vector<Block> blocks_;
};

}  // namespace quorveen::bench
