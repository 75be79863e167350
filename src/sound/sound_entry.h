#pragma once

#include <expected>
#include <filesystem>
#include <ostream>

#include "common/error.h"

namespace quorveen {

// What the sound layer gives the program when it is built as a module of its
// own: the program finds this one table by name and calls through it. The
// module and the program come from one build, so C++ types cross freely; the
// version tells a module left over from another build apart.
struct SoundEntry {
  int version;
  std::expected<void, Error> (*play_cue)(const std::filesystem::path& file, std::ostream& diagnostics);
};

inline constexpr int sound_entry_version = 1;
inline constexpr const char* sound_entry_symbol = "quorveen_sound_entry";

}  // namespace quorveen

// The table, from the module (looked up by sound_entry_symbol) or from the
// sound layer linked into the program.
extern "C" const quorveen::SoundEntry* quorveen_sound_entry();
