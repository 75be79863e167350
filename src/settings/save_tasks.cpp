#include "settings/save_tasks.h"

#include <cassert>
#include <expected>
#include <string>
#include <variant>

#include "common/error.h"
#include "settings/config_store.h"
#include "settings/data_paths.h"

namespace quorveen {

namespace {

template <typename Save>
std::expected<void, Error> guarded(Save save) {
  try {
    return save();
  } catch (...) {
    return std::unexpected(Error{"background task failed"});
  }
}

template <typename Change>
std::expected<void, Error> save_setting(Change change, const SaveStreams& streams) {
  const auto paths = build_data_paths(*streams.report);
  if (!paths) {
    return std::unexpected(paths.error());
  }
  auto config = load_config(paths->config_file, paths->sound_dir);
  if (!config) {
    return std::unexpected(config.error());
  }
  change(*config);
  return save_config(*config, paths->config_file);
}

void report_failure(const SaveStreams& streams, const Error& error) {
  *streams.diagnostics << "❌ 保存失败: " << error.message << '\n' << std::flush;
}

}  // namespace

ScoresSaved run_config_save(const UserConfig& snapshot, const SaveStreams& streams) {
  const auto saved = guarded([&]() -> std::expected<void, Error> {
    const auto paths = build_data_paths(*streams.report);
    if (!paths) {
      return std::unexpected(paths.error());
    }
    return save_config(snapshot, paths->config_file);
  });
  if (!saved) {
    report_failure(streams, saved.error());
  }
  return {};
}

GridSizeSaved run_grid_size_save(GridSize size, const SaveStreams& streams) {
  const auto saved = guarded([&] {
    return save_setting([size](UserConfig& config) { config.grid_size = size; }, streams);
  });
  if (!saved) {
    report_failure(streams, saved.error());
  }
  return {};
}

ThemeSaved run_theme_save(ThemeChoice theme, const SaveStreams& streams) {
  const auto saved = guarded([&] {
    return save_setting([theme](UserConfig& config) { config.theme = theme; }, streams);
  });
  if (!saved) {
    return ThemeSaved{.failure = "保存失败: " + saved.error().message};
  }
  return {};
}

Message run_save_task(const Task& task, const SaveStreams& streams) {
  struct Visitor {
    const SaveStreams& streams;
    Message operator()(const SaveConfig& save) const { return run_config_save(save.snapshot, streams); }
    Message operator()(const SaveGridSize& save) const { return run_grid_size_save(save.size, streams); }
    Message operator()(const SaveTheme& save) const { return run_theme_save(save.theme, streams); }
    Message operator()(const PlayCue&) const {
      assert(false && "a cue is played by the sound layer, not saved");
      return SoundFinished{};
    }
  };
  return std::visit(Visitor{streams}, task);
}

}  // namespace quorveen
