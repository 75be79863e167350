#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "game/user_config.h"

// The record's fields in file order, shared by the writer and the reader so
// that the two can never disagree about a key.
namespace quorveen::config_fields {

inline constexpr std::array<std::string_view, 4> sound_keys{"right_sound_file", "wrong_sound_file", "failed_sound_file",
                                                            "success_sound_file"};
inline constexpr std::array<std::string_view, 4> score_list_keys{"scores_3x3", "scores_4x4", "scores_5x5",
                                                                 "scores_6x6"};

// Every number in the file is a TOML integer, a signed 64-bit one.
inline constexpr std::uint64_t largest_integer = std::numeric_limits<std::int64_t>::max();

// Works for UserConfig and const UserConfig alike.
template <typename Config>
auto sound_files(Config& config) {
  return std::array{&config.right_sound_file, &config.wrong_sound_file, &config.failed_sound_file,
                    &config.success_sound_file};
}

template <typename Config>
auto score_lists(Config& config) {
  return std::array{&config.scores_3x3, &config.scores_4x4, &config.scores_5x5, &config.scores_6x6};
}

}  // namespace quorveen::config_fields
