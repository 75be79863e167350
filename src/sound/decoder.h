#pragma once

#include <expected>
#include <memory>
#include <span>

#include "common/error.h"
#include "sound/audio_format.h"
#include "sound/byte_source.h"

namespace quorveen {

// Sound from a file's content, whatever its name: WAV (little- and big-endian)
// by our own reader; FLAC, MPEG layers 1-3, Ogg Vorbis, ADTS AAC, and AAC, FLAC
// or PCM in MP4-family files through FFmpeg, loaded only once such a file is
// met. Everything else is refused. Decodes a chunk at a time, so memory stays
// small however long the sound.
class Decoder {
 public:
  // The decoder keeps the source and reads from it as it goes.
  static std::expected<std::unique_ptr<Decoder>, Error> open(std::unique_ptr<ByteSource> source);

  virtual ~Decoder() = default;

  virtual AudioFormat format() const = 0;
  // The next interleaved float frames, valid until the following call; empty once the sound has ended.
  virtual std::expected<std::span<const float>, Error> next_chunk() = 0;
};

}  // namespace quorveen
