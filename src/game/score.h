#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace quorveen {

// Seconds and nanoseconds kept apart, exactly as they are stored on disk, so
// that no conversion ever rounds a player's time.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

// Seconds as a double, the form every screen shows with two decimals.
constexpr double as_seconds(Duration d) { return static_cast<double>(d.secs) + static_cast<double>(d.nanos) / 1e9; }

// Zero when the interval is negative (a monotonic clock that went backwards).
Duration duration_from(std::chrono::nanoseconds interval);

using WallTime = std::chrono::system_clock::time_point;

struct Score {
  Duration duration;
  WallTime time;

  friend bool operator==(const Score&, const Score&) = default;
};

}  // namespace quorveen
