/*
 * Splits a nanosecond interval into whole seconds and the remainder: 1'500'000'000 becomes 1 s and
 * 500'000'000 ns.
 */
#include "game/score.h"

namespace quorveen {

Duration duration_from(std::chrono::nanoseconds interval) {
  if (interval.count() <= 0) {
    return {};
  }
  const auto count = static_cast<std::uint64_t>(interval.count());
  return {.secs = count / 1'000'000'000U, .nanos = static_cast<std::uint32_t>(count % 1'000'000'000U)};
}

}  // namespace quorveen
