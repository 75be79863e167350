/*
 * Turns the running program's location into candidate module paths, and such a list into the
 * module's entry or one error.
 */
#include <string>
#include <system_error>

#include "app/sound_loader.h"
#include "common/platform/shared_module.h"

namespace quorveen {

namespace fs = std::filesystem;

std::vector<fs::path> sound_module_places() {
  const auto program = platform::program_file();
  if (!program) {
    return {};
  }
  const fs::path folder = program->parent_path();
  return {(folder / QUORVEEN_SOUND_MODULE_FROM_PROGRAM / QUORVEEN_SOUND_MODULE_NAME).lexically_normal(),
          folder / QUORVEEN_SOUND_MODULE_NAME};
}

std::expected<const SoundEntry*, Error> load_sound_entry(const std::vector<fs::path>& places) {
  for (const fs::path& place : places) {
    std::error_code error;
    // With `error` passed, a place that cannot be examined is skipped like an absent one instead
    // of throwing.
    if (!fs::exists(place, error)) {
      continue;
    }
    const auto entry = platform::module_entry<SoundEntry>(place, sound_entry_symbol, sound_entry_version);
    // A module that exists but fails to load ends the search; later places are not tried.
    if (!entry) {
      return std::unexpected(Error{"load sound module: " + entry.error().message});
    }
    return entry;
  }
  std::string looked;
  for (const fs::path& place : places) {
    // Two places read ` "a" or "b"`; an empty list leaves just "not found".
    looked += (looked.empty() ? " \"" : " or \"") + platform::path_text(place) + '"';
  }
  return std::unexpected(Error{"load sound module: not found" + (looked.empty() ? std::string{} : " at" + looked)});
}

}  // namespace quorveen
