#include <dlfcn.h>

#include <bit>
#include <filesystem>
#include <string>

#include "sound/ffmpeg_entry.h"

namespace quorveen {
namespace {

std::string loader_error(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

// Beside the sound module, wherever that was loaded from: the build tree and
// the installed library folder alike. Never unloaded, as a cue on another
// thread may still be decoding with it when the program ends.
std::expected<const FfmpegEntry*, Error> load() {
  ::Dl_info self{};
  if (::dladdr(reinterpret_cast<const void*>(&load), &self) == 0 || self.dli_fname == nullptr) {
    return std::unexpected(Error{"load FFmpeg module: cannot tell where the sound module is"});
  }
  const auto file = std::filesystem::path(self.dli_fname).parent_path() / QUORVEEN_FFMPEG_MODULE_NAME;
  ::dlerror();
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(Error{"load FFmpeg module: " + loader_error("cannot load it")});
  void* found = ::dlsym(handle, ffmpeg_entry_symbol);
  if (found == nullptr) return std::unexpected(Error{"load FFmpeg module: " + loader_error("no entry")});
  const FfmpegEntry* entry = std::bit_cast<const FfmpegEntry* (*)()>(found)();
  if (entry == nullptr || entry->version != ffmpeg_entry_version) {
    return std::unexpected(Error{"load FFmpeg module: built for another version of the program"});
  }
  return entry;
}

}  // namespace

std::expected<const FfmpegEntry*, Error> ffmpeg_entry() {
  // Loaded once, by whichever cue first needs it; a module that failed to load
  // stays failed for the run, so later cues of that kind fail at once.
  static const auto loaded = load();
  return loaded;
}

}  // namespace quorveen
