#include "sound/sound_entry.h"

#include "sound/play_cue.h"

namespace {

std::expected<void, quorveen::Error> play(const std::filesystem::path& file, std::ostream& diagnostics) {
  return quorveen::play_cue(file, diagnostics);
}

constexpr quorveen::SoundEntry entry{quorveen::sound_entry_version, &play};

}  // namespace

// The one name the module shows; everything else in it stays hidden. Windows
// links the sound layer in and has no such visibility.
#if defined(__ELF__)
#define QUORVEEN_SHOWN __attribute__((visibility("default")))
#else
#define QUORVEEN_SHOWN
#endif

extern "C" QUORVEEN_SHOWN const quorveen::SoundEntry* quorveen_sound_entry() { return &entry; }
