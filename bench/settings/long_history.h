/*
 * Derives each score from its index alone, with no clock or random source, so equal counts give
 * equal scores from run to run.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "settings/config_format.h"

namespace quorveen::bench {

// A long-played configuration: `count` scores spread over the four sizes,
// cue files in `sound_dir`.
inline UserConfig long_history(std::int64_t count,
                               const std::filesystem::path& sound_dir = "/home/player/quorveen/sound/") {
  UserConfig config = default_config(sound_dir);
  auto lists = {&config.scores_3x3, &config.scores_4x4, &config.scores_5x5, &config.scores_6x6};
  for (std::int64_t i = 0; i < count; ++i) {
    // An initializer_list has no operator[], hence the iterator; i = 5 picks the 4x4 list.
    auto* list = *(lists.begin() + i % 4);
    // Whole seconds climb from 5 to 64, then drop back to 5 at i = 60, so longer lists are not in
    // duration order; i = 61 gives 6 s and 483,119,573 ns.
    list->push_back(Score{
        .duration = {.secs = static_cast<std::uint64_t>(5 + i % 60),
                     .nanos = static_cast<std::uint32_t>((i * 7'919'993) % 1'000'000'000)},
        .time = WallTime(std::chrono::seconds(1'700'000'000 + i) + std::chrono::nanoseconds(i * 977 % 1'000'000'000)),
    });
  }
  return config;
}

}  // namespace quorveen::bench
