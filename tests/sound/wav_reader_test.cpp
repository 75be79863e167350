/*
 * Builds small WAV files in memory and checks that the decoder either yields their exact whole
 * frames or refuses them with the expected message. Chunk builders feed wave(), which adds the
 * file header; cases() pairs each layout with its outcome, and check() decodes one of them. The
 * same Order must reach the builders and check(), since it decides the byte order of the numbers,
 * the file's magic and the prefix expected on errors.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sound/decoder.h"
#include "support/memory_source.h"

namespace quorveen {
namespace {

// WAV in both byte orders is read by our own code, not FFmpeg's, so its damaged
// and odd layouts are ours to get right. Each file is built here byte by byte,
// once little-endian ("RIFF") and once big-endian ("RIFX"): the same layout must
// be read, or refused for the same reason, either way round.

using Bytes = std::vector<std::byte>;

struct Order {
  const char* name;
  const char* magic;
  bool big;
  // The trailing space counts: check() joins this straight to the refusal, as in "WAV " and "fmt
  // chunk too short".
  const char* error_prefix;
};
constexpr Order little{"little-endian", "RIFF", false, "WAV "};
constexpr Order big{"big-endian", "RIFX", true, "RIFX "};

// Tags read the same in both byte orders, so no Order is needed. Exactly four characters are
// taken, which is why "fmt " carries its space.
void put_tag(Bytes& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(tag[i]));
}

// Writes the low `width` bytes of `value` and drops the rest. 22050 is 0x5622, so at width 2 it
// becomes 56 22 big-endian and 22 56 little-endian.
void put(Bytes& out, std::uint32_t value, int width, const Order& order) {
  for (int i = 0; i < width; ++i) {
    const int shift = order.big ? (width - 1 - i) * 8 : i * 8;
    out.push_back(static_cast<std::byte>(value >> shift));
  }
}

struct Fmt {
  std::uint16_t tag = 1;  // integer PCM
  std::uint16_t channels = 2;
  std::uint32_t rate = 22050;
  std::uint16_t bits = 16;
  std::optional<std::uint16_t> block_align{};  // the true one when empty
  bool extensible = false;                     // `tag` goes into the sub-format GUID
  bool foreign_guid = false;                   // a GUID from outside the usual family
  std::uint32_t size = 0;                      // the chunk's stated size; 0: the true one
};

Bytes fmt_chunk(const Fmt& f, const Order& order) {
  // Stereo 16-bit gives 2 * 16 / 8 = 4 bytes per frame.
  const std::uint16_t align = f.block_align.value_or(static_cast<std::uint16_t>(f.channels * f.bits / 8));
  Bytes body;
  // 0xFFFE announces the extensible layout, whose real format tag stands in the sub-format GUID
  // below.
  put(body, f.extensible ? 0xFFFEU : f.tag, 2, order);
  put(body, f.channels, 2, order);
  put(body, f.rate, 4, order);
  put(body, f.rate * align, 4, order);
  put(body, align, 2, order);
  put(body, f.bits, 2, order);
  if (f.extensible) {
    // The bytes that follow this field: 2 for valid bits, 4 for the speaker mask and 16 for the
    // GUID.
    put(body, 22, 2, order);
    put(body, f.bits, 2, order);  // valid bits
    put(body, 3, 4, order);       // front left and right
    // The first three GUID fields are numbers and follow the byte order; the last eight bytes are
    // written alike in both.
    put(body, f.tag, 4, order);
    put(body, 0x0000, 2, order);
    put(body, 0x0010, 2, order);
    for (const int byte : {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, f.foreign_guid ? 0x72 : 0x71}) {
      body.push_back(static_cast<std::byte>(byte));
    }
  }
  Bytes out;
  put_tag(out, "fmt ");
  // Only the stated size changes, the body is still written whole. A plain body has 16 bytes, so
  // 12 ends just before the block alignment and 200 runs past the file.
  put(out, f.size != 0 ? f.size : static_cast<std::uint32_t>(body.size()), 4, order);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The loudest samples, 9900 and -9900 in frame 99, still fit 16 bits; a count above 328 would
// overflow them.
constexpr int frames = 100;

// Stereo 16-bit frames whose samples tell their place: frame f holds 100 f on
// the left and -100 f on the right.
Bytes samples(int count, const Order& order) {
  Bytes out;
  for (int f = 0; f < count; ++f) {
    put(out, static_cast<std::uint16_t>(100 * f), 2, order);
    // The cast wraps modulo 65536, giving two's complement: -100 becomes 65436, or 0xFF9C.
    put(out, static_cast<std::uint16_t>(-100 * f), 2, order);
  }
  return out;
}

// A chunk whose size field says `size`, whatever `body` really holds.
Bytes chunk(const char* tag, const Bytes& body, std::uint32_t size, const Order& order) {
  Bytes out;
  put_tag(out, tag);
  put(out, size, 4, order);
  // No padding is added after an odd-sized body; a caller that puts another chunk behind it must
  // append the byte itself.
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes wave(const std::vector<Bytes>& chunks, const Order& order) {
  Bytes body;
  put_tag(body, "WAVE");
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes out;
  put_tag(out, order.magic);
  // The size counts "WAVE" and the chunks but not the eight bytes of magic and size: the plain
  // file states 4 + 24 + 408 = 436.
  put(out, static_cast<std::uint32_t>(body.size()), 4, order);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct Case {
  const char* name;
  Bytes file;
  // Refused files: the reason, after the byte order's prefix unless `bare`.
  std::string refusal;
  int frames = 0;  // read files: how many whole frames come out
  bool bare = false;
};

std::vector<Case> cases(const Order& o) {
  const Bytes whole = samples(frames, o);
  Bytes with_partial_frame = whole;
  // Three bytes are one short of a frame, so the 403 bytes must still yield 100 frames.
  with_partial_frame.insert(with_partial_frame.end(), {std::byte{0x12}, std::byte{0x34}, std::byte{0x56}});
  const auto size_of = [](const Bytes& b) { return static_cast<std::uint32_t>(b.size()); };
  const auto data = [&](const Bytes& body, std::uint32_t size) { return chunk("data", body, size, o); };
  const auto fmt = [&](const Fmt& f) { return fmt_chunk(f, o); };
  const Bytes odd_chunk = chunk("LIST", Bytes(3, std::byte{'x'}), 3, o);
  Bytes padded_odd_chunk = odd_chunk;
  // The padding byte lies outside the chunk's stated size, which stays 3.
  padded_odd_chunk.push_back(std::byte{0});
  // The 12-bit, ADPCM and channel-less cases state a block alignment of 4, because the derived one
  // would be 3, 1 or 0. The extensible size of 18 covers the 16 basic bytes and the extension's
  // length field, but none of the extension.
  return {
      {"a plain file", wave({fmt({}), data(whole, size_of(whole))}, o), "", frames},
      {"an odd-sized chunk and its padding between fmt and data",
       wave({fmt({}), padded_odd_chunk, data(whole, size_of(whole))}, o), "", frames},
      {"an extensible fmt chunk", wave({fmt({.extensible = true}), data(whole, size_of(whole))}, o), "", frames},
      // Writers that stream cannot know the size when they write the header.
      {"a data size left unset", wave({fmt({}), data(whole, 0xFFFFFFFFU)}, o), "", frames},
      {"a data size past the end of a cut file", wave({fmt({}), data(whole, 4 * 1000)}, o), "", frames},
      {"a trailing partial frame", wave({fmt({}), data(with_partial_frame, size_of(with_partial_frame))}, o), "",
       frames},
      {"a trailing partial frame and an unset size", wave({fmt({}), data(with_partial_frame, 0xFFFFFFFFU)}, o), "",
       frames},

      {"a data chunk before the fmt chunk", wave({data(whole, size_of(whole)), fmt({})}, o),
       "data chunk before the fmt chunk"},
      {"a block alignment of one channel for two", wave({fmt({.block_align = 2}), data(whole, size_of(whole))}, o),
       "block alignment does not match the sample size"},
      {"a block alignment larger than the frame", wave({fmt({.block_align = 8}), data(whole, size_of(whole))}, o),
       "block alignment does not match the sample size"},
      {"a fmt chunk and no data chunk", wave({fmt({})}, o), "file has no data chunk"},
      {"no fmt chunk at all", wave({odd_chunk}, o), "file has no fmt chunk"},
      {"a fmt chunk cut short", wave({fmt({.size = 12})}, o), "fmt chunk too short"},
      {"a fmt chunk longer than the file", wave({fmt({.size = 200})}, o), "file ends early"},
      {"an extensible fmt chunk without its extension", wave({fmt({.extensible = true, .size = 18})}, o),
       "extensible fmt chunk too short"},
      {"ADPCM", wave({fmt({.tag = 2, .bits = 4, .block_align = 4}), data(whole, size_of(whole))}, o),
       "codec not accepted"},
      {"MP3 in an extensible chunk", wave({fmt({.tag = 0x55, .extensible = true}), data(whole, size_of(whole))}, o),
       "codec not accepted"},
      {"a sub-format GUID of another family",
       wave({fmt({.extensible = true, .foreign_guid = true}), data(whole, size_of(whole))}, o), "codec not accepted"},
      {"12-bit samples", wave({fmt({.bits = 12, .block_align = 4}), data(whole, size_of(whole))}, o),
       "PCM sample size not supported"},
      {"16-bit float", wave({fmt({.tag = 3}), data(whole, size_of(whole))}, o), "float sample size not supported"},
      {"no channels", wave({fmt({.channels = 0, .block_align = 4}), data(whole, size_of(whole))}, o),
       "channel count out of range"},
      {"a rate of 10 Hz", wave({fmt({.rate = 10}), data(whole, size_of(whole))}, o), "sample rate out of range"},
      {"a data chunk without one whole frame", wave({fmt({}), data(Bytes(3, std::byte{1}), 3)}, o),
       "no decodable sound", 0, true},
  };
}

// A failed ASSERT returns from this function only, so the remaining cases still run.
void check(const Case& c, const Order& order) {
  auto decoder = Decoder::open(test::memory_source(c.file));
  if (!c.refusal.empty()) {
    ASSERT_FALSE(decoder.has_value());
    EXPECT_EQ(decoder.error().message, c.bare ? c.refusal : order.error_prefix + c.refusal);
    return;
  }
  ASSERT_TRUE(decoder.has_value()) << decoder.error().message;
  // The format is fixed here, so a layout that is to be read must keep the default rate and
  // channel count of Fmt.
  EXPECT_EQ((*decoder)->format(), (AudioFormat{22050, 2}));

  std::vector<float> heard;
  // The cap keeps a decoder that never returns an empty chunk from hanging the test; the size
  // check below then fails instead.
  for (int calls = 0; calls < 100; ++calls) {
    auto next = (*decoder)->next_chunk();
    ASSERT_TRUE(next.has_value()) << next.error().message;
    if (next->empty()) break;
    heard.insert(heard.end(), next->begin(), next->end());
  }
  // This has to stop the check on a mismatch, as the loop below indexes `heard` by the expected
  // length.
  ASSERT_EQ(heard.size(), static_cast<std::size_t>(2 * c.frames));
  for (int f = 0; f < c.frames; ++f) {
    // Exact comparison works because dividing by 32768, a power of two, loses nothing in a float:
    // frame 1 is exactly 0.0030517578125 on the left.
    ASSERT_EQ(heard[static_cast<std::size_t>(2 * f)], static_cast<float>(100 * f) / 32768.0F) << "frame " << f;
    ASSERT_EQ(heard[static_cast<std::size_t>(2 * f + 1)], static_cast<float>(-100 * f) / 32768.0F) << "frame " << f;
  }
  // Reading once more after the empty chunk must give another empty chunk, not an error or
  // repeated sound.
  auto after = (*decoder)->next_chunk();
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->empty()) << "the end stays the end";
}

TEST(WavReader, LayoutsAreReadToTheirLastWholeFrameOrRefusedWithTheirReason) {
  for (const Order& order : {little, big}) {
    SCOPED_TRACE(order.name);
    for (const Case& c : cases(order)) {
      // The traces nest, so a failure names both the byte order and the layout.
      SCOPED_TRACE(c.name);
      check(c, order);
    }
  }
}

}  // namespace
}  // namespace quorveen
