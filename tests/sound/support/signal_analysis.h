#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace quorveen::test {

// Interleaved float frames with their shape.
struct Signal {
  int sample_rate = 0;
  int channels = 0;
  std::vector<float> samples;

  std::size_t frames() const { return channels == 0 ? 0 : samples.size() / static_cast<std::size_t>(channels); }
  double seconds() const { return sample_rate == 0 ? 0.0 : static_cast<double>(frames()) / sample_rate; }
};

// Reads a recorded WAV (16-bit integer or 32-bit float, plain or extensible).
std::optional<Signal> read_wav(const std::filesystem::path& file);

// A stretch of frames [begin, end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  double seconds(int sample_rate) const { return static_cast<double>(end - begin) / sample_rate; }
};

// From the first to the last 5 ms window whose RMS (over all channels) exceeds `threshold`.
std::optional<Span> audible_span(const Signal& signal, double threshold = 0.01);

double rms(const Signal& signal, int channel, Span span);

// Amplitude of the sine at `frequency` in one channel, by projecting onto sine and cosine.
double tone_amplitude(const Signal& signal, int channel, double frequency, Span span);

// Share of the channel's power that is the sine at `frequency`: 1 for a clean tone.
double tone_purity(const Signal& signal, int channel, double frequency, Span span);

// From the first to the last 20 ms window in which the sine at `frequency` has at
// least `amplitude` in the channel.
std::optional<Span> tone_span(const Signal& signal, int channel, double frequency, double amplitude);

// The RMS of the quietest window of `window_seconds` inside `span`, in one
// channel: a steady tone keeps its own RMS in every window, and a dropout of
// the window's length or more shows as (near) silence.
double quietest_window_rms(const Signal& signal, int channel, Span span, double window_seconds);

// The middle of a span, without its first and last `fraction`.
Span inner(Span span, double fraction);

}  // namespace quorveen::test
