/*
 * Records a PulseAudio source on a background thread and finds when sound first becomes audible
 * after a given moment, with an estimate of its pitch. The constructor opens the stream and starts
 * the reader, which stamps each block and appends it to a list shared under a mutex. A search
 * walks that list, works out each sample's own time from its block's stamp, and returns nothing
 * until enough sound has arrived, so a caller asks again.
 */
#include "monitor_tap.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <stdexcept>

namespace quorveen::bench {

namespace {

constexpr std::int16_t audible = 328;                          // 0.01 of full scale
constexpr std::size_t window = MonitorTap::rate / 50;          // 20 ms
constexpr std::size_t block_samples = MonitorTap::rate / 200;  // 5 ms

// Multiplies before dividing, in 64 bits, so only a fraction of a nanosecond is lost: 240 samples
// give exactly 5,000,000 ns.
std::chrono::nanoseconds duration_of(std::size_t samples) {
  return std::chrono::nanoseconds(static_cast<long long>(samples) * 1'000'000'000 / MonitorTap::rate);
}

}  // namespace

MonitorTap::MonitorTap(const std::string& source) {
  const pa_sample_spec spec{.format = PA_SAMPLE_S16LE, .rate = rate, .channels = 1};
  // 240 samples of 2 bytes make 480 bytes, so the server delivers about every 5 ms; the fields set
  // to -1 leave the choice to the server.
  const auto fragment = static_cast<std::uint32_t>(block_samples * sizeof(std::int16_t));
  const pa_buffer_attr attributes{.maxlength = static_cast<std::uint32_t>(-1),
                                  .tlength = static_cast<std::uint32_t>(-1),
                                  .prebuf = static_cast<std::uint32_t>(-1),
                                  .minreq = static_cast<std::uint32_t>(-1),
                                  .fragsize = fragment};
  int error = 0;
  stream_ = pa_simple_new(nullptr, "quorveen bench", PA_STREAM_RECORD, source.c_str(), "monitor", &spec, nullptr,
                          &attributes, &error);
  if (stream_ == nullptr) {
    throw std::runtime_error("cannot record " + source + ": " + pa_strerror(error));
  }
  // Started last, because the loop reads from stream_ at once.
  reader_ = std::thread([this] { read_loop(); });
}

MonitorTap::~MonitorTap() {
  stop_ = true;
  // The reader sees stop_ only between reads, so this waits for the read in progress; the stream
  // may be freed only after it.
  reader_.join();
  pa_simple_free(stream_);
}

void MonitorTap::read_loop() {
  std::vector<std::int16_t> buffer(block_samples);
  while (!stop_) {
    if (pa_simple_read(stream_, buffer.data(), buffer.size() * sizeof(std::int16_t), nullptr) < 0) {
      return;
    }
    const auto now = Clock::now();
    // The age of the next sample to be read; the block's last one is a sample older.
    const pa_usec_t latency = pa_simple_get_latency(stream_, nullptr);
    const auto last = now - std::chrono::microseconds(latency) - duration_of(1);
    // Locked only for the append, so a search never waits for a blocking read.
    const std::lock_guard lock(mutex_);
    blocks_.push_back({last, buffer});
  }
}

std::optional<MonitorTap::Onset> MonitorTap::first_audible_after(Clock::time_point from) {
  const std::lock_guard lock(mutex_);
  std::vector<std::int16_t> samples;
  std::vector<Clock::time_point> times;
  for (const Block& block : blocks_) {
    if (block.last < from) {
      continue;  // every sample of it was played earlier still
    }
    const std::size_t count = block.samples.size();
    for (std::size_t i = 0; i < count; ++i) {
      // In a block of 240, sample 0 lies 239 samples, about 4.98 ms, before the stamp.
      const auto at = block.last - duration_of(count - 1 - i);
      if (at >= from) {
        samples.push_back(block.samples[i]);
        times.push_back(at);
      }
    }
  }
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] > audible || samples[i] < -audible) {
      // With 960 samples to a window, an onset at index 100 needs 1060 gathered samples.
      if (i + window > samples.size()) {
        return std::nullopt;  // heard, but not enough of it yet to tell which cue
      }
      int crossings = 0;
      for (std::size_t k = i + 1; k < i + window; ++k) {
        crossings += (samples[k - 1] < 0) != (samples[k] < 0) ? 1 : 0;
      }
      // Two crossings make one cycle: 40 crossings in 20 ms give 40 / 2 / 0.02 = 1000 Hz, and one
      // crossing more or less shifts the result by 25 Hz.
      return Onset{times[i], crossings / 2.0 / (static_cast<double>(window) / rate)};
    }
  }
  return std::nullopt;
}

}  // namespace quorveen::bench
