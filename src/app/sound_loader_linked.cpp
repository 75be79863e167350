/*
 * Returns the entry linked into the program, so there are no places to search.
 */
#include "app/sound_loader.h"

namespace quorveen {

std::vector<std::filesystem::path> sound_module_places() { return {}; }

std::expected<const SoundEntry*, Error> load_sound_entry(const std::vector<std::filesystem::path>&) {
  return quorveen_sound_entry();
}

}  // namespace quorveen
