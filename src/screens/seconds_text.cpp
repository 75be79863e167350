#include "screens/seconds_text.h"

#include <array>
#include <charconv>

namespace quorveen {

std::string seconds_text(Duration duration) {
  // The largest second count has 20 digits; with the point and two decimals it always fits.
  std::array<char, 32> buffer{};
  const std::to_chars_result written =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), as_seconds(duration), std::chars_format::fixed, 2);
  return {buffer.data(), written.ptr};
}

}  // namespace quorveen
