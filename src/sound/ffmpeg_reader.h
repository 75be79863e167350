#pragma once

#include <expected>
#include <memory>

#include "common/error.h"
#include "sound/byte_source.h"
#include "sound/pcm_reader.h"

namespace quorveen {

// Decodes with FFmpeg. The container is found from the content alone and must be
// on the accepted list before FFmpeg reads its header; FFmpeg only ever sees the
// given bytes, never a path or URL. The source must outlive the reader.
std::expected<std::unique_ptr<PcmReader>, Error> open_ffmpeg_reader(ByteSource& source);

}  // namespace quorveen
