#pragma once

#include <bit>
#include <expected>
#include <filesystem>
#include <optional>

#include "common/error.h"
#include "common/platform/platform.h"

// Loading the modules of this build at run time (dlopen). The Windows build
// links the sound layer in and needs none of this.
namespace quorveen::platform {

// The address of the function `symbol` in the module at `file`. Every symbol
// of the module and its libraries is resolved at once, so a missing library
// fails here and never later in a cue. The module is never unloaded: threads
// may still be running its code when the program ends. Errors are the
// system's own text.
std::expected<void*, Error> module_function(const std::filesystem::path& file, const char* symbol);

// The table that the function `symbol` of a module of this build gives. The
// module and the program come from one build, so C++ types cross freely; the
// table's `version` tells a module left over from another build apart.
template <typename Entry>
std::expected<const Entry*, Error> module_entry(const std::filesystem::path& file, const char* symbol, int version) {
  const auto function = module_function(file, symbol);
  if (!function) return std::unexpected(function.error());
  const Entry* entry = std::bit_cast<const Entry* (*)()>(*function)();
  if (entry == nullptr || entry->version != version) {
    return std::unexpected(Error{path_text(file) + ": built for another version of the program"});
  }
  return entry;
}

// The running program's own file, with links resolved.
std::expected<std::filesystem::path, Error> program_file();

// The file of the module, or of the program, that holds `address`.
std::optional<std::filesystem::path> file_holding(const void* address);

}  // namespace quorveen::platform
