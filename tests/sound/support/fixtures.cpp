#include "fixtures.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "process.h"

namespace quorveen::test {
namespace {

std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// aevalsrc takes one expression per channel, separated by "|". Two channels at the defaults give
// "0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t)", so the channels are identical.
std::string sine_expression(const Tone& tone) {
  const std::string one = number(tone.amplitude) + "*sin(2*PI*" + number(tone.frequency) + "*t)";
  std::string all = one;
  for (int c = 1; c < tone.channels; ++c) all += "|" + one;
  return all;
}

// Appends the low `bytes` bytes of `value`, highest first: 16 in 4 bytes becomes 00 00 00 10.
// Higher bits are dropped silently.
void put_be(std::vector<std::byte>& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

// Takes exactly four characters, so a shorter name needs its padding, as the space in "fmt "
// shows.
void put_tag(std::vector<std::byte>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(tag[i]));
}

// What one encoding needs: ffmpeg's name for the raw format, the WAVE format code (1 integer, 3
// float, 6 A-law, 7 mu-law) and the bits in one channel's sample.
struct RifxLayout {
  const char* raw_muxer;
  std::uint16_t format_tag;
  int bits;
};

RifxLayout layout_of(RifxEncoding encoding) {
  switch (encoding) {
    case RifxEncoding::U8: return {"u8", 1, 8};
    case RifxEncoding::S16: return {"s16be", 1, 16};
    case RifxEncoding::S24: return {"s24be", 1, 24};
    case RifxEncoding::S32: return {"s32be", 1, 32};
    case RifxEncoding::F32: return {"f32be", 3, 32};
    case RifxEncoding::F64: return {"f64be", 3, 64};
    case RifxEncoding::ALaw: return {"alaw", 6, 8};
    case RifxEncoding::MuLaw: return {"mulaw", 7, 8};
  }
  return {"s16be", 1, 16};
}

// Packs fields most significant bit first into a zeroed buffer of fixed size. Zero bits only
// advance the position, and nothing checks the end, so the fields together must fit in the buffer.
class BitWriter {
 public:
  explicit BitWriter(std::size_t bytes) : bytes_(bytes) {}
  void put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i, ++position_) {
      // Bit 12, the first after the sync word, goes to byte 12 / 8 = 1 under the mask 0x80 >> 4 =
      // 0x08.
      if (((value >> i) & 1U) != 0) bytes_[position_ / 8] |= static_cast<std::byte>(0x80U >> (position_ % 8));
    }
  }
  const std::vector<std::byte>& bytes() const { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
  std::size_t position_ = 0;
};

}  // namespace

bool write_ffmpeg_tone(const Tone& tone, const std::vector<std::string>& output_options,
                       const std::filesystem::path& out) {
  std::vector<std::string> argv{
      "ffmpeg",
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "aevalsrc=" + sine_expression(tone) + ":s=" + std::to_string(tone.sample_rate) + ":d=" + number(tone.seconds)};
  // ffmpeg applies options to the next file named, so these must stand after the input and before
  // the output path.
  argv.insert(argv.end(), output_options.begin(), output_options.end());
  argv.push_back(out.string());
  return run_program(argv) == 0;
}

bool write_sox_tone(const Tone& tone, const std::vector<std::string>& output_options,
                    const std::filesystem::path& out) {
  std::vector<std::string> argv{
      "sox", "-n", "-r", std::to_string(tone.sample_rate), "-c", std::to_string(tone.channels)};
  argv.insert(argv.end(), output_options.begin(), output_options.end());
  // The effects follow the output path: synth makes the sine, and vol scales it down to the wanted
  // amplitude.
  argv.insert(argv.end(), {out.string(), "synth", number(tone.seconds), "sine", number(tone.frequency), "vol",
                           number(tone.amplitude)});
  return run_program(argv) == 0;
}

bool write_rifx_tone(const Tone& tone, RifxEncoding encoding, const std::filesystem::path& out) {
  const auto layout = layout_of(encoding);
  // replace_extension changes the path it is called on, hence the copy.
  const auto raw = std::filesystem::path(out).replace_extension(".raw");
  if (!write_ffmpeg_tone(tone, {"-f", layout.raw_muxer}, raw)) return false;
  const auto samples = read_file(raw);
  std::filesystem::remove(raw);

  // Bytes in one frame across all channels: stereo S24 gives 2 * 24 / 8 = 6.
  const int block_align = tone.channels * layout.bits / 8;
  const std::string extra = "odd";
  std::vector<std::byte> file;
  put_tag(file, "RIFX");
  // Counts all that follows this field: "WAVE", the fmt chunk, the note chunk with its pad byte,
  // and the data chunk. For 44100 bytes of samples that is 4 + 24 + 12 + 8 + 44100 = 44148.
  put_be(file, 4 + (8 + 16) + (8 + extra.size() + 1) + (8 + samples.size()), 4);
  put_tag(file, "WAVE");
  put_tag(file, "fmt ");
  put_be(file, 16, 4);
  put_be(file, layout.format_tag, 2);
  put_be(file, static_cast<std::uint64_t>(tone.channels), 2);
  put_be(file, static_cast<std::uint64_t>(tone.sample_rate), 4);
  put_be(file, static_cast<std::uint64_t>(tone.sample_rate * block_align), 4);
  put_be(file, static_cast<std::uint64_t>(block_align), 2);
  put_be(file, static_cast<std::uint64_t>(layout.bits), 2);
  put_tag(file, "note");
  // The size says 3 and leaves out the pad byte, so a reader must skip 4 bytes to land on "data".
  put_be(file, extra.size(), 4);
  for (char c : extra) file.push_back(static_cast<std::byte>(c));
  file.push_back(std::byte{0});
  put_tag(file, "data");
  put_be(file, samples.size(), 4);
  file.insert(file.end(), samples.begin(), samples.end());
  write_file(out, file);
  return true;
}

// Decimated, a constant band signal sits at the band's edge: the lower one for
// even bands, the upper one for odd bands, whose spectrum is mirrored.
double mpeg_layer1_frequency(int subband) { return 750.0 * (subband % 2 == 0 ? subband : subband + 1); }

// `subband` must lie in 0 to 31; otherwise no band is given any bits.
void write_mpeg_layer1(const std::filesystem::path& out, int frames, int subband) {
  // 12 * 128000 / 48000 slots of 4 bytes, no padding needed at this rate.
  constexpr std::size_t frame_bytes = 128;
  constexpr int allocation = 14;             // 15-bit samples
  // As 15 bits, 0x6000 with its top bit flipped is 0x2000, and 0x2000 / 0x4000 = 0.5.
  constexpr std::uint32_t sample = 0x6000;   // MSB inverted: +0.5 of the scale factor
  constexpr std::uint32_t scale_factor = 3;  // 1.0
  std::vector<std::byte> file;
  for (int f = 0; f < frames; ++f) {
    BitWriter frame(frame_bytes);
    frame.put(0xFFF, 12);  // sync
    frame.put(1, 1);       // MPEG-1
    frame.put(3, 2);       // layer I
    frame.put(1, 1);       // no CRC
    frame.put(4, 4);       // 128 kbit/s
    frame.put(1, 2);       // 48 kHz
    frame.put(0, 2);       // no padding, private bit clear
    frame.put(3, 2);       // single channel
    frame.put(0, 6);       // mode extension, copyright, original, emphasis
    // A band with allocation 0 has neither scale factor nor samples in the stream, so just one of
    // each set follows.
    for (int band = 0; band < 32; ++band) frame.put(band == subband ? allocation : 0, 4);
    frame.put(scale_factor, 6);
    for (int s = 0; s < 12; ++s) frame.put(sample, allocation + 1);
    // The fields fill 32 + 128 + 6 + 180 = 346 of the 1024 bits; the rest stays zero and keeps the
    // frame at its full length.
    file.insert(file.end(), frame.bytes().begin(), frame.bytes().end());
  }
  write_file(out, file);
}

std::vector<std::byte> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. A file that
  // cannot be opened gives an empty vector.
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::ranges::transform(chars, bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

void write_file(const std::filesystem::path& out, std::span<const std::byte> bytes) {
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::filesystem::path& out, const std::string& text) {
  write_file(out, std::as_bytes(std::span(text)));
}

// The standard fixes mt19937's sequence, so a seed gives the same bytes on every platform.
std::vector<std::byte> pseudo_random_bytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<std::byte> bytes(count);
  for (auto& b : bytes) b = static_cast<std::byte>(generator() & 0xFF);
  return bytes;
}

}  // namespace quorveen::test
