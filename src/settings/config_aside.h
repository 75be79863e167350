#pragma once

#include <expected>
#include <filesystem>

#include "common/error.h"
#include "game/score.h"

namespace quorveen {

// Renames `file` to "<file>.broken-YYYYMMDD-HHMMSS" (local time), with "-2",
// "-3" ... appended when that name is taken; never replaces an existing file.
std::expected<std::filesystem::path, Error> keep_aside(const std::filesystem::path& file, WallTime now);

}  // namespace quorveen
