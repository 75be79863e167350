/*
 * Takes the table by a direct call, with nothing to load.
 */
#include "sound/ffmpeg_entry.h"

namespace quorveen {

std::expected<const FfmpegEntry*, Error> ffmpeg_entry() { return quorveen_ffmpeg_entry(); }

}  // namespace quorveen
