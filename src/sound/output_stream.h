#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>

#include "common/error.h"
#include "sound/audio_format.h"

namespace quorveen {

// One stream on the system's default output device, owned by one cue. Opening
// and closing are serialised across threads. SDL keeps 16 device slots and
// reserves one for its legacy single-device API, so max_open_streams can be open
// at once and the next is refused.
class OutputStream {
 public:
  static constexpr int max_open_streams = 15;

  // Errors begin with "open default audio stream".
  static std::expected<OutputStream, Error> open_default();

  OutputStream(OutputStream&&) noexcept;
  OutputStream& operator=(OutputStream&&) noexcept;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  ~OutputStream();

  // SDL keeps per-thread state (its error text among it) for every thread that
  // calls it, and frees it only for threads SDL itself started. A thread of
  // ours that has finished with its streams calls this, or every cue thread
  // leaves that state behind for good.
  static void release_thread_state();

  // Interleaved float frames in format().
  AudioFormat format() const;

  // Queues frames, and starts playing once a short stretch is waiting. Blocks
  // while more than that is already waiting, so a long file is never held whole.
  std::expected<void, Error> queue(std::span<const float> frames);

  // Starts playing what is still waiting, and blocks until everything queued has been heard. Gives up if the device
  // stops consuming (server gone), so a cue thread never hangs.
  std::expected<void, Error> drain();

 private:
  OutputStream(std::uint32_t device, AudioFormat format, int buffer_frames);
  std::expected<void, Error> wait_until_queued_at_most(std::uint32_t bytes);
  std::chrono::microseconds buffer_duration() const;
  void start();
  void close();

  std::uint32_t device_ = 0;
  AudioFormat format_;
  int buffer_frames_ = 0;
  bool started_ = false;
};

}  // namespace quorveen
