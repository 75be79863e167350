#include "sound/decoder.h"

#include "sound/ffmpeg_entry.h"
#include "sound/pcm_reader.h"
#include "sound/wav_reader.h"

namespace quorveen {
namespace {

std::expected<std::unique_ptr<PcmReader>, Error> open_reader(ByteSource& source) {
  if (source.size() == 0) return std::unexpected(Error{"empty file"});
  if (looks_like_wav(source)) return open_wav_reader(source);
  const auto ffmpeg = ffmpeg_entry();
  if (!ffmpeg) return std::unexpected(ffmpeg.error());
  return (*ffmpeg)->open_reader(source);
}

}  // namespace

std::expected<Decoder, Error> Decoder::open(std::unique_ptr<ByteSource> source) {
  auto reader = open_reader(*source);
  if (!reader) return std::unexpected(reader.error());
  return Decoder(std::move(source), std::move(*reader));
}

Decoder::Decoder(std::unique_ptr<ByteSource> source, std::unique_ptr<PcmReader> reader)
    : source_(std::move(source)), reader_(std::move(reader)) {}

Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&& other) noexcept {
  // The old reader may still touch the old source while it shuts down.
  reader_.reset();
  source_ = std::move(other.source_);
  reader_ = std::move(other.reader_);
  return *this;
}
Decoder::~Decoder() = default;

AudioFormat Decoder::format() const { return reader_->format(); }

std::expected<std::span<const float>, Error> Decoder::next_chunk() { return reader_->next_chunk(); }

}  // namespace quorveen
