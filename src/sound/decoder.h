#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "common/error.h"
#include "sound/audio_format.h"
#include "sound/byte_source.h"

namespace quorveen {

class PcmReader;

// Sound from a file's content, whatever its name: WAV (little- and big-endian)
// by our own reader; FLAC, MPEG layers 1-3, Ogg Vorbis, ADTS AAC, and AAC, FLAC
// or PCM in MP4-family files through FFmpeg, loaded only once such a file is
// met. Everything else is refused. Decodes a chunk at a time, so memory stays
// small however long the sound.
class Decoder {
 public:
  static std::expected<Decoder, Error> open(std::unique_ptr<ByteSource> source);

  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  AudioFormat format() const;
  // The next interleaved float frames, valid until the following call; empty at the end.
  std::expected<std::span<const float>, Error> next_chunk();

 private:
  Decoder(std::unique_ptr<ByteSource> source, std::unique_ptr<PcmReader> reader);

  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<PcmReader> reader_;  // reads source_, so it is declared (and destroyed) after it
};

}  // namespace quorveen
