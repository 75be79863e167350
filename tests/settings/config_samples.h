/*
 * Builds one known configuration twice, as a record and as the exact text a save must give for it,
 * so that tests can compare in either direction. Small builders turn plain seconds and nanoseconds
 * into the time and score types. Change the record and the text together, since tests compare them
 * byte for byte.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "game/user_config.h"

namespace quorveen::testing {

// Adds both parts first, then cuts the sum towards zero to WallTime's own tick. Negative parts are
// allowed: 0 and -1 mean one nanosecond before the epoch, if the tick is that fine.
inline WallTime wall_time(std::int64_t secs, std::int64_t nanos) {
  return WallTime(
      std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

// The duration's nanoseconds go in as given, with no carry into the seconds, so a test can pass
// 2'500'000'000 on purpose.
inline Score score(std::uint64_t secs, std::uint32_t nanos, std::int64_t time_secs, std::int64_t time_nanos) {
  return Score{.duration = {.secs = secs, .nanos = nanos}, .time = wall_time(time_secs, time_nanos)};
}

// Written with the working directory C:\Games\Grid: a 4×4 grid, the light
// theme and two 4×4 scores of 9.871 s and 12.005 s.
inline UserConfig windows_example_config() {
  UserConfig config;
  config.right_sound_file = std::filesystem::path(u8"C:\\Games\\Grid\\sound\\right_sound.wav");
  config.wrong_sound_file = std::filesystem::path(u8"C:\\Games\\Grid\\sound\\wrong_sound.wav");
  config.failed_sound_file = std::filesystem::path(u8"C:\\Games\\Grid\\sound\\failed_sound.wav");
  config.success_sound_file = std::filesystem::path(u8"C:\\Games\\Grid\\sound\\success_sound.wav");
  config.grid_size = GridSize::Size4x4;
  config.theme = ThemeChoice::Light;
  config.scores_4x4 = {score(9, 871'000'000, 1'765'432'100, 123'456'789),
                       score(12, 5'000'000, 1'765'432'345, 987'654'321)};
  return config;
}

inline const std::string windows_example_text =
    "right_sound_file = 'C:\\Games\\Grid\\sound\\right_sound.wav'\n"
    "wrong_sound_file = 'C:\\Games\\Grid\\sound\\wrong_sound.wav'\n"
    "failed_sound_file = 'C:\\Games\\Grid\\sound\\failed_sound.wav'\n"
    "success_sound_file = 'C:\\Games\\Grid\\sound\\success_sound.wav'\n"
    "grid_size = \"Size4x4\"\n"
    "theme = \"Light\"\n"
    "scores_3x3 = []\n"
    "scores_5x5 = []\n"
    "scores_6x6 = []\n"
    "\n"
    "[[scores_4x4]]\n"
    "\n"
    "[scores_4x4.duration]\n"
    "secs = 9\n"
    "nanos = 871000000\n"
    "\n"
    "[scores_4x4.time]\n"
    "secs_since_epoch = 1765432100\n"
    "nanos_since_epoch = 123456789\n"
    "\n"
    "[[scores_4x4]]\n"
    "\n"
    "[scores_4x4.duration]\n"
    "secs = 12\n"
    "nanos = 5000000\n"
    "\n"
    "[scores_4x4.time]\n"
    "secs_since_epoch = 1765432345\n"
    "nanos_since_epoch = 987654321\n";

}  // namespace quorveen::testing
