#pragma once

#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "common/error.h"
#include "sound/audio_format.h"

struct SwrContext;

namespace quorveen {

// Brings interleaved float frames to the device's rate and channel count at the
// file's own level: mono spread to stereo keeps full volume in both channels
// (swresample's default would lower it by 3 dB).
class FormatConverter {
 public:
  // Rates outside these, in either format, are refused.
  static constexpr int lowest_sample_rate = 1000;
  static constexpr int highest_sample_rate = 768000;

  static std::expected<FormatConverter, Error> create(AudioFormat from, AudioFormat to);

  FormatConverter(FormatConverter&&) noexcept;
  FormatConverter& operator=(FormatConverter&&) noexcept;
  ~FormatConverter();

  // The converted frames, valid until the next call.
  std::expected<std::span<const float>, Error> convert(std::span<const float> frames);
  // What the resampler still holds once the input has ended.
  std::expected<std::span<const float>, Error> flush();

 private:
  struct SwrDeleter {
    void operator()(SwrContext* context) const;
  };

  FormatConverter(AudioFormat from, AudioFormat to, std::unique_ptr<SwrContext, SwrDeleter> context);
  std::expected<std::span<const float>, Error> run(const float* input, int frames);

  AudioFormat from_;
  AudioFormat to_;
  std::unique_ptr<SwrContext, SwrDeleter> context_;  // null when nothing needs converting
  std::vector<float> output_;
};

}  // namespace quorveen
