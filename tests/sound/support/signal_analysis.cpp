/*
 * Loads a recorded WAV into memory and measures it. read_wav turns the file into a Signal of
 * interleaved floats, audible_span and tone_span find where the sound lies, inner trims the edges
 * of such a stretch, and the other functions measure one channel within a Span. The measuring
 * functions index the samples unchecked, so the channel must be below the signal's channel count
 * and the span must end within frames().
 */
#include "signal_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

namespace quorveen::test {
namespace {

// Starts from the last byte so that the first ends up lowest: 0x22, 0x56 gives 0x5622, which is
// 22050. At most four bytes fit the result.
std::uint32_t le(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

std::optional<Signal> read_wav(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  Signal signal;
  std::uint32_t tag = 0;
  int bits = 0;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const auto size = static_cast<std::size_t>(le(&bytes[at + 4], 4));
    const auto* body = &bytes[at + 8];
    // The stated size may reach past the end of a cut file, so reads are bounded by what is really
    // there.
    const auto available = std::min(size, bytes.size() - at - 8);
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && available >= 16) {
      tag = le(body, 2);
      signal.channels = static_cast<int>(le(body + 2, 2));
      signal.sample_rate = static_cast<int>(le(body + 4, 4));
      bits = static_cast<int>(le(body + 14, 2));
      // An extensible header keeps the real format tag in the first two bytes of its sub-format,
      // at offset 24.
      if (tag == 0xFFFE && available >= 26) tag = le(body + 24, 2);
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      if (signal.channels == 0) return std::nullopt;
      // A recorder stopped by a signal may leave the size unset: take what is there.
      const auto length = size == 0 || size == 0xFFFFFFFF ? bytes.size() - at - 8 : available;
      if (tag == 3 && bits == 32) {
        signal.samples.resize(length / 4);
        std::memcpy(signal.samples.data(), body, signal.samples.size() * 4);
      } else if (tag == 1 && bits == 16) {
        signal.samples.resize(length / 2);
        for (std::size_t i = 0; i < signal.samples.size(); ++i) {
          // The cast to a signed type restores the sign before scaling: 0x8000 becomes -32768 and
          // then -1.0.
          signal.samples[i] = static_cast<float>(static_cast<std::int16_t>(le(body + 2 * i, 2))) / 32768.0F;
        }
      } else {
        return std::nullopt;
      }
      // Drops an incomplete last frame: five stereo samples make two frames, so four samples stay.
      signal.samples.resize(signal.frames() * static_cast<std::size_t>(signal.channels));
      return signal;
    }
    // Chunks start on even offsets, so a size of 3 moves on by 8 + 3 + 1 = 12 bytes.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// Quiet windows between two loud ones stay inside the span, since after the first hit only the end
// moves. At 48000 Hz a window is 240 frames; a shorter tail is not examined.
std::optional<Span> audible_span(const Signal& signal, double threshold) {
  const auto window = static_cast<std::size_t>(signal.sample_rate / 200);
  if (window == 0) return std::nullopt;
  std::optional<Span> found;
  for (std::size_t start = 0; start + window <= signal.frames(); start += window) {
    double sum = 0.0;
    for (std::size_t i = start * static_cast<std::size_t>(signal.channels);
         i < (start + window) * static_cast<std::size_t>(signal.channels); ++i) {
      sum += static_cast<double>(signal.samples[i]) * signal.samples[i];
    }
    if (std::sqrt(sum / static_cast<double>(window * static_cast<std::size_t>(signal.channels))) > threshold) {
      if (!found) found = Span{start, start + window};
      found->end = start + window;
    }
  }
  return found;
}

double quietest_window_rms(const Signal& signal, int channel, Span span, double window_seconds) {
  const auto window = static_cast<std::size_t>(window_seconds * signal.sample_rate);
  // The whole span's RMS is the starting value, so it is also the answer when no window fits into
  // the span.
  double quietest = rms(signal, channel, span);
  if (window == 0) return quietest;
  // Half-window steps, so a short gap cannot straddle two windows unseen.
  for (std::size_t start = span.begin; start + window <= span.end; start += std::max<std::size_t>(window / 2, 1)) {
    quietest = std::min(quietest, rms(signal, channel, Span{start, start + window}));
  }
  return quietest;
}

double rms(const Signal& signal, int channel, Span span) {
  double sum = 0.0;
  const auto stride = static_cast<std::size_t>(signal.channels);
  for (std::size_t i = span.begin; i < span.end; ++i) {
    const double x = signal.samples[i * stride + static_cast<std::size_t>(channel)];
    sum += x * x;
  }
  return span.end > span.begin ? std::sqrt(sum / static_cast<double>(span.end - span.begin)) : 0.0;
}

// Over whole periods a sine of amplitude A projects to A * n / 2 whatever its phase, hence the
// factor 2 / n. Over a broken period the result is approximate.
double tone_amplitude(const Signal& signal, int channel, double frequency, Span span) {
  double in_phase = 0.0;
  double quadrature = 0.0;
  const auto stride = static_cast<std::size_t>(signal.channels);
  const double step = 2.0 * std::numbers::pi * frequency / signal.sample_rate;
  for (std::size_t i = span.begin; i < span.end; ++i) {
    const double x = signal.samples[i * stride + static_cast<std::size_t>(channel)];
    const double phase = step * static_cast<double>(i - span.begin);
    in_phase += x * std::cos(phase);
    quadrature += x * std::sin(phase);
  }
  const auto n = static_cast<double>(span.end - span.begin);
  return n > 0 ? 2.0 * std::hypot(in_phase, quadrature) / n : 0.0;
}

double tone_purity(const Signal& signal, int channel, double frequency, Span span) {
  const double total = rms(signal, channel, span);
  if (total == 0.0) return 0.0;
  const double amplitude = tone_amplitude(signal, channel, frequency, span);
  // A sine of amplitude A has power A * A / 2, so a lone tone of 0.5 gives 0.125 / 0.125 = 1.
  return (amplitude * amplitude / 2.0) / (total * total);
}

std::optional<Span> tone_span(const Signal& signal, int channel, double frequency, double amplitude) {
  const auto window = static_cast<std::size_t>(signal.sample_rate / 50);
  if (window == 0) return std::nullopt;
  std::optional<Span> found;
  for (std::size_t start = 0; start + window <= signal.frames(); start += window) {
    if (tone_amplitude(signal, channel, frequency, {start, start + window}) >= amplitude) {
      if (!found) found = Span{start, start + window};
      found->end = start + window;
    }
  }
  return found;
}

// A fraction of 0.1 turns [100, 300) into [120, 280). Above one half the end would fall before the
// beginning.
Span inner(Span span, double fraction) {
  const auto cut = static_cast<std::size_t>(static_cast<double>(span.end - span.begin) * fraction);
  return {span.begin + cut, span.end - cut};
}

}  // namespace quorveen::test
