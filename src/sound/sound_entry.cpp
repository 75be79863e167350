/*
 * Publishes a constant table of the version and play_cue through a function with C linkage.
 */
#include "sound/sound_entry.h"

#include "sound/module_export.h"
#include "sound/play_cue.h"

namespace {

constexpr quorveen::SoundEntry entry{quorveen::sound_entry_version, &quorveen::play_cue};

}  // namespace

extern "C" QUORVEEN_SHOWN const quorveen::SoundEntry* quorveen_sound_entry() { return &entry; }
