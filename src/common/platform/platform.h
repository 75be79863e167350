#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

// What every layer asks of the system: posix.cpp and windows.cpp implement it.
namespace quorveen::platform {

// A path as UTF-8 for a message, never through a narrow code page. What is
// not valid Unicode in the name (bytes on POSIX, a lone surrogate on
// Windows) becomes U+FFFD, so a message always reads.
std::string path_text(const std::filesystem::path& path);

// The calendar time of `time` in the local time zone, or nothing when the
// system cannot tell it.
std::optional<std::tm> local_time(std::chrono::system_clock::time_point time);

}  // namespace quorveen::platform
