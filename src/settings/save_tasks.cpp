#include "settings/save_tasks.h"

#include <string>

#include "game/task_outcome.h"
#include "settings/config_store.h"
#include "settings/data_paths.h"

namespace quorveen {

namespace {

// Builds the data paths (creating the directories that are missing), then
// saves through them. An exception anywhere is a failed save, never a thrown one.
template <typename Save>
std::expected<void, Error> with_paths(const SaveStreams& streams, Save save) {
  try {
    const auto paths = build_data_paths(*streams.report);
    if (!paths) {
      return std::unexpected(paths.error());
    }
    return save(*paths);
  } catch (...) {
    return std::unexpected(Error{"background task failed"});
  }
}

// Changes one field of what the file holds now. A file that cannot be read is
// left alone: writing defaults over it would destroy its scores.
template <typename Change>
std::expected<void, Error> save_setting(Change change, const SaveStreams& streams) {
  return with_paths(streams, [&](const DataPaths& paths) -> std::expected<void, Error> {
    auto config = load_config(paths.config_file, paths.sound_dir);
    if (!config) {
      return std::unexpected(Error{config.error().message});
    }
    change(*config);
    return save_config(*config, paths.config_file);
  });
}

std::expected<void, Error> reported(std::expected<void, Error> saved, const SaveStreams& streams) {
  if (!saved) {
    *streams.diagnostics << save_failure_line(saved.error().message) << '\n' << std::flush;
  }
  return saved;
}

}  // namespace

std::expected<void, Error> run_config_save(const UserConfig& snapshot, const SaveStreams& streams) {
  const auto write_snapshot = [&](const DataPaths& paths) { return save_config(snapshot, paths.config_file); };
  return reported(with_paths(streams, write_snapshot), streams);
}

std::expected<void, Error> run_grid_size_save(GridSize size, const SaveStreams& streams) {
  return reported(save_setting([size](UserConfig& config) { config.grid_size = size; }, streams), streams);
}

std::expected<void, Error> run_theme_save(ThemeChoice theme, const SaveStreams& streams) {
  return save_setting([theme](UserConfig& config) { config.theme = theme; }, streams);
}

}  // namespace quorveen
