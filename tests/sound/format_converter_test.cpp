/*
 * Pushes a synthetic tone through FormatConverter and measures what comes out, then checks which
 * formats its create function turns down. The level test builds one second of tone in the source
 * format with sine, streams it through convert, and compares length, amplitude and purity with
 * what went in. The refusal tests stop at create, which yields either a converter or an error with
 * a message.
 */
#include "sound/format_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "support/signal_analysis.h"

namespace quorveen {
namespace {

constexpr double frequency = 440.0;
constexpr double amplitude = 0.5;

test::Signal sine(AudioFormat format, double seconds) {
  test::Signal signal{format.sample_rate, format.channels, {}};
  // Counts frames, not samples, and the cast drops any fraction: 1.0 s at 44100 Hz gives 44100
  // frames, which is 88200 samples in stereo.
  const auto frames = static_cast<std::size_t>(seconds * format.sample_rate);
  for (std::size_t i = 0; i < frames; ++i) {
    const double x =
        amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / format.sample_rate);
    // Samples are interleaved, and each channel gets the same value, so one expected amplitude
    // serves however many channels the converter spreads or folds.
    for (int c = 0; c < format.channels; ++c) signal.samples.push_back(static_cast<float>(x));
  }
  return signal;
}

// Feeds the input in uneven pieces, as a decoder would, and collects everything.
test::Signal convert(FormatConverter& converter, const test::Signal& input, AudioFormat to) {
  test::Signal output{to.sample_rate, to.channels, {}};
  const auto stride = static_cast<std::size_t>(input.channels);
  std::size_t at = 0;
  // Pieces alternate between 1000 and 1152 frames, and the last is cut to what is left: 8000
  // frames go in as seven pieces totalling 7456, then 544.
  for (std::size_t piece = 1000; at < input.frames(); piece = piece == 1000 ? 1152 : 1000) {
    const auto count = std::min(piece, input.frames() - at);
    // Positions count frames but the span counts samples, hence the stride: frame 1000 of a
    // six-channel signal starts at sample 6000.
    const auto converted = converter.convert(std::span(input.samples).subspan(at * stride, count * stride));
    output.samples.insert(output.samples.end(), converted.begin(), converted.end());
    at += count;
  }
  // Must come after the last piece, since a resampler can hold back samples until it knows the
  // input has ended.
  const auto rest = converter.flush();
  output.samples.insert(output.samples.end(), rest.begin(), rest.end());
  return output;
}

struct Case {
  AudioFormat from;
  AudioFormat to;
};

class FormatConverterLevels : public testing::TestWithParam<Case> {};

// Volume 1 in every channel, whatever the spread; the length follows the rate.
TEST_P(FormatConverterLevels, KeepsTheFilesLevelAndLength) {
  const auto [from, to] = GetParam();
  auto converter = FormatConverter::create(from, to);
  // Stops here on failure, because dereferencing the converter below needs a value.
  ASSERT_TRUE(converter.has_value()) << converter.error().message;
  const auto input = sine(from, 1.0);
  const auto output = convert(*converter, input, to);

  // At 48000 Hz the tolerance is 96 frames.
  EXPECT_NEAR(output.seconds(), 1.0, 0.002);
  const auto middle = test::inner({0, output.frames()}, 0.1);
  for (int channel = 0; channel < to.channels; ++channel) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    EXPECT_NEAR(test::tone_amplitude(output, channel, frequency, middle), amplitude, 0.005);
    EXPECT_GT(test::tone_purity(output, channel, frequency, middle), 0.999);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatConverterLevels,
                         testing::Values(Case{{44100, 1}, {44100, 2}}, Case{{44100, 1}, {48000, 2}},
                                         Case{{22050, 2}, {48000, 2}}, Case{{48000, 2}, {44100, 1}},
                                         Case{{96000, 1}, {48000, 1}}, Case{{48000, 2}, {48000, 2}},
                                         Case{{48000, 6}, {44100, 2}}, Case{{8000, 1}, {48000, 2}}));

TEST(FormatConverter, RefusesMeaninglessFormats) {
  EXPECT_FALSE(FormatConverter::create({0, 1}, {48000, 2}).has_value());
  EXPECT_FALSE(FormatConverter::create({48000, 2}, {48000, 0}).has_value());
}

// A rate prime to the device's once took swresample seconds and gigabytes to
// set up, on the cue's thread, for a file of a few bytes.
TEST(FormatConverter, AcceptsOnlyRatesSoundIsRecordedAt) {
  struct Case {
    AudioFormat from;
    AudioFormat to;
    std::string refusal;  // empty: accepted
  };
  // The limits are inclusive: 1000 and 768000 pass, 999 and 768001 do not. The last row puts the
  // bad rate on the output side.
  const Case cases[] = {
      {{1000, 1}, {48000, 2}, ""},
      {{768000, 2}, {48000, 2}, ""},
      {{8000, 1}, {768000, 1}, ""},
      {{999, 1}, {48000, 2}, "sample rate out of range: 999 Hz"},
      {{768001, 2}, {48000, 2}, "sample rate out of range: 768001 Hz"},
      {{538997873, 1}, {48000, 2}, "sample rate out of range: 538997873 Hz"},
      {{44100, 2}, {1, 2}, "sample rate out of range: 1 Hz"},
  };
  for (const Case& c : cases) {
    const auto converter = FormatConverter::create(c.from, c.to);
    SCOPED_TRACE(std::to_string(c.from.sample_rate) + " Hz to " + std::to_string(c.to.sample_rate) + " Hz");
    if (c.refusal.empty()) {
      EXPECT_TRUE(converter.has_value()) << converter.error().message;
    } else {
      // An assertion rather than an expectation, as the error may be read only when there is no
      // converter.
      ASSERT_FALSE(converter.has_value());
      EXPECT_EQ(converter.error().message, c.refusal);
    }
  }
}

}  // namespace
}  // namespace quorveen
