#pragma once

#include <expected>
#include <memory>

#include "common/error.h"
#include "sound/decoder.h"

namespace quorveen {

// Decodes with FFmpeg. The container is found from the content alone and must be
// on the accepted list before FFmpeg reads its header; FFmpeg only ever sees the
// given bytes, never a path or URL.
std::expected<std::unique_ptr<Decoder>, Error> open_ffmpeg_reader(std::unique_ptr<ByteSource> source);

}  // namespace quorveen
