/*
 * Finds the two base folders, derives the program's paths from them and makes the missing
 * directories, handing the first error back to the caller.
 */
#include "settings/data_paths.h"

#include <string_view>
#include <utility>

#include "common/platform/platform.h"
#include "common/version.h"
#include "settings/platform/platform.h"

namespace quorveen {

namespace {

std::expected<void, Error> ensure_directory(const std::filesystem::path& directory, std::string_view created_line,
                                            std::ostream& report) {
  if (platform::is_directory(directory)) {
    return {};
  }
  if (auto created = platform::create_directory(directory); !created) {
    // Another call may have made it since the test: the directory is there,
    // which is all that was wanted, and that call has reported it.
    if (platform::is_directory(directory)) {
      return {};
    }
    // With a regular file named "image" in the way, creation fails and the second test is false
    // too, so the system's error goes back.
    return created;
  }
  report << created_line << '\n' << std::flush;
  return {};
}

}  // namespace

std::expected<DataPaths, Error> build_data_paths(std::ostream& report) {
  // Both base folders are looked up before the loop, so when either fails no image or sound
  // directory is made.
  const auto working_directory = platform::current_directory();
  if (!working_directory) {
    return std::unexpected(working_directory.error());
  }
  const auto roaming = platform::roaming_folder();
  if (!roaming) {
    return std::unexpected(roaming.error());
  }
  const auto config_dir = *roaming / platform::path_from_utf8(product_id);
  DataPaths paths{
      .product_id = std::string(product_id),
      .version = std::string(version_text),
      // Appending an empty component leaves the trailing separator.
      .image_dir = *working_directory / u8"image" / u8"",
      .sound_dir = *working_directory / u8"sound" / u8"",
      .config_dir = config_dir,
      .config_file = config_dir / u8"config.toml",
  };
  // The pairs refer to members of paths without copying them; their order is that of creation and
  // of the report's lines.
  const std::pair<const std::filesystem::path&, std::string_view> directories[] = {
      {paths.config_dir, "the config root dir is build complete!"},
      {paths.image_dir, "the image dir is build complete!"},
      {paths.sound_dir, "the sound dir is build complete!"},
  };
  for (const auto& [directory, created_line] : directories) {
    // The first failure ends the loop, but directories already made stay, and a later call passes
    // over them silently.
    if (auto ready = ensure_directory(directory, created_line, report); !ready) {
      return std::unexpected(ready.error());
    }
  }
  return paths;
}

}  // namespace quorveen
