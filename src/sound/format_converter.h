#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "common/error.h"
#include "sound/audio_format.h"

namespace quorveen {

// Brings interleaved float frames to the device's rate and channel count at the
// file's own level: mono is copied to every channel, more channels than the
// device has fold into it as means (stereo to mono: the mean of both), fewer
// fill its first channels and leave the others silent. The
// rate changes through a windowed-sinc filter; our own, so that WAV cues play
// without FFmpeg, and because SDL's converter clicks where the pieces of a
// streamed sound meet.
class FormatConverter {
 public:
  // Rates outside these, in either format, are refused.
  static constexpr int lowest_sample_rate = 1000;
  static constexpr int highest_sample_rate = 768000;

  static std::expected<FormatConverter, Error> create(AudioFormat from, AudioFormat to);

  // The converted frames, valid until the next call.
  std::span<const float> convert(std::span<const float> frames);
  // What the filter still holds once the input has ended.
  std::span<const float> flush();

 private:
  FormatConverter(AudioFormat from, AudioFormat to);
  void map_channels(std::span<const float> frames);
  // Output frames up to the whole output's length, as far as the input reaches,
  // or (at the end) with silence after it.
  void resample(bool input_ended);

  AudioFormat from_;
  AudioFormat to_;
  std::int64_t half_width_ = 0;  // input frames on either side of an output frame
  // The filter's weights for the 2 * half_width_ input frames around an
  // output frame, one row for each of phase_steps + 1 evenly spaced places
  // between two input frames, each row summing to one.
  std::vector<float> phases_;
  std::vector<float> pending_;  // input in the output's channels, from frame pending_start_
  std::uint64_t pending_start_ = 0;
  std::uint64_t frames_in_ = 0;
  std::uint64_t frames_out_ = 0;
  std::vector<float> output_;
};

}  // namespace quorveen
