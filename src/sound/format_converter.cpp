#include "sound/format_converter.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>

namespace quorveen {

// The fuzzer learns which files take which branches from the rest of the
// code; the comparisons of the filter's loops, building its weights and
// applying them, teach it nothing, and tracing each one would cost many times
// the loop itself. Memory checks stay on.
#if defined(__clang__)
#define QUORVEEN_UNTRACED_LOOP __attribute__((no_sanitize("coverage")))
#else
#define QUORVEEN_UNTRACED_LOOP
#endif

namespace {

// The filter reaches this many zero crossings of its sinc to either side, and
// its table holds this many steps between two crossings.
constexpr int zero_crossings = 16;
constexpr int table_steps = 512;
// Keeps the pass band a little below the lower Nyquist frequency, so the filter's
// transition does not fold back into what is heard.
constexpr double pass_band = 0.97;
// Places between two input frames that have weights of their own; an output
// frame between two of them takes a blend of both rows. Weighing each output
// frame from rows made once, rather than from the sinc at every tap, is what
// keeps odd rates, and the fuzzer that tries them, fast.
constexpr int phase_steps = 256;

std::uint64_t frames_at(std::uint64_t frames, int from_rate, int to_rate) {
  return (frames * static_cast<std::uint64_t>(to_rate) + static_cast<std::uint64_t>(from_rate) / 2) /
         static_cast<std::uint64_t>(from_rate);
}

// A Blackman-windowed sinc, sampled finely enough to read between steps; the
// same for every converter, so it is made once.
const std::vector<float>& kernel_table() {
  static const std::vector<float> table = [] {
    std::vector<float> t(static_cast<std::size_t>(zero_crossings * table_steps + 2));
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double x = static_cast<double>(i) / table_steps;
      if (x >= zero_crossings) break;
      const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      const double u = x / zero_crossings;
      const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * u) + 0.08 * std::cos(2.0 * std::numbers::pi * u);
      t[i] = static_cast<float>(sinc * window);
    }
    return t;
  }();
  return table;
}

// The windowed sinc at `distance` input frames, stretched by `cutoff`.
QUORVEEN_UNTRACED_LOOP float kernel(double distance, double cutoff) {
  const auto& table = kernel_table();
  const double at = std::abs(distance) * cutoff * table_steps;
  const auto step = static_cast<std::size_t>(at);
  if (step + 1 >= table.size()) return 0.0F;
  const auto fraction = static_cast<float>(at - static_cast<double>(step));
  const float* near = table.data() + step;
  return near[0] + (near[1] - near[0]) * fraction;
}

}  // namespace

std::expected<FormatConverter, Error> FormatConverter::create(AudioFormat from, AudioFormat to) {
  if (from.sample_rate <= 0 || from.channels <= 0 || to.sample_rate <= 0 || to.channels <= 0) {
    return std::unexpected(Error{"invalid sound format"});
  }
  // A header may announce any rate. Far outside what sound is recorded at, a
  // resampler makes minutes of output from a few samples, or a filter wider
  // than the sound.
  for (const int rate : {from.sample_rate, to.sample_rate}) {
    if (rate < lowest_sample_rate || rate > highest_sample_rate) {
      return std::unexpected(Error{"sample rate out of range: " + std::to_string(rate) + " Hz"});
    }
  }
  return FormatConverter(from, to);
}

QUORVEEN_UNTRACED_LOOP FormatConverter::FormatConverter(AudioFormat from, AudioFormat to) : from_(from), to_(to) {
  if (from_.sample_rate == to_.sample_rate) return;
  const double cutoff = pass_band * std::min(1.0, static_cast<double>(to_.sample_rate) / from_.sample_rate);
  half_width_ = static_cast<std::int64_t>(std::ceil(zero_crossings / cutoff));
  const auto taps = static_cast<std::size_t>(2 * half_width_);
  phases_.resize((phase_steps + 1) * taps);
  for (std::size_t p = 0; p <= phase_steps; ++p) {
    float* row = phases_.data() + p * taps;
    const double place = static_cast<double>(p) / phase_steps;
    float sum = 0.0F;
    for (std::size_t j = 0; j < taps; ++j) {
      // Tap j is input frame centre - half_width_ + 1 + j; the output frame lies `place` past centre.
      row[j] = kernel(static_cast<double>(static_cast<std::int64_t>(j) - half_width_ + 1) - place, cutoff);
      sum += row[j];
    }
    // Weights that sum to one at every place keep the level exact; taps that
    // fall before or after the sound count as silence, not as missing.
    for (std::size_t j = 0; j < taps; ++j) row[j] /= sum;
  }
}

void FormatConverter::map_channels(std::span<const float> frames) {
  const auto in = static_cast<std::size_t>(from_.channels);
  const auto out = static_cast<std::size_t>(to_.channels);
  const auto count = frames.size() / in;
  const auto start = pending_.size();
  pending_.resize(start + count * out);
  float* target = pending_.data() + start;
  for (std::size_t f = 0; f < count; ++f, target += out) {
    const float* source = frames.data() + f * in;
    if (in == out) {
      std::copy_n(source, out, target);
    } else if (in == 1) {
      std::fill_n(target, out, source[0]);
    } else if (in < out) {
      std::copy_n(source, in, target);
      std::fill_n(target + in, out - in, 0.0F);
    } else {
      // Channel c takes the mean of every input channel that falls on it.
      for (std::size_t c = 0; c < out; ++c) {
        float sum = 0.0F;
        std::size_t taken = 0;
        for (std::size_t from = c; from < in; from += out, ++taken) sum += source[from];
        target[c] = sum / static_cast<float>(taken);
      }
    }
  }
  frames_in_ += count;
}

QUORVEEN_UNTRACED_LOOP void FormatConverter::resample(bool input_ended) {
  const auto channels = static_cast<std::size_t>(to_.channels);
  const auto from_rate = static_cast<std::uint64_t>(from_.sample_rate);
  const auto to_rate = static_cast<std::uint64_t>(to_.sample_rate);
  const auto last = frames_at(frames_in_, from_.sample_rate, to_.sample_rate);
  const auto taps = 2 * half_width_;
  const auto frames_in = static_cast<std::int64_t>(frames_in_);
  // Every frame that may come, silent until its taps are added in.
  output_.assign(static_cast<std::size_t>(last - std::min(last, frames_out_)) * channels, 0.0F);
  float* mixed = output_.data();
  for (; frames_out_ < last; ++frames_out_, mixed += channels) {
    // Where this output frame falls in the input, exactly: a whole frame and a fraction.
    const std::uint64_t scaled = frames_out_ * from_rate;
    const auto centre = static_cast<std::int64_t>(scaled / to_rate);
    if (!input_ended && centre + half_width_ >= frames_in) break;
    const double at = static_cast<double>(scaled % to_rate) / static_cast<double>(to_rate) * phase_steps;
    const auto phase = std::min(static_cast<std::size_t>(at), static_cast<std::size_t>(phase_steps - 1));
    const auto blend = static_cast<float>(at - static_cast<double>(phase));
    const float* before = phases_.data() + phase * static_cast<std::size_t>(taps);
    const float* after = before + taps;

    // Only taps on the sound itself; the silence around it adds nothing.
    const std::int64_t first = centre - half_width_ + 1;
    const std::int64_t begin = std::max<std::int64_t>(0, -first);
    const std::int64_t end = std::min<std::int64_t>(taps, frames_in - first);
    if (begin < end) {
      const float* frame = pending_.data() + (static_cast<std::uint64_t>(first + begin) - pending_start_) * channels;
      for (std::int64_t j = begin; j < end; ++j, frame += channels) {
        const float weight = before[j] + (after[j] - before[j]) * blend;
        for (std::size_t c = 0; c < channels; ++c) mixed[c] += weight * frame[c];
      }
    }
  }
  output_.resize(static_cast<std::size_t>(mixed - output_.data()));
  // Input no later output frame reaches is let go.
  const auto next_first = static_cast<std::int64_t>(frames_out_ * from_rate / to_rate) - half_width_ + 1;
  if (next_first > static_cast<std::int64_t>(pending_start_)) {
    const auto drop = std::min(static_cast<std::uint64_t>(next_first) - pending_start_, pending_.size() / channels);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(drop * channels));
    pending_start_ += drop;
  }
}

std::span<const float> FormatConverter::convert(std::span<const float> frames) {
  const auto whole =
      frames.first(frames.size() / static_cast<std::size_t>(from_.channels) * static_cast<std::size_t>(from_.channels));
  if (from_ == to_) return whole;
  map_channels(whole);
  if (from_.sample_rate == to_.sample_rate) {
    output_.swap(pending_);
    pending_.clear();
    return std::span<const float>(output_);
  }
  resample(false);
  return std::span<const float>(output_);
}

std::span<const float> FormatConverter::flush() {
  if (from_.sample_rate == to_.sample_rate) return std::span<const float>{};
  resample(true);
  return std::span<const float>(output_);
}

}  // namespace quorveen
