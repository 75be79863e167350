#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What every layer asks of the system: posix.cpp and windows.cpp implement it.
namespace quorveen::platform {

// A path as UTF-8 for a message, never through a narrow code page. What is
// not valid Unicode in the name (bytes on POSIX, a lone surrogate on
// Windows) becomes U+FFFD, so a message always reads.
std::string path_text(const std::filesystem::path& path);

// A path from UTF-8 text; never goes through a narrow code page. The text
// must be valid UTF-8: on Windows anything else throws.
inline std::filesystem::path path_from_utf8(std::string_view text) { return std::u8string(text.begin(), text.end()); }

// A path's text as UTF-8, or nothing when the name is not valid Unicode: the
// text always reads back as the very same path.
inline std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  std::string text = path_text(path);
  if (path_from_utf8(text).native() != path.native()) {
    return std::nullopt;
  }
  return text;
}

// The calendar time of `time` in the local time zone, or nothing when the
// system cannot tell it.
std::optional<std::tm> local_time(std::chrono::system_clock::time_point time);

}  // namespace quorveen::platform
