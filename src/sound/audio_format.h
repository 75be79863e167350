#pragma once

namespace quorveen {

// The shape of interleaved 32-bit float sound: frames per second and samples per frame.
struct AudioFormat {
  int sample_rate = 0;
  int channels = 0;

  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

}  // namespace quorveen
