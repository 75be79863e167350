#pragma once

#include <expected>
#include <span>

#include "common/error.h"
#include "sound/audio_format.h"

namespace quorveen {

// One way of turning a byte source into interleaved float frames, a chunk at a time.
class PcmReader {
 public:
  virtual ~PcmReader() = default;

  virtual AudioFormat format() const = 0;
  // The next frames, valid until the following call; empty once the sound has ended.
  virtual std::expected<std::span<const float>, Error> next_chunk() = 0;
};

}  // namespace quorveen
