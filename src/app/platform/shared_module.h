#pragma once

#include <expected>
#include <filesystem>

#include "common/error.h"

// Loading a shared module at run time: shared_module_posix.cpp (dlopen) implements it. The
// Windows build links the sound layer in and needs none of this.
namespace quorveen::platform {

// A loaded module. It is never unloaded: threads may still be running its
// code when the program ends, so closing it could pull code from under them.
class SharedModule {
 public:
  // Resolves every symbol of the module and its libraries at once, so a
  // missing library fails here and never later in a cue. The error is the
  // system's own text.
  static std::expected<SharedModule, Error> open(const std::filesystem::path& file);

  // The address of an exported symbol.
  std::expected<void*, Error> symbol(const char* name) const;

 private:
  explicit SharedModule(void* handle) : handle_(handle) {}
  void* handle_;
};

// The running program's own file, with links resolved.
std::expected<std::filesystem::path, Error> program_file();

}  // namespace quorveen::platform
