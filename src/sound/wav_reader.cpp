/*
 * Turns a WAV byte stream of either byte order into chunks of interleaved floats. open_wav_reader
 * settles the byte order from the first twelve bytes, then walks the chunks until it has met a fmt
 * and after it a data chunk; parse_fmt reduces the fmt to a Layout, which says how a sample is
 * stored. The source is left at the first sample and handed to a WavReader, which reads forward
 * from there. The layout is checked before the reader exists, and next_chunk relies on that.
 */
#include "sound/wav_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quorveen {
namespace {

enum class ByteOrder { Little, Big };
enum class Encoding { UnsignedInt, SignedInt, Float, ALaw, MuLaw };

constexpr std::uint16_t tag_pcm = 0x0001;
constexpr std::uint16_t tag_float = 0x0003;
constexpr std::uint16_t tag_alaw = 0x0006;
constexpr std::uint16_t tag_mulaw = 0x0007;
constexpr std::uint16_t tag_extensible = 0xFFFE;

// The part of an extensible sub-format GUID after its leading format tag; the
// same for every format the tag can name (KSDATAFORMAT_SUBTYPE_*).
constexpr std::array<std::uint8_t, 8> guid_tail{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr std::size_t frames_per_chunk = 2048;
constexpr int most_channels = 16;

// Builds the value from its most significant byte down, so the bytes 34 12 read as Little and 12
// 34 read as Big both give 0x1234. Holds up to eight bytes.
std::uint64_t read_uint(const std::byte* bytes, int count, ByteOrder order) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    const auto byte = std::to_integer<std::uint64_t>(bytes[order == ByteOrder::Big ? i : count - 1 - i]);
    value = (value << 8) | byte;
  }
  return value;
}

// Undoes the inversion of every other bit, then rebuilds a 16-bit magnitude from a 4-bit step and
// a 3-bit segment; a set top bit means positive. Code 0xAA becomes 0xFF: step 240, plus 264,
// shifted left by 6, gives 32256, about 0.984. There is no exact zero: 0xD5 gives 8 / 32768.
float alaw_to_float(std::uint8_t code) {
  code ^= 0x55;
  int magnitude = (code & 0x0F) << 4;
  const int segment = (code & 0x70) >> 4;
  if (segment == 0) {
    magnitude += 8;
  } else {
    magnitude += 0x108;
    magnitude <<= segment - 1;
  }
  return static_cast<float>((code & 0x80) != 0 ? magnitude : -magnitude) / 32768.0F;
}

// All bits are stored inverted, and after undoing that a set top bit means negative, the reverse
// of A-law. The bias 0x84 is added before the shift and taken off after it, so 0xFF gives exactly
// 0 and 0x80 gives (252 << 7) - 132 = 32124.
float mulaw_to_float(std::uint8_t code) {
  code = static_cast<std::uint8_t>(~code);
  int magnitude = ((code & 0x0F) << 3) + 0x84;
  magnitude <<= (code & 0x70) >> 4;
  return static_cast<float>((code & 0x80) != 0 ? 0x84 - magnitude : magnitude - 0x84) / 32768.0F;
}

struct Layout {
  ByteOrder order = ByteOrder::Little;
  Encoding encoding = Encoding::SignedInt;
  int width = 0;  // bytes per sample
  AudioFormat format;
};

float sample_to_float(const std::byte* bytes, const Layout& layout) {
  const int width = layout.width;
  const auto raw = read_uint(bytes, width, layout.order);
  switch (layout.encoding) {
    case Encoding::UnsignedInt: return (static_cast<float>(raw) - 128.0F) / 128.0F;
    case Encoding::SignedInt: {
      const int bits = width * 8;
      // Moves the sample's sign bit to the top of 64 bits and shifts back to extend it: the 24-bit
      // 0xFFFFFF becomes -1, and 0x800000 becomes -8388608, which scales to -1.0. The division is
      // done in double because a float cannot hold every 32-bit integer.
      const auto shifted = static_cast<std::int64_t>(raw << (64 - bits)) >> (64 - bits);
      return static_cast<float>(static_cast<double>(shifted) / static_cast<double>(1LL << (bits - 1)));
    }
    case Encoding::Float:
      if (width == 4) return std::bit_cast<float>(static_cast<std::uint32_t>(raw));
      return static_cast<float>(std::bit_cast<double>(raw));
    case Encoding::ALaw: return alaw_to_float(static_cast<std::uint8_t>(raw));
    case Encoding::MuLaw: return mulaw_to_float(static_cast<std::uint8_t>(raw));
  }
  return 0.0F;
}

// Errors name the variant, so a damaged big-endian file reads differently from a damaged plain one.
Error wav_error(ByteOrder order, const char* what) {
  return Error{std::string(order == ByteOrder::Big ? "RIFX " : "WAV ") + what};
}

std::expected<Layout, Error> parse_fmt(std::span<const std::byte> fmt, ByteOrder order) {
  const auto fail = [order](const char* what) { return std::unexpected(wav_error(order, what)); };
  if (fmt.size() < 16) return fail("fmt chunk too short");
  auto tag = static_cast<std::uint16_t>(read_uint(fmt.data(), 2, order));
  const auto channels = static_cast<int>(read_uint(fmt.data() + 2, 2, order));
  const auto rate = read_uint(fmt.data() + 4, 4, order);
  const auto block_align = static_cast<int>(read_uint(fmt.data() + 12, 2, order));
  const auto bits = static_cast<int>(read_uint(fmt.data() + 14, 2, order));
  if (tag == tag_extensible) {
    // The sub-format GUID starts with the plain format tag as a 32-bit field.
    if (fmt.size() < 40) return fail("extensible fmt chunk too short");
    const auto sub_format = read_uint(fmt.data() + 24, 4, order);
    // Read as Big whatever the file's order, so this compares raw bytes. The two 16-bit GUID
    // fields here, 0x0000 and 0x0010, are stored as 00 00 10 00 in little-endian and 00 00 00 10
    // in big-endian; both forms pass.
    const auto middle = read_uint(fmt.data() + 28, 4, ByteOrder::Big);
    const bool known_guid = sub_format <= 0xFFFF && (middle == 0x00001000 || middle == 0x00000010) &&
                            std::memcmp(fmt.data() + 32, guid_tail.data(), guid_tail.size()) == 0;
    if (!known_guid) return fail("codec not accepted");
    tag = static_cast<std::uint16_t>(sub_format);
  }
  if (channels < 1 || channels > most_channels) return fail("channel count out of range");
  if (rate < 1000 || rate > 768000) return fail("sample rate out of range");

  Layout layout;
  layout.order = order;
  layout.format = {static_cast<int>(rate), channels};
  layout.width = bits / 8;
  const auto widths_ok = [&](std::initializer_list<int> allowed) {
    // The remainder is tested too because bits / 8 rounds down: 12 bits would otherwise pass as
    // one byte.
    return bits % 8 == 0 && std::ranges::find(allowed, layout.width) != allowed.end();
  };
  switch (tag) {
    case tag_pcm:
      if (!widths_ok({1, 2, 3, 4})) return fail("PCM sample size not supported");
      layout.encoding = layout.width == 1 ? Encoding::UnsignedInt : Encoding::SignedInt;
      break;
    case tag_float:
      if (!widths_ok({4, 8})) return fail("float sample size not supported");
      layout.encoding = Encoding::Float;
      break;
    case tag_alaw:
    case tag_mulaw:
      if (!widths_ok({1})) return fail("G.711 sample size not supported");
      layout.encoding = tag == tag_alaw ? Encoding::ALaw : Encoding::MuLaw;
      break;
    default: return fail("codec not accepted");
  }
  // Samples must be packed without gaps, since next_chunk steps by the width alone: 24-bit stereo
  // needs 6 here, not 8.
  if (block_align != layout.width * channels) return fail("block alignment does not match the sample size");
  return layout;
}

// Fills `out` unless the source ends first; the count of bytes filled.
std::expected<std::size_t, Error> read_full(ByteSource& source, std::span<std::byte> out) {
  std::size_t filled = 0;
  // A read may return fewer bytes than asked, so it is repeated until the span is full; zero bytes
  // means the end.
  while (filled < out.size()) {
    auto got = source.read(out.subspan(filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

class WavReader final : public Decoder {
 public:
  WavReader(std::unique_ptr<ByteSource> source, Layout layout, std::uint64_t data_end)
      : source_(std::move(source)), layout_(layout), data_end_(data_end) {}

  AudioFormat format() const override { return layout_.format; }

  // The returned span views samples_, so it holds only until the next call. An empty span means
  // the end.
  std::expected<std::span<const float>, Error> next_chunk() override {
    // Only whole frames before data_end_ are requested, so the position does not pass it and the
    // unsigned subtraction cannot wrap. The division drops a torn last frame: 10 bytes left at 4
    // bytes a frame give 2 frames.
    const auto remaining_frames = (data_end_ - source_->position()) / frame_bytes();
    const auto frames = std::min<std::uint64_t>(remaining_frames, frames_per_chunk);
    if (frames == 0) return std::span<const float>{};

    bytes_.resize(static_cast<std::size_t>(frames * frame_bytes()));
    const auto filled = read_full(*source_, bytes_);
    if (!filled) return std::unexpected(filled.error());
    const auto whole_frames = *filled / frame_bytes();
    samples_.resize(whole_frames * static_cast<std::size_t>(layout_.format.channels));
    const auto width = static_cast<std::size_t>(layout_.width);
    for (std::size_t i = 0; i < samples_.size(); ++i) samples_[i] = sample_to_float(bytes_.data() + i * width, layout_);
    // The source ended before data_end_ did; moving the end here makes later calls return empty
    // without reading.
    if (whole_frames == 0) data_end_ = source_->position();
    return std::span<const float>(samples_);
  }

 private:
  std::uint64_t frame_bytes() const {
    return static_cast<std::uint64_t>(layout_.width) * static_cast<std::uint64_t>(layout_.format.channels);
  }

  std::unique_ptr<ByteSource> source_;
  Layout layout_;
  std::uint64_t data_end_;
  std::vector<std::byte> bytes_;
  std::vector<float> samples_;
};

std::optional<ByteOrder> byte_order_of(ByteSource& source) {
  std::array<std::byte, 12> head{};
  // A failed seek or read counts as no match, so its own error is not passed on.
  const bool whole = source.seek(0) && read_full(source, head).value_or(0) == head.size();
  (void)source.seek(0);
  if (!whole || std::memcmp(head.data() + 8, "WAVE", 4) != 0) return std::nullopt;
  if (std::memcmp(head.data(), "RIFF", 4) == 0) return ByteOrder::Little;
  if (std::memcmp(head.data(), "RIFX", 4) == 0) return ByteOrder::Big;
  return std::nullopt;
}

}  // namespace

bool looks_like_wav(ByteSource& source) { return byte_order_of(source).has_value(); }

std::expected<std::unique_ptr<Decoder>, Error> open_wav_reader(std::unique_ptr<ByteSource> owned) {
  ByteSource& source = *owned;
  const auto order = byte_order_of(source);
  if (!order) return std::unexpected(Error{"not a WAV file"});
  if (auto sought = source.seek(12); !sought) return std::unexpected(sought.error());

  std::optional<Layout> layout;
  // Looks at layout when called, not when defined, so the message names the first chunk still
  // lacking.
  const auto missing_chunk = [&] {
    return std::unexpected(wav_error(*order, layout ? "file has no data chunk" : "file has no fmt chunk"));
  };
  while (true) {
    std::array<std::byte, 8> header{};
    if (auto got = read_full(source, header); !got) {
      return std::unexpected(got.error());
    } else if (*got < header.size()) {
      return missing_chunk();
    }
    const auto size = read_uint(header.data() + 4, 4, *order);
    const auto body = source.position();
    if (std::memcmp(header.data(), "fmt ", 4) == 0) {
      if (size > 1024) return std::unexpected(wav_error(*order, "fmt chunk too long"));
      std::vector<std::byte> fmt(static_cast<std::size_t>(size));
      if (auto got = read_full(source, fmt); !got) {
        return std::unexpected(got.error());
      } else if (*got < fmt.size()) {
        return std::unexpected(wav_error(*order, "file ends early"));
      }
      auto parsed = parse_fmt(fmt, *order);
      if (!parsed) return std::unexpected(parsed.error());
      layout = *parsed;
    } else if (std::memcmp(header.data(), "data", 4) == 0) {
      if (!layout) return std::unexpected(wav_error(*order, "data chunk before the fmt chunk"));
      // Writers that stream leave the size unset; trust the file's real length then.
      const auto data_end = std::min(body + size, source.size());
      const auto frame_bytes = static_cast<std::uint64_t>(layout->width * layout->format.channels);
      if ((data_end - body) / frame_bytes == 0) return std::unexpected(Error{"no decodable sound"});
      // The source stands at body, the first sample, which is where WavReader starts reading.
      return std::make_unique<WavReader>(std::move(owned), *layout, data_end);
    }
    // Chunks are padded to an even length that the size leaves out: a 5-byte body at offset 44
    // puts the next header at 50. The sum is 64-bit, so a size near 4 GiB does not wrap.
    const auto next = body + size + (size & 1);
    if (next > source.size()) return missing_chunk();
    if (auto sought = source.seek(next); !sought) return std::unexpected(sought.error());
  }
}

}  // namespace quorveen
