/*
 * Wires the production Environment to the standard library's clocks, a system-seeded random engine
 * and standard error.
 */
#include "game/environment.h"

#include <iostream>
#include <memory>
#include <random>

namespace quorveen {

Environment system_environment() {
  // Shared ownership keeps the engine alive after this function returns, and copies of the
  // Environment draw from one sequence.
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return {
      .uniform_below =
          [engine](std::size_t bound) {
            return std::uniform_int_distribution<std::size_t>{0, bound - 1}(*engine);
          },
      .monotonic_now = [] { return std::chrono::steady_clock::now(); },
      .wall_now = [] { return std::chrono::system_clock::now(); },
      .diagnostics = &std::cerr,
  };
}

}  // namespace quorveen
