#include "screens/seconds_text.h"

#include <array>
#include <charconv>

namespace quorveen {

std::string seconds_text(Duration duration) {
  // Room for the 20 digits of the largest u64 second count, the point and two decimals.
  std::array<char, 32> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), as_seconds(duration), std::chars_format::fixed, 2);
  if (error != std::errc{}) {
    return "?";
  }
  return {buffer.data(), end};
}

}  // namespace quorveen
