/*
 * Supplies an Environment whose random numbers, clocks and diagnostics a test can steer and read.
 * The closures made by environment() share the struct's own objects, so advance() also moves the
 * time seen by an Environment handed out earlier.
 */
#pragma once

#include <memory>
#include <random>
#include <sstream>

#include "game/environment.h"

namespace quorveen::testing {

// A deterministic world: a seeded generator and clocks that only move when told.
struct FakeWorld {
  std::shared_ptr<std::mt19937> engine = std::make_shared<std::mt19937>(12345);
  std::shared_ptr<MonotonicInstant> mono = std::make_shared<MonotonicInstant>(std::chrono::hours(1));
  std::shared_ptr<WallTime> wall = std::make_shared<WallTime>(std::chrono::sys_days{std::chrono::year{2026} / 12 / 16});
  std::shared_ptr<std::ostringstream> diagnostics = std::make_shared<std::ostringstream>();

  // The closures share ownership of the engine and clocks, but diagnostics goes out as a raw
  // pointer, so the stream has to outlive the Environment.
  Environment environment() const {
    return {
        .uniform_below =
            [e = engine](std::size_t bound) {
              // The distribution includes both ends, so a bound of 9 gives 0 to 8. The bound must
              // be at least 1, as 0 - 1 would wrap to the largest size_t.
              return std::uniform_int_distribution<std::size_t>{0, bound - 1}(*e);
            },
        .monotonic_now = [m = mono] { return *m; },
        .wall_now = [w = wall] { return *w; },
        .diagnostics = diagnostics.get(),
    };
  }

  // Moves both clocks by the same step. A negative step is allowed and turns them back.
  void advance(std::chrono::nanoseconds by) {
    *mono += by;
    *wall += std::chrono::duration_cast<WallTime::duration>(by);
  }
};

}  // namespace quorveen::testing
