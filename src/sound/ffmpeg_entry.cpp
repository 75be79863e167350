/*
 * Hands out one constant table, the version and the reader factory, under an unmangled name.
 */
#include "sound/ffmpeg_entry.h"

#include "sound/ffmpeg_reader.h"
#include "sound/module_export.h"

namespace {

constexpr quorveen::FfmpegEntry entry{quorveen::ffmpeg_entry_version, &quorveen::open_ffmpeg_reader};

}  // namespace

extern "C" QUORVEEN_SHOWN const quorveen::FfmpegEntry* quorveen_ffmpeg_entry() { return &entry; }
