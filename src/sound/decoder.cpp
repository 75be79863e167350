/*
 * Chooses a reader by probing the source, then hands the source's ownership to that reader.
 */
#include "sound/decoder.h"

#include "sound/ffmpeg_entry.h"
#include "sound/wav_reader.h"

namespace quorveen {

std::expected<std::unique_ptr<Decoder>, Error> Decoder::open(std::unique_ptr<ByteSource> source) {
  if (source->size() == 0) return std::unexpected(Error{"empty file"});
  if (looks_like_wav(*source)) return open_wav_reader(std::move(source));
  // WAV has already returned by here, so a failed module load costs only the other formats.
  const auto ffmpeg = ffmpeg_entry();
  if (!ffmpeg) return std::unexpected(ffmpeg.error());
  return (*ffmpeg)->open_reader(std::move(source));
}

}  // namespace quorveen
