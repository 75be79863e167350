#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "common/error.h"
#include "sound/audio_format.h"

namespace quorveen {

// One stream on the system's default output device, owned by one cue. Opening
// and closing are safe from any thread. At most max_open_streams are open at
// once and the next is refused: on Windows the audio library has no more
// device slots than that, and on Linux the same cap keeps the sound server's
// memory for our cues bounded.
class OutputStream {
 public:
  static constexpr int max_open_streams = 15;

  // Errors begin with "open default audio stream".
  static std::expected<OutputStream, Error> open_default();

  OutputStream(OutputStream&&) noexcept;
  ~OutputStream();

  // An audio library may keep per-thread state for every thread that calls it
  // and free it only for threads it started itself. A thread of ours that has
  // finished with its streams calls this, or every cue thread leaves that
  // state behind for good.
  static void release_thread_state();

  // Interleaved float frames in format().
  AudioFormat format() const;

  // Queues frames, and starts playing once a short stretch is waiting. Blocks
  // while more than that is already waiting, so a long file is never held whole.
  std::expected<void, Error> queue(std::span<const float> frames);

  // Starts playing what is still waiting, and blocks until everything queued
  // has been heard. Gives up if the device stops consuming (server gone), so a
  // cue thread never hangs.
  std::expected<void, Error> drain();

 private:
  struct Impl;
  explicit OutputStream(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace quorveen
