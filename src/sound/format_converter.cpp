#include "sound/format_converter.h"

#include <array>
#include <initializer_list>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

namespace quorveen {
namespace {

std::string av_error_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return text.data();
}

// Matrices for the everyday cases, keeping volume 1: mono is copied to both
// sides, stereo folds to mono as the mean. Other layouts use swresample's mix.
std::vector<double> level_keeping_matrix(int in_channels, int out_channels) {
  if (in_channels == 1 && out_channels == 2) return {1.0, 1.0};
  if (in_channels == 2 && out_channels == 1) return {0.5, 0.5};
  return {};
}

}  // namespace

void FormatConverter::SwrDeleter::operator()(SwrContext* context) const { swr_free(&context); }

std::expected<FormatConverter, Error> FormatConverter::create(AudioFormat from, AudioFormat to) {
  if (from.sample_rate <= 0 || from.channels <= 0 || to.sample_rate <= 0 || to.channels <= 0) {
    return std::unexpected(Error{"invalid sound format"});
  }
  // A header may announce any rate. Far outside what sound is recorded at,
  // swresample spends seconds and gigabytes building its filter (a rate
  // prime to the device's) or makes minutes of output from a few samples.
  for (const int rate : {from.sample_rate, to.sample_rate}) {
    if (rate < lowest_sample_rate || rate > highest_sample_rate) {
      return std::unexpected(Error{"sample rate out of range: " + std::to_string(rate) + " Hz"});
    }
  }
  if (from == to) return FormatConverter(from, to, nullptr);

  AVChannelLayout in_layout{};
  AVChannelLayout out_layout{};
  av_channel_layout_default(&in_layout, from.channels);
  av_channel_layout_default(&out_layout, to.channels);
  SwrContext* raw = nullptr;
  const int allocated = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_FLT, to.sample_rate, &in_layout,
                                            AV_SAMPLE_FMT_FLT, from.sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  std::unique_ptr<SwrContext, SwrDeleter> context(raw);
  if (allocated < 0) return std::unexpected(Error{"cannot set up conversion: " + av_error_text(allocated)});

  if (const auto matrix = level_keeping_matrix(from.channels, to.channels); !matrix.empty()) {
    if (const int set = swr_set_matrix(context.get(), matrix.data(), from.channels); set < 0) {
      return std::unexpected(Error{"cannot set the channel matrix: " + av_error_text(set)});
    }
  }
  if (const int initialised = swr_init(context.get()); initialised < 0) {
    return std::unexpected(Error{"cannot set up conversion: " + av_error_text(initialised)});
  }
  return FormatConverter(from, to, std::move(context));
}

FormatConverter::FormatConverter(AudioFormat from, AudioFormat to, std::unique_ptr<SwrContext, SwrDeleter> context)
    : from_(from), to_(to), context_(std::move(context)) {}

FormatConverter::FormatConverter(FormatConverter&&) noexcept = default;
FormatConverter& FormatConverter::operator=(FormatConverter&&) noexcept = default;
FormatConverter::~FormatConverter() = default;

std::expected<std::span<const float>, Error> FormatConverter::convert(std::span<const float> frames) {
  const auto count = static_cast<int>(frames.size() / static_cast<std::size_t>(from_.channels));
  if (!context_) return frames.first(static_cast<std::size_t>(count) * static_cast<std::size_t>(from_.channels));
  return run(frames.data(), count);
}

std::expected<std::span<const float>, Error> FormatConverter::flush() {
  if (!context_) return std::span<const float>{};
  return run(nullptr, 0);
}

std::expected<std::span<const float>, Error> FormatConverter::run(const float* input, int frames) {
  const int capacity = swr_get_out_samples(context_.get(), frames);
  if (capacity < 0) return std::unexpected(Error{av_error_text(capacity)});
  output_.resize(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(to_.channels));
  auto* out = reinterpret_cast<std::uint8_t*>(output_.data());
  const auto* in = reinterpret_cast<const std::uint8_t*>(input);
  const int converted = swr_convert(context_.get(), &out, capacity, input != nullptr ? &in : nullptr, frames);
  if (converted < 0) return std::unexpected(Error{"conversion failed: " + av_error_text(converted)});
  return std::span<const float>(output_).first(static_cast<std::size_t>(converted) *
                                               static_cast<std::size_t>(to_.channels));
}

}  // namespace quorveen
