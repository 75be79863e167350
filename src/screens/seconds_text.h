#pragma once

#include <string>

#include "game/score.h"

namespace quorveen {

// A duration as the screens show it: seconds with exactly two decimals, rounded
// to nearest from the double of secs + nanos/1e9 ("9.50", "0.00", "12.35").
std::string seconds_text(Duration duration);

}  // namespace quorveen
