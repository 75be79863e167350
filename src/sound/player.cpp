/*
 * Pulls chunks from the decoder, converts them and queues them, with the stream's blocking queue
 * call setting the pace.
 */
#include "sound/player.h"

#include "sound/format_converter.h"

namespace quorveen {

std::expected<void, Error> Player::append(Decoder& decoder) {
  auto converter = FormatConverter::create(decoder.format(), stream_.format());
  if (!converter) return std::unexpected(converter.error());
  while (true) {
    auto chunk = decoder.next_chunk();
    if (!chunk) return std::unexpected(chunk.error());
    // An empty chunk marks the end of the sound; the flushed remainder is still queued before the
    // loop returns.
    auto converted = chunk->empty() ? converter->flush() : converter->convert(*chunk);
    if (!converted) return std::unexpected(converted.error());
    if (auto queued = stream_.queue(*converted); !queued) return queued;
    if (chunk->empty()) return {};
  }
}

std::expected<void, Error> Player::sleep_until_end() { return stream_.drain(); }

}  // namespace quorveen
