/*
 * Publishes the cue function and the table version in one constant table, reached through a
 * function with an unmangled C name.
 */
#include "sound/sound_entry.h"

#include "sound/module_export.h"
#include "sound/play_cue.h"

namespace {

std::expected<void, quorveen::Error> play(const std::filesystem::path& file, std::ostream& diagnostics) {
  return quorveen::play_cue(file, diagnostics);
}

constexpr quorveen::SoundEntry entry{quorveen::sound_entry_version, &play};

}  // namespace

extern "C" QUORVEEN_SHOWN const quorveen::SoundEntry* quorveen_sound_entry() { return &entry; }
