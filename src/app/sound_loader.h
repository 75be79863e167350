#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "common/error.h"
#include "sound/sound_entry.h"

namespace quorveen {

// Where the program's sound layer may come from, in the order tried: the
// program's library folder as installed, then the folder of the program itself
// as built. Empty when the sound layer is linked into the program.
std::vector<std::filesystem::path> sound_module_places();

// The sound layer's entry: from the first of `places` that exists, or the one
// linked in (which ignores `places`). Loading maps the audio libraries and
// everything they need, so it takes a while. Failures begin with "load sound
// module"; the SoundStack that runs it turns an exception (no memory left)
// into such a failure as well.
std::expected<const SoundEntry*, Error> load_sound_entry(const std::vector<std::filesystem::path>& places);

}  // namespace quorveen
