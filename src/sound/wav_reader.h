#pragma once

#include <expected>
#include <memory>

#include "common/error.h"
#include "sound/decoder.h"

namespace quorveen {

// WAV in both byte orders is read here, not by FFmpeg: our own cues are WAV, so
// the common case needs no FFmpeg at all, and FFmpeg 5.1 misreads big-endian
// WAV ("RIFX": 16-bit samples byte-swapped, float refused).

// True when the source starts like a RIFF or RIFX WAVE file. Leaves the source at offset 0.
bool looks_like_wav(ByteSource& source);

// Reads integer PCM (8-bit unsigned, 16/24/32-bit signed), 32/64-bit float, A-law
// and mu-law, plain or WAVE_FORMAT_EXTENSIBLE. Every other codec is refused, as
// FFmpeg would refuse it under our accepted list. Errors begin with "WAV" or
// "RIFX" after the byte order.
std::expected<std::unique_ptr<Decoder>, Error> open_wav_reader(std::unique_ptr<ByteSource> source);

}  // namespace quorveen
