// A module with the sound layer's entry, as a build of another version leaves it.
#include "sound/sound_entry.h"

namespace {

constexpr quorveen::SoundEntry entry{quorveen::sound_entry_version + 1, nullptr};

}  // namespace

extern "C" const quorveen::SoundEntry* quorveen_sound_entry() { return &entry; }
