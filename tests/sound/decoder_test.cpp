/*
 * Checks which audio files the decoder takes and which it refuses, and that what it takes comes
 * out with the right format, length, pitch and level. A table of cases pairs a file name with a
 * maker that generates the file, the tone it should hold and either a fidelity or a refusal text.
 * The parameterised test makes the file in its own temporary directory, opens it from disk, drains
 * the decoder chunk by chunk and measures the signal, then opens the same bytes from memory and
 * expects the same outcome. The separate tests after the table cover paths that are not ordinary
 * files, names that look like protocol addresses, and the size of chunks from a long file.
 */
#include "sound/decoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/memory_source.h"
#include "support/signal_analysis.h"
#include "support/temp_dir.h"

namespace quorveen {
namespace {

using test::RifxEncoding;
using test::Tone;

// A decoder over a file or over bytes, opened the way a cue opens its file.
std::expected<std::unique_ptr<Decoder>, Error> decoder_of_file(const std::filesystem::path& file) {
  // A failure to open the file and a failure to recognise its content come back through the same
  // error type, so callers can match either one by its message.
  auto source = open_file_source(file);
  if (!source) return std::unexpected(source.error());
  return Decoder::open(std::move(*source));
}
std::expected<std::unique_ptr<Decoder>, Error> decoder_of_bytes(std::span<const std::byte> bytes) {
  return Decoder::open(test::memory_source(bytes));
}

// Selects how strictly a decoded file is judged: Lossless and Companded files must have the exact
// frame count, Lossy ones only a close duration, and each kind has its own amplitude tolerance.
enum class Fidelity { Lossless, Companded, Lossy };

// One row of the table. The tone is both the input to the maker and the expectation the decoded
// signal is measured against, so a maker that ignores it needs a tone that describes what it
// really writes.
struct Case {
  std::string file;
  std::function<bool(const Tone&, const std::filesystem::path&)> make;
  Tone tone;
  // Accepted files only.
  Fidelity fidelity = Fidelity::Lossless;
  // Refused files only: what the refusal must say.
  std::string refusal;

  // The refusal text doubles as the flag, so a refused case must carry a non-empty text; with an
  // empty one it would be tested as an accepted file.
  bool accepted() const { return refusal.empty(); }
};

// The options are captured by value because the returned maker is stored in the table and runs
// long after this call has ended.
auto ffmpeg(std::vector<std::string> options) {
  return [options](const Tone& tone, const std::filesystem::path& out) {
    return test::write_ffmpeg_tone(tone, options, out);
  };
}
auto sox(std::vector<std::string> options) {
  return [options](const Tone& tone, const std::filesystem::path& out) {
    return test::write_sox_tone(tone, options, out);
  };
}
auto rifx(RifxEncoding encoding) {
  return [encoding](const Tone& tone, const std::filesystem::path& out) {
    return test::write_rifx_tone(tone, encoding, out);
  };
}
// Writes fixed content and ignores the tone, for files that are not sound at all.
auto bytes(std::vector<std::byte> content) {
  return [content](const Tone&, const std::filesystem::path& out) {
    test::write_file(out, content);
    return true;
  };
}

// At 384 samples a frame, 63 frames give 24192 samples, about half a second at the 48000 Hz of the
// table's entry.
constexpr int layer1_frames = 63;
constexpr int layer1_subband = 2;

bool make_layer1(const Tone&, const std::filesystem::path& out) {
  test::write_mpeg_layer1(out, layer1_frames, layer1_subband);
  return true;
}

// A RIFX file whose format tag says ADPCM: read by our own reader, refused there.
bool make_rifx_adpcm(const Tone& tone, const std::filesystem::path& out) {
  // Starts from a valid file, so the changed format tag is what sets it apart from the accepted
  // 16-bit RIFX case.
  if (!test::write_rifx_tone(tone, RifxEncoding::S16, out)) return false;
  // Opening for both reading and writing keeps the existing content; output mode alone would
  // truncate the file.
  std::fstream file(out, std::ios::in | std::ios::out | std::ios::binary);
  // The tag sits at byte 20 when the format chunk comes first: 12 bytes of RIFX header, then 8
  // bytes of chunk name and size.
  file.seekp(20);
  // RIFX is big-endian, so the high byte comes first. The length is passed explicitly because the
  // leading zero byte would end a C string at once.
  file.write("\x00\x02", 2);
  return static_cast<bool>(file);
}

// A whole header announcing samples that are not there.
bool make_header_only_wav(const Tone& tone, const std::filesystem::path& out) {
  if (!test::write_ffmpeg_tone(tone, {"-c:a", "pcm_s16le"}, out)) return false;
  // Cutting the file leaves the sizes written in the header as they were, so they still promise
  // the samples that have been removed.
  std::filesystem::resize_file(out, 78);
  return true;
}

using Maker = std::function<bool(const Tone&, const std::filesystem::path&)>;

Case accept(std::string file, Maker make, Tone tone, Fidelity fidelity) {
  return Case{std::move(file), std::move(make), tone, fidelity, ""};
}
// The fidelity here is a filler: the test returns from the refusal branch before reading it.
Case refuse(std::string file, Maker make, Tone tone, std::string refusal) {
  return Case{std::move(file), std::move(make), tone, Fidelity::Lossless, std::move(refusal)};
}

Tone mono(int rate) { return Tone{.sample_rate = rate, .channels = 1}; }
Tone stereo(int rate) { return Tone{.sample_rate = rate, .channels = 2}; }

// Several names contradict their content on purpose, such as WAV data named .mp3 or AC-3 data
// named .wav, so a decision by extension would fail. Codec and container count together: FLAC is
// accepted in MP4 but refused in Ogg, and MP3 is accepted on its own but refused inside WAV or
// MP4.
std::vector<Case> cases() {
  const std::string not_accepted = "codec not accepted";
  return {
      accept("pcm_u8.wav", ffmpeg({"-c:a", "pcm_u8"}), mono(22050), Fidelity::Lossless),
      accept("pcm_s16.wav", ffmpeg({"-c:a", "pcm_s16le"}), mono(44100), Fidelity::Lossless),
      accept("pcm_s24_stereo.wav", ffmpeg({"-c:a", "pcm_s24le"}), stereo(48000), Fidelity::Lossless),
      accept("pcm_s32.wav", ffmpeg({"-c:a", "pcm_s32le"}), mono(96000), Fidelity::Lossless),
      accept("float32_stereo.wav", ffmpeg({"-c:a", "pcm_f32le"}), stereo(44100), Fidelity::Lossless),
      accept("float64.wav", ffmpeg({"-c:a", "pcm_f64le"}), mono(48000), Fidelity::Lossless),
      accept("alaw.wav", ffmpeg({"-c:a", "pcm_alaw"}), mono(8000), Fidelity::Companded),
      accept("mulaw.wav", ffmpeg({"-c:a", "pcm_mulaw"}), mono(8000), Fidelity::Companded),
      accept("extensible_s24.wav", sox({"-b", "24", "-e", "signed-integer"}), stereo(48000), Fidelity::Lossless),
      accept("extensible_s32.wav", sox({"-b", "32", "-e", "signed-integer"}), stereo(44100), Fidelity::Lossless),
      accept("extensible_float32_quad.wav", sox({"-b", "32", "-e", "floating-point"}),
             Tone{.sample_rate = 48000, .channels = 4}, Fidelity::Lossless),
      accept("extensible_s16_six.wav", ffmpeg({"-c:a", "pcm_s16le"}), Tone{.sample_rate = 48000, .channels = 6},
             Fidelity::Lossless),
      accept("u8_stereo.wav", ffmpeg({"-c:a", "pcm_u8"}), stereo(22050), Fidelity::Lossless),
      accept("rifx_u8.wav", rifx(RifxEncoding::U8), mono(22050), Fidelity::Lossless),
      accept("rifx_s16.wav", rifx(RifxEncoding::S16), mono(44100), Fidelity::Lossless),
      accept("rifx_s24_stereo.wav", rifx(RifxEncoding::S24), stereo(48000), Fidelity::Lossless),
      accept("rifx_s32.wav", rifx(RifxEncoding::S32), mono(44100), Fidelity::Lossless),
      accept("rifx_float32.wav", rifx(RifxEncoding::F32), stereo(44100), Fidelity::Lossless),
      accept("rifx_float64.wav", rifx(RifxEncoding::F64), mono(48000), Fidelity::Lossless),
      accept("rifx_alaw.wav", rifx(RifxEncoding::ALaw), mono(8000), Fidelity::Companded),
      accept("rifx_mulaw.wav", rifx(RifxEncoding::MuLaw), mono(8000), Fidelity::Companded),
      accept("wav_named.mp3", ffmpeg({"-c:a", "pcm_s16le", "-f", "wav"}), stereo(44100), Fidelity::Lossless),
      accept("tone.flac", ffmpeg({"-c:a", "flac"}), stereo(44100), Fidelity::Lossless),
      accept("flac_named.bin", ffmpeg({"-c:a", "flac", "-f", "flac"}), mono(48000), Fidelity::Lossless),
      // A band value v comes out of the synthesis filter as a sine of amplitude v·√2.
      accept("layer1.mp1", make_layer1, Tone{.amplitude = 0.5 * std::numbers::sqrt2, .sample_rate = 48000},
             Fidelity::Lossy),
      accept("layer2.mp2", ffmpeg({"-c:a", "mp2", "-b:a", "192k"}), stereo(44100), Fidelity::Lossy),
      accept("layer3.mp3", ffmpeg({"-c:a", "libmp3lame", "-b:a", "128k"}), stereo(44100), Fidelity::Lossy),
      accept("layer3_mpeg2.mp3", ffmpeg({"-c:a", "libmp3lame", "-b:a", "64k"}), mono(22050), Fidelity::Lossy),
      accept("vorbis.ogg", ffmpeg({"-c:a", "libvorbis"}), stereo(44100), Fidelity::Lossy),
      accept("adts.aac", ffmpeg({"-c:a", "aac", "-f", "adts"}), stereo(44100), Fidelity::Lossy),
      accept("aac.m4a", ffmpeg({"-c:a", "aac"}), mono(48000), Fidelity::Lossy),
      accept("flac.mp4", ffmpeg({"-c:a", "flac", "-strict", "experimental"}), stereo(44100), Fidelity::Lossless),
      accept("pcm_s16be.mov", ffmpeg({"-c:a", "pcm_s16be"}), mono(44100), Fidelity::Lossless),
      accept("pcm_f32le.mov", ffmpeg({"-c:a", "pcm_f32le"}), stereo(48000), Fidelity::Lossless),

      refuse("opus.ogg", ffmpeg({"-c:a", "libopus"}), stereo(48000), not_accepted),
      refuse("opus.mp4", ffmpeg({"-c:a", "libopus", "-strict", "experimental"}), stereo(48000), not_accepted),
      refuse("alac.m4a", ffmpeg({"-c:a", "alac"}), stereo(44100), not_accepted),
      refuse("mp3.mp4", ffmpeg({"-c:a", "libmp3lame"}), stereo(44100), not_accepted),
      refuse("flac_in.ogg", ffmpeg({"-c:a", "flac", "-f", "ogg"}), mono(44100), not_accepted),
      refuse("adpcm_ms.wav", ffmpeg({"-c:a", "adpcm_ms"}), mono(44100), not_accepted),
      refuse("adpcm_ima.wav", ffmpeg({"-c:a", "adpcm_ima_wav"}), mono(44100), not_accepted),
      refuse("mp3_in.wav", ffmpeg({"-c:a", "libmp3lame"}), stereo(44100), not_accepted),
      refuse("rifx_adpcm.wav", make_rifx_adpcm, mono(44100), "RIFX codec not accepted"),
      refuse("wma.wma", ffmpeg({"-c:a", "wmav2"}), stereo(44100), "format not accepted: asf"),
      refuse("ac3.wav", ffmpeg({"-c:a", "ac3", "-f", "ac3"}), stereo(48000), "format not accepted: ac3"),
      refuse("header_only.wav", make_header_only_wav, mono(44100), "no decodable sound"),
      refuse("garbage.mp3", bytes(test::pseudo_random_bytes(16 * 1024, 7)), Tone{}, "unknown format"),
      refuse("text.wav", bytes(std::vector<std::byte>(64, std::byte{'a'})), Tone{}, "unknown format"),
      refuse("empty.wav", bytes({}), Tone{}, "empty file"),
  };
}

// GoogleTest finds this by argument-dependent lookup and prints the file name for a parameter
// instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.file; }

// Each case makes its own fixture, so a single case runs without building the others.
class DecoderTable : public testing::TestWithParam<Case> {
 protected:
  test::TempDir dir_;
};

struct Decoded {
  AudioFormat format;
  test::Signal signal;
};

// Drains the decoder until it returns an empty chunk, which marks the end of the sound. An error
// fails the test but still returns what was decoded so far, so the caller's later checks run on a
// shorter signal.
Decoded decode_all(Decoder& decoder) {
  Decoded decoded{decoder.format(), {decoder.format().sample_rate, decoder.format().channels, {}}};
  while (true) {
    auto chunk = decoder.next_chunk();
    EXPECT_TRUE(chunk.has_value()) << (chunk ? "" : chunk.error().message);
    if (!chunk || chunk->empty()) return decoded;
    // Samples are interleaved, so a chunk must hold whole frames; a split frame would shift the
    // channels against each other.
    EXPECT_EQ(chunk->size() % static_cast<std::size_t>(decoded.format.channels), 0U);
    decoded.signal.samples.insert(decoded.signal.samples.end(), chunk->begin(), chunk->end());
  }
}

TEST_P(DecoderTable, AcceptsOrRefusesByContent) {
  const Case& c = GetParam();
  const auto fixture = dir_ / c.file;
  ASSERT_TRUE(c.make(c.tone, fixture)) << "could not generate " << c.file;

  auto decoder = decoder_of_file(fixture);
  if (!c.accepted()) {
    ASSERT_FALSE(decoder.has_value()) << c.file << " was accepted";
    // The expected text is matched as a part of the message, which leaves room for details such as
    // a codec name around it.
    EXPECT_NE(decoder.error().message.find(c.refusal), std::string::npos) << decoder.error().message;
    // From memory just the refusal is checked, not its wording.
    EXPECT_FALSE(decoder_of_bytes(test::read_file(fixture)).has_value());
    return;
  }
  ASSERT_TRUE(decoder.has_value()) << decoder.error().message;
  EXPECT_EQ((*decoder)->format(), (AudioFormat{c.tone.sample_rate, c.tone.channels}));
  const auto decoded = decode_all(**decoder);
  const auto& signal = decoded.signal;

  const bool layer1 = c.file == "layer1.mp1";
  const auto expected_frames =
      layer1 ? std::size_t{layer1_frames * 384} : static_cast<std::size_t>(c.tone.seconds * c.tone.sample_rate);
  // The allowance is in seconds: 0.06 is 2646 frames at 44100 Hz.
  if (c.fidelity == Fidelity::Lossy) {
    // Encoders pad to whole frames, and ADTS has no way to say how much.
    EXPECT_NEAR(signal.seconds(), static_cast<double>(expected_frames) / c.tone.sample_rate, 0.06);
  } else {
    EXPECT_EQ(signal.frames(), expected_frames);
  }

  const double frequency = layer1 ? test::mpeg_layer1_frequency(layer1_subband) : c.tone.frequency;
  const auto middle = test::inner({0, signal.frames()}, 0.1);
  for (int channel = 0; channel < signal.channels; ++channel) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    EXPECT_GT(test::tone_purity(signal, channel, frequency, middle), 0.95);
    const double tolerance = c.fidelity == Fidelity::Lossless ? 0.01 : c.fidelity == Fidelity::Companded ? 0.03 : 0.1;
    EXPECT_NEAR(test::tone_amplitude(signal, channel, frequency, middle), c.tone.amplitude,
                c.tone.amplitude * tolerance);
  }

  auto from_memory = decoder_of_bytes(test::read_file(fixture));
  ASSERT_TRUE(from_memory.has_value()) << from_memory.error().message;
  const auto again = decode_all(**from_memory);
  EXPECT_EQ(again.format, decoded.format);
  // Exact equality is right even for lossy codecs, because the same bytes go through the same
  // decoder and only the source differs.
  EXPECT_EQ(again.signal.samples, signal.samples);
}

// GoogleTest allows only letters, digits and underscores in these names and needs them to be
// unique. "pcm_u8.wav" becomes "pcm_u8_wav", so two files whose names differ only in punctuation
// would clash.
INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderTable, testing::ValuesIn(cases()), [](const auto& info) {
  std::string name = info.param.file;
  std::ranges::replace_if(
      name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return name;
});

class DecoderFiles : public testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(DecoderFiles, MissingFileIsAnError) {
  auto decoder = decoder_of_file(dir_ / "nothing.wav");
  ASSERT_FALSE(decoder.has_value());
  EXPECT_NE(decoder.error().message.find("No such file"), std::string::npos) << decoder.error().message;
}

TEST_F(DecoderFiles, DirectoriesAndPipesAreRefusedWithoutBlocking) {
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo((dir_ / "pipe.wav").c_str(), 0600), 0);
  for (const auto& path : {dir_.path(), dir_ / "pipe.wav"}) {
    auto decoder = decoder_of_file(path);
    ASSERT_FALSE(decoder.has_value()) << path;
    EXPECT_EQ(decoder.error().message, "not a regular file");
  }
}

TEST_F(DecoderFiles, ProtocolLikeNamesAreOnlyLocalFileNames) {
  const auto part = dir_ / "part.wav";
  ASSERT_TRUE(test::write_ffmpeg_tone(mono(44100), {"-c:a", "pcm_s16le"}, part));
  // Each name embeds the path of a real, playable file, so a library that interpreted the prefix
  // could find sound there. Taken literally, the names match no file.
  for (const std::string& name :
       std::vector<std::string>{"concat:" + part.string() + "|" + part.string(), "file:" + part.string(),
                                "subfile,,start,0,end,0,,:" + part.string()}) {
    auto decoder = decoder_of_file(name);
    EXPECT_FALSE(decoder.has_value()) << name << " reached a protocol";
  }
  // Shows that the part itself is playable, so the refusals above are due to the names and not to
  // a bad fixture.
  EXPECT_TRUE(decoder_of_file(part).has_value());
}

TEST_F(DecoderFiles, LongFileDecodesInSmallChunks) {
  const auto file = dir_ / "long.flac";
  ASSERT_TRUE(
      test::write_ffmpeg_tone(Tone{.seconds = 30, .sample_rate = 48000, .channels = 2}, {"-c:a", "flac"}, file));
  auto decoder = decoder_of_file(file);
  ASSERT_TRUE(decoder.has_value()) << decoder.error().message;
  std::size_t frames = 0;
  std::size_t largest = 0;
  while (true) {
    auto chunk = (*decoder)->next_chunk();
    ASSERT_TRUE(chunk.has_value()) << chunk.error().message;
    if (chunk->empty()) break;
    // The file is stereo, so two samples make one frame.
    frames += chunk->size() / 2;
    largest = std::max(largest, chunk->size() / 2);
  }
  // The total is 1440000 frames, while a single chunk may hold at most 12000, a quarter of a
  // second.
  EXPECT_EQ(frames, 30U * 48000U);
  EXPECT_LE(largest, 48000U / 4) << "a chunk should be a fraction of a second, not the file";
}

}  // namespace
}  // namespace quorveen
