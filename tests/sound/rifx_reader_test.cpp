#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sound/decoder.h"

namespace quorveen {
namespace {

// Big-endian WAV is read by our own code, not FFmpeg's, so its damaged and odd
// layouts are ours to get right. Each file is built here byte by byte.

using Bytes = std::vector<std::byte>;

void put_tag(Bytes& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(tag[i]));
}

void put_be(Bytes& out, std::uint32_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::byte>(value >> shift));
}

struct Fmt {
  std::uint16_t channels = 2;
  std::uint32_t rate = 22050;
  std::uint16_t bits = 16;
  std::optional<std::uint16_t> block_align{};  // the true one when empty
};

Bytes fmt_chunk(const Fmt& f) {
  const std::uint16_t align = f.block_align.value_or(static_cast<std::uint16_t>(f.channels * f.bits / 8));
  Bytes out;
  put_tag(out, "fmt ");
  put_be(out, 16, 4);
  put_be(out, 1, 2);  // integer PCM
  put_be(out, f.channels, 2);
  put_be(out, f.rate, 4);
  put_be(out, f.rate * align, 4);
  put_be(out, align, 2);
  put_be(out, f.bits, 2);
  return out;
}

constexpr int frames = 100;

// Stereo 16-bit frames whose samples tell their place: frame f holds 100 f on
// the left and -100 f on the right.
Bytes samples(int count) {
  Bytes out;
  for (int f = 0; f < count; ++f) {
    put_be(out, static_cast<std::uint16_t>(100 * f), 2);
    put_be(out, static_cast<std::uint16_t>(-100 * f), 2);
  }
  return out;
}

// A data chunk whose size field says `size`, whatever `body` really holds.
Bytes data_chunk(const Bytes& body, std::uint32_t size) {
  Bytes out;
  put_tag(out, "data");
  put_be(out, size, 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes rifx(const std::vector<Bytes>& chunks) {
  Bytes body;
  put_tag(body, "WAVE");
  for (const Bytes& chunk : chunks) body.insert(body.end(), chunk.begin(), chunk.end());
  Bytes out;
  put_tag(out, "RIFX");
  put_be(out, static_cast<std::uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct Case {
  const char* name;
  Bytes file;
  // Refused files: the reason. Read files: how many whole frames come out.
  std::string refusal;
  int frames = 0;
};

std::vector<Case> cases() {
  const Bytes whole = samples(frames);
  Bytes with_partial_frame = whole;
  with_partial_frame.insert(with_partial_frame.end(), {std::byte{0x12}, std::byte{0x34}, std::byte{0x56}});
  const auto size_of = [](const Bytes& b) { return static_cast<std::uint32_t>(b.size()); };
  return {
      {"a data chunk before the fmt chunk", rifx({data_chunk(whole, size_of(whole)), fmt_chunk({})}),
       "RIFX data chunk before the fmt chunk"},
      {"a block alignment of one channel for two",
       rifx({fmt_chunk({.block_align = 2}), data_chunk(whole, size_of(whole))}),
       "RIFX block alignment does not match the sample size"},
      {"a block alignment larger than the frame",
       rifx({fmt_chunk({.block_align = 8}), data_chunk(whole, size_of(whole))}),
       "RIFX block alignment does not match the sample size"},
      {"a fmt chunk and no data chunk", rifx({fmt_chunk({})}), "RIFX file has no data chunk"},
      // Writers that stream cannot know the size when they write the header.
      {"a data size left unset", rifx({fmt_chunk({}), data_chunk(whole, 0xFFFFFFFFU)}), "", frames},
      {"a data size past the end of a cut file", rifx({fmt_chunk({}), data_chunk(whole, 4 * 1000)}), "", frames},
      {"a trailing partial frame", rifx({fmt_chunk({}), data_chunk(with_partial_frame, size_of(with_partial_frame))}),
       "", frames},
      {"a trailing partial frame and an unset size", rifx({fmt_chunk({}), data_chunk(with_partial_frame, 0xFFFFFFFFU)}),
       "", frames},
  };
}

void check(const Case& c) {
  auto decoder = Decoder::open_memory(c.file);
  if (!c.refusal.empty()) {
    ASSERT_FALSE(decoder.has_value());
    EXPECT_EQ(decoder.error().message, c.refusal);
    return;
  }
  ASSERT_TRUE(decoder.has_value()) << decoder.error().message;
  EXPECT_EQ(decoder->format(), (AudioFormat{22050, 2}));
  EXPECT_EQ(decoder->frame_count(), static_cast<std::uint64_t>(c.frames)) << "the length it announces";

  std::vector<float> heard;
  for (int calls = 0; calls < 100; ++calls) {
    auto chunk = decoder->next_chunk();
    ASSERT_TRUE(chunk.has_value()) << chunk.error().message;
    if (chunk->empty()) break;
    heard.insert(heard.end(), chunk->begin(), chunk->end());
  }
  ASSERT_EQ(heard.size(), static_cast<std::size_t>(2 * c.frames));
  for (int f = 0; f < c.frames; ++f) {
    ASSERT_EQ(heard[static_cast<std::size_t>(2 * f)], static_cast<float>(100 * f) / 32768.0F) << "frame " << f;
    ASSERT_EQ(heard[static_cast<std::size_t>(2 * f + 1)], static_cast<float>(-100 * f) / 32768.0F) << "frame " << f;
  }
  auto after = decoder->next_chunk();
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->empty()) << "the end stays the end";
}

TEST(RifxReader, DamagedAndOddLayoutsAreRefusedOrReadToTheirLastWholeFrame) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

}  // namespace
}  // namespace quorveen
