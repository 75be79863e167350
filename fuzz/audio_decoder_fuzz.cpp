// Any bytes as a cue file, through the path a cue takes before the device:
// the decoder refuses them with a message, or decodes them, converted to a
// 48 kHz stereo device, into whole frames until the end.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "sound/decoder.h"
#include "sound/format_converter.h"
#include "support/memory_source.h"

namespace {

constexpr quorveen::AudioFormat device{.sample_rate = 48000, .channels = 2};

[[noreturn]] void fail(std::string_view what) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

void check_refusal(const quorveen::Error& error) {
  if (error.message.empty()) {
    fail("a refusal without a message");
  }
}

void check_frames(std::span<const float> samples, int channels, std::string_view what) {
  if (samples.size() % static_cast<std::size_t>(channels) != 0) {
    fail(what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoder = quorveen::Decoder::open(quorveen::test::memory_source(std::as_bytes(std::span(data, size))));
  if (!decoder) {
    check_refusal(decoder.error());
    return 0;
  }
  const quorveen::AudioFormat format = (*decoder)->format();
  if (format.sample_rate <= 0 || format.channels <= 0) {
    fail("an accepted file with a meaningless format");
  }
  auto converter = quorveen::FormatConverter::create(format, device);
  if (!converter) {
    check_refusal(converter.error());
    return 0;
  }
  for (;;) {
    const auto chunk = (*decoder)->next_chunk();
    if (!chunk) {
      check_refusal(chunk.error());
      return 0;
    }
    check_frames(*chunk, format.channels, "the decoder gave part of a frame");
    const auto converted = chunk->empty() ? converter->flush() : converter->convert(*chunk);
    check_frames(converted, device.channels, "the converter gave part of a frame");
    if (chunk->empty()) {
      return 0;
    }
  }
}
