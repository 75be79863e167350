/*
 * Makes path bytes readable for messages and converts clock time to local calendar time.
 */
#include <time.h>

#include "common/platform/platform.h"
#include "common/utf8.h"

namespace quorveen::platform {

std::string path_text(const std::filesystem::path& path) { return readable_utf8(path.native()); }

std::optional<std::tm> local_time(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  // localtime_r fills the caller's struct, so threads share no static buffer.
  if (localtime_r(&seconds, &local) == nullptr) {
    return std::nullopt;
  }
  return local;
}

}  // namespace quorveen::platform
