#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

// What the Windows sides of the layers share. Windows only.
namespace quorveen::windows {

// A path that the wide file calls take at any length, not only within
// MAX_PATH: the full path behind \\?\ (\\?\UNC\ for a share). Windows drops
// the old limit for a plain path only when both the manifest and a system
// setting allow it, and wine keeps it; the prefix works everywhere. The full
// path is made first, since behind the prefix "/", "." and ".." are not
// read. A path in the device namespace (\\.\) or already behind \\?\ stays
// as it is.
std::wstring long_path(const std::filesystem::path& path);

// Wide text as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view wide);

// The system's own message for an error code, as UTF-8.
Error system_error(unsigned long code);

}  // namespace quorveen::windows
