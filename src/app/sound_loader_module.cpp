#include <bit>
#include <string>
#include <system_error>

#include "app/platform/shared_module.h"
#include "app/sound_loader.h"

namespace quorveen {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) {
  const auto text = path.u8string();
  std::string out(1, '"');
  out.append(text.begin(), text.end());
  out += '"';
  return out;
}

}  // namespace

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
  try {
    for (const fs::path& place : places) {
      std::error_code error;
      if (!fs::exists(place, error)) {
        continue;
      }
      const auto module = platform::SharedModule::open(place);
      if (!module) {
        return std::unexpected(Error{"load sound module: " + module.error().message});
      }
      const auto found = module->symbol(sound_entry_symbol);
      if (!found) {
        return std::unexpected(Error{"load sound module: " + found.error().message});
      }
      const auto entry_of = std::bit_cast<const SoundEntry* (*)()>(*found);
      const SoundEntry* entry = entry_of();
      if (entry == nullptr || entry->version != sound_entry_version) {
        return std::unexpected(
            Error{"load sound module " + quoted(place) + ": built for another version of the program"});
      }
      return entry;
    }
    std::string looked;
    for (const fs::path& place : places) {
      looked += (looked.empty() ? " " : " or ") + quoted(place);
    }
    return std::unexpected(Error{"load sound module: not found" + (looked.empty() ? std::string{} : " at" + looked)});
  } catch (const std::exception& error) {
    return std::unexpected(Error{std::string("load sound module: ") + error.what()});
  }
}

}  // namespace quorveen
