/*
 * Looks up functions in shared modules through the dl calls and finds which file the program or a
 * loaded address came from. Failures come back as values carrying the loader's or the system's
 * text.
 */
#include <dlfcn.h>

#include <string>
#include <system_error>

#include "common/platform/shared_module.h"

namespace quorveen::platform {

namespace {

// dlerror() is per thread and cleared by reading it; a failure without a text
// still needs one.
Error last_loader_error(const char* fallback) {
  // Copied into a string at once, because a later dl call on this thread may overwrite the text.
  const char* text = ::dlerror();
  return Error{text != nullptr ? std::string(text) : std::string(fallback)};
}

}  // namespace

std::expected<void*, Error> module_function(const std::filesystem::path& file, const char* symbol) {
  ::dlerror();
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::unexpected(last_loader_error("cannot load the module"));
  }
  void* address = ::dlsym(handle, symbol);
  if (address == nullptr) {
    return std::unexpected(last_loader_error("symbol not found"));
  }
  return address;
}

std::expected<std::filesystem::path, Error> program_file() {
  std::error_code error;
  auto file = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected(Error{error.message()});
  }
  return file;
}

std::optional<std::filesystem::path> file_holding(const void* address) {
  ::Dl_info found{};
  // dladdr reports failure with 0, the reverse of the usual C convention.
  if (::dladdr(address, &found) == 0 || found.dli_fname == nullptr) {
    return std::nullopt;
  }
  return std::filesystem::path(found.dli_fname);
}

}  // namespace quorveen::platform
