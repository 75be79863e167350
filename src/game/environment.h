#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>

#include "game/score.h"

namespace quorveen {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// Everything update needs from the outside world, injectable so that tests are
// deterministic. system_environment() seeds from the system.
struct Environment {
  // A uniformly distributed index in [0, bound); bound is at least 1.
  std::function<std::size_t(std::size_t bound)> uniform_below;
  std::function<MonotonicInstant()> monotonic_now;
  std::function<WallTime()> wall_now;
  // Where update writes its one diagnostic line; standard error in production.
  std::ostream* diagnostics = nullptr;
};

Environment system_environment();

}  // namespace quorveen
