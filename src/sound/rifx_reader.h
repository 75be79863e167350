#pragma once

#include <expected>
#include <memory>

#include "common/error.h"
#include "sound/byte_source.h"
#include "sound/pcm_reader.h"

namespace quorveen {

// Big-endian WAV ("RIFX") is read here rather than by FFmpeg 5.1, which plays its
// 16-bit samples with the bytes swapped and refuses the float variants.

// True when the source starts like a RIFX WAVE file. Leaves the source at offset 0.
bool looks_like_rifx(ByteSource& source);

// Reads integer PCM (8-bit unsigned, 16/24/32-bit signed), 32/64-bit float, A-law
// and mu-law. The source must outlive the reader.
std::expected<std::unique_ptr<PcmReader>, Error> open_rifx_reader(ByteSource& source);

}  // namespace quorveen
