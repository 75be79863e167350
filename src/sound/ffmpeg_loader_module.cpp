#include "common/platform/shared_module.h"
#include "sound/ffmpeg_entry.h"

namespace quorveen {
namespace {

// Beside the sound module, wherever that was loaded from: the build tree and
// the installed library folder alike.
std::expected<const FfmpegEntry*, Error> load() {
  const auto self = platform::file_holding(reinterpret_cast<const void*>(&load));
  if (!self) return std::unexpected(Error{"load FFmpeg module: cannot tell where the sound module is"});
  const auto entry = platform::module_entry<FfmpegEntry>(self->parent_path() / QUORVEEN_FFMPEG_MODULE_NAME,
                                                         ffmpeg_entry_symbol, ffmpeg_entry_version);
  if (!entry) return std::unexpected(Error{"load FFmpeg module: " + entry.error().message});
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
