#pragma once

#include <expected>

#include "common/error.h"
#include "sound/decoder.h"
#include "sound/output_stream.h"

namespace quorveen {

// Plays decoded sound on one stream at volume 1 and speed 1, converted to the
// stream's rate and channels.
class Player {
 public:
  explicit Player(OutputStream& stream) : stream_(stream) {}

  // Decodes as it plays, so only a short stretch of converted sound is held at
  // any time; returns once the last of it is queued. On a decoding error what
  // was queued before still plays.
  std::expected<void, Error> append(Decoder& decoder);

  // Blocks until everything appended has been heard.
  std::expected<void, Error> sleep_until_end();

 private:
  OutputStream& stream_;
};

}  // namespace quorveen
