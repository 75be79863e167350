/*
 * Moves a file out of the way by trying time-stamped names in turn, and returns the path that
 * worked. The stamp is formatted once, so all attempts share it and differ only in their number.
 */
#include "settings/config_aside.h"

#include <ctime>
#include <string>

#include "common/platform/platform.h"
#include "settings/platform/platform.h"

namespace quorveen {

namespace {

std::string local_stamp(WallTime now) {
  const std::tm local = platform::local_time(now).value_or(std::tm{});
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return {text, length};
}

}  // namespace

std::expected<std::filesystem::path, Error> keep_aside(const std::filesystem::path& file, WallTime now) {
  const std::string stamp = ".broken-" + local_stamp(now);
  for (int n = 1; n <= 1000; ++n) {
    const std::string suffix = n == 1 ? stamp : stamp + "-" + std::to_string(n);
    // Added to the native name, which need not be valid Unicode.
    auto target = file;
    target += std::u8string(suffix.begin(), suffix.end());
    // A taken name comes back as false and leads to the next number, while a real error ends the
    // search at once.
    const auto moved = platform::move_if_free(file, target);
    if (!moved) {
      return std::unexpected(moved.error());
    }
    if (*moved) {
      return target;
    }
  }
  return std::unexpected(Error{"every name for the copy is taken"});
}

}  // namespace quorveen
