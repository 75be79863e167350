#pragma once

#include <expected>
#include <memory>

#include "common/error.h"
#include "sound/decoder.h"

namespace quorveen {

// What the FFmpeg part of the sound layer gives the rest of it. Where the sound
// layer is a module, this part is a module of its own, loaded only when a file
// is met that is not WAV: our own cues are WAV, so most players never load
// FFmpeg at all. Both modules come from one build, so C++ types cross freely;
// the version tells a module left over from another build apart.
struct FfmpegEntry {
  int version;
  std::expected<std::unique_ptr<Decoder>, Error> (*open_reader)(std::unique_ptr<ByteSource> source);
};

inline constexpr int ffmpeg_entry_version = 2;
inline constexpr const char* ffmpeg_entry_symbol = "quorveen_ffmpeg_entry";

// The FFmpeg part, from its module or linked in. Errors begin with "load FFmpeg module".
std::expected<const FfmpegEntry*, Error> ffmpeg_entry();

}  // namespace quorveen

// The table itself, defined where the FFmpeg part is built.
extern "C" const quorveen::FfmpegEntry* quorveen_ffmpeg_entry();
