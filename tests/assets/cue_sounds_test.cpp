// The four cue sounds that assets/make_cues synthesises, read back byte by
// byte: their format, their lengths and levels, their edges, and the pitch
// shape that tells them apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

// An unreadable file comes back as an empty string, which callers have to rule out themselves.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reads four bytes with the lowest first: 44 AC 00 00 in hex gives 68 + 172 * 256 = 44100. Going
// through unsigned char stops a byte such as FF from being sign-extended over the higher bits. The
// caller must make sure that four bytes exist at the offset.
std::uint32_t u32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return v;
}

// The two-byte counterpart, also lowest byte first. The bytes are promoted to int for the shift,
// hence the cast back.
std::uint16_t u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                << 8);
}

struct Pcm {
  int sample_rate = 0;
  std::vector<double> samples;  // full scale is 1.0

  // Needs a non-zero rate, which the reader guarantees by refusing anything below 22050 Hz.
  double seconds() const { return static_cast<double>(samples.size()) / sample_rate; }
};

// A 16-bit integer PCM mono WAV, walked chunk by chunk; anything else is a failure.
std::optional<Pcm> read_pcm16_mono(const std::string& bytes, std::string& why) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    why = "not a RIFF WAVE file";
    return std::nullopt;
  }
  // The size field counts what follows the first eight bytes, so a truncated file or one with
  // extra bytes at its end is refused here.
  if (u32(bytes, 4) != bytes.size() - 8) {
    why = "the RIFF size is not the file's";
    return std::nullopt;
  }
  std::optional<Pcm> pcm;
  bool have_format = false;
  // Goes on while a whole eight-byte chunk header still fits. Chunks with other ids are stepped
  // over.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = u32(bytes, at + 4);
    if (at + 8 + size > bytes.size()) {
      why = "chunk " + id + " runs past the end";
      return std::nullopt;
    }
    if (id == "fmt ") {
      const std::uint16_t format = u16(bytes, at + 8);
      const std::uint16_t channels = u16(bytes, at + 10);
      const std::uint32_t rate = u32(bytes, at + 12);
      const std::uint32_t byte_rate = u32(bytes, at + 16);
      const std::uint16_t block = u16(bytes, at + 20);
      const std::uint16_t bits = u16(bytes, at + 22);
      // Format 1 is integer PCM. The derived fields must agree too: one 16-bit channel makes a
      // block of 2 bytes, so a rate of 44100 requires a byte rate of 88200.
      if (format != 1 || bits != 16 || channels != 1 || block != 2 || byte_rate != rate * 2 || rate < 22050) {
        why = "not 16-bit integer PCM mono: format " + std::to_string(format) + ", " + std::to_string(bits) +
              " bits, " + std::to_string(channels) + " channels, " + std::to_string(rate) + " Hz";
        return std::nullopt;
      }
      pcm = Pcm{.sample_rate = static_cast<int>(rate), .samples = {}};
      have_format = true;
    } else if (id == "data") {
      // The samples go into the object that the format chunk creates, so data arriving first would
      // have nowhere to go.
      if (!have_format) {
        why = "data before fmt";
        return std::nullopt;
      }
      for (std::size_t i = 0; i + 1 < size; i += 2) {
        // The cast to a signed type restores negative samples: hex 8000 becomes -32768 and so
        // -1.0, while 7FFF comes out just under 1.0.
        pcm->samples.push_back(static_cast<std::int16_t>(u16(bytes, at + 8 + i)) / 32768.0);
      }
    }
    // Chunks are padded to an even length and the padding byte is not counted in the size, so a
    // chunk of 5 bytes moves the position by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1U);
  }
  if (!pcm || pcm->samples.empty()) {
    why = "no samples";
    return std::nullopt;
  }
  return pcm;
}

// Largest absolute value in the half-open range, or 0 when the range is empty.
double peak(const std::vector<double>& samples, std::size_t begin, std::size_t end) {
  double p = 0.0;
  for (std::size_t i = begin; i < end; ++i) {
    p = std::max(p, std::abs(samples[i]));
  }
  return p;
}

// Full scale gives 0 and half of it about -6. Silence gives minus infinity, which fails the lower
// limit on loudness.
double dbfs(double level) { return 20.0 * std::log10(level); }

// Power-weighted mean frequency of the samples [begin, end), from 40 Hz to
// 8 kHz in 10 Hz steps (Goertzel at each step, Hann window).
double spectral_centroid(const Pcm& pcm, std::size_t begin, std::size_t end) {
  const std::size_t n = end - begin;
  std::vector<double> windowed(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The window fades the stretch to nothing at its edges, so cutting a third out of a sound does
    // not smear false frequencies over the spectrum.
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    windowed[i] = pcm.samples[begin + i] * hann;
  }
  double weighted = 0.0;
  double total = 0.0;
  for (double f = 40.0; f <= 8000.0; f += 10.0) {
    // The highest step, 8000 Hz, stays below half of the lowest accepted rate, 22050 / 2 = 11025
    // Hz.
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * f / pcm.sample_rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (const double x : windowed) {
      const double s0 = x + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    // Gives the squared magnitude straight from the last two filter states, without working out
    // the phase.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    weighted += f * power;
    total += power;
  }
  // Silence has no power to divide by, so it yields 0.
  return total > 0.0 ? weighted / total : 0.0;
}

// Rounds down and stops at the end of the sound: 0.002 s at 44100 Hz is 88.2, so 88 samples.
std::size_t at_seconds(const Pcm& pcm, double seconds) {
  return std::min(pcm.samples.size(), static_cast<std::size_t>(seconds * pcm.sample_rate));
}

enum class Shape { Steady, Falling, Rising };

// Limits for one sound; the tests treat both ends of each range as allowed.
struct CueCase {
  const char* file;
  double shortest;  // seconds
  double longest;
  double lowest_centroid;  // Hz, over the whole sound
  double highest_centroid;
  Shape shape;
};

// right: a soft high tick; wrong: a low dull tone; failed: a figure falling over
// about half a second; success: a figure rising in under a second.
constexpr CueCase cue_cases[] = {
    {"right_sound.wav", 0.02, 0.12, 1000.0, 4000.0, Shape::Steady},
    {"wrong_sound.wav", 0.08, 0.25, 80.0, 400.0, Shape::Steady},
    {"failed_sound.wav", 0.40, 0.60, 150.0, 800.0, Shape::Falling},
    {"success_sound.wav", 0.30, 0.99, 300.0, 2000.0, Shape::Rising},
};

class CueSounds : public ::testing::Test {
 protected:
  // Runs the generator once for the whole suite, into two separate directories so that the outputs
  // can be compared. The exit codes are only stored here, and SetUp checks them so that every test
  // reports a failed run.
  static void SetUpTestSuite() {
    first_ = std::make_unique<test::TempDir>();
    second_ = std::make_unique<test::TempDir>();
    first_status_ = test::run_program({QUORVEEN_MAKE_CUES, (first_->path() / "sound").string()});
    second_status_ = test::run_program({QUORVEEN_MAKE_CUES, (second_->path() / "sound").string()});
  }
  static void TearDownTestSuite() {
    first_.reset();
    second_.reset();
  }
  void SetUp() override {
    ASSERT_EQ(first_status_, 0);
    ASSERT_EQ(second_status_, 0);
  }

  static fs::path made(const char* file) { return first_->path() / "sound" / file; }

  static inline std::unique_ptr<test::TempDir> first_;
  static inline std::unique_ptr<test::TempDir> second_;
  // The starting value of -1 makes SetUp fail if the generator was never run.
  static inline int first_status_ = -1;
  static inline int second_status_ = -1;
};

TEST_F(CueSounds, TheSameSourcesGiveTheSameBytesAsTheBuildsDataFolder) {
  for (const CueCase& c : cue_cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = read_bytes(made(c.file));
    // Missing files read as empty strings and would compare equal, so an empty result is refused
    // first.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, read_bytes(second_->path() / "sound" / c.file)) << "a second run wrote other bytes";
    EXPECT_EQ(bytes, read_bytes(fs::path(QUORVEEN_DATA_DIR) / "sound" / c.file))
        << "the data folder holds something else";
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(first_->path() / "sound")) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::ranges::sort(names);
  EXPECT_EQ(names,
            (std::vector<std::string>{"failed_sound.wav", "right_sound.wav", "success_sound.wav", "wrong_sound.wav"}));
}

TEST_F(CueSounds, EachIsShortQuietEnoughAndFadedAtBothEnds) {
  for (const CueCase& c : cue_cases) {
    SCOPED_TRACE(c.file);
    std::string why;
    const auto pcm = read_pcm16_mono(read_bytes(made(c.file)), why);
    ASSERT_TRUE(pcm) << why;
    EXPECT_GE(pcm->seconds(), c.shortest);
    EXPECT_LE(pcm->seconds(), c.longest);

    const std::size_t n = pcm->samples.size();
    const double loudest = peak(pcm->samples, 0, n);
    // As a fraction of full scale, the peak must lie between about 0.25 (-12 dBFS) and 0.71 (-3
    // dBFS).
    EXPECT_LE(dbfs(loudest), -3.0) << "peak above -3 dBFS";
    EXPECT_GE(dbfs(loudest), -12.0) << "too quiet to hear over a game";

    // A click is a jump at an edge: the file must begin and end at rest and
    // reach its level gradually rather than at the first sample.
    EXPECT_LE(std::abs(pcm->samples.front()), 2.0 / 32768.0);
    EXPECT_LE(std::abs(pcm->samples.back()), 2.0 / 32768.0);
    // At 44100 Hz these windows hold 22 and 88 samples. They are cut to the sound's length, so n -
    // two_ms cannot wrap below zero.
    const std::size_t half_ms = at_seconds(*pcm, 0.0005);
    const std::size_t two_ms = at_seconds(*pcm, 0.002);
    EXPECT_LE(peak(pcm->samples, 0, half_ms), 0.5 * loudest) << "starts at full level";
    EXPECT_LE(peak(pcm->samples, n - two_ms, n), 0.1 * loudest) << "stops at full level";
    std::cout << c.file << ": " << pcm->seconds() << " s, peak " << dbfs(loudest) << " dBFS, centroid "
              << spectral_centroid(*pcm, 0, n) << " Hz\n";
  }
}

TEST_F(CueSounds, PitchTellsTheFourApart) {
  for (const CueCase& c : cue_cases) {
    SCOPED_TRACE(c.file);
    std::string why;
    const auto pcm = read_pcm16_mono(read_bytes(made(c.file)), why);
    ASSERT_TRUE(pcm) << why;
    const std::size_t n = pcm->samples.size();
    const double centroid = spectral_centroid(*pcm, 0, n);
    EXPECT_GE(centroid, c.lowest_centroid);
    EXPECT_LE(centroid, c.highest_centroid);
    // A steady sound has no direction to check, so the overall centroid is enough.
    if (c.shape == Shape::Steady) {
      continue;
    }
    // The first and the last third of a figure: a falling one starts higher
    // than it ends, a rising one ends higher, by at least a major third.
    const double opening = spectral_centroid(*pcm, 0, n / 3);
    // Starting at n - n / 3 gives both stretches the same length and leaves out the middle: with
    // 10 samples they are 0 to 2 and 7 to 9.
    const double closing = spectral_centroid(*pcm, n - n / 3, n);
    // Four of twelve equal semitones make a ratio of about 1.26, so a falling figure that opens at
    // 500 Hz must close below about 397 Hz.
    const double major_third = std::pow(2.0, 4.0 / 12.0);
    if (c.shape == Shape::Falling) {
      EXPECT_GT(opening, closing * major_third) << opening << " Hz, then " << closing << " Hz";
    } else {
      EXPECT_GT(closing, opening * major_third) << opening << " Hz, then " << closing << " Hz";
    }
  }
}

}  // namespace
}  // namespace quorveen
