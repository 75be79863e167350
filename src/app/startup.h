#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/error.h"
#include "game/app_state.h"
#include "game/environment.h"
#include "game/user_config.h"
#include "settings/config_aside.h"
#include "settings/config_store.h"
#include "settings/data_paths.h"

namespace quorveen {

// What start-up reads, injectable so its failure paths can be tested.
struct StartupSources {
  std::function<std::expected<DataPaths, Error>()> data_paths;
  std::function<std::expected<SealedConfig, LoadError>(const std::filesystem::path& config_file,
                                                       const std::filesystem::path& sound_dir)>
      load;
  std::function<WallTime()> now;
};
StartupSources system_startup_sources(std::ostream& report);

struct Startup {
  AppState state;
  // Things the user must be told, one line each: on standard error and in a message box.
  std::vector<std::string> notices{};
  // False when saving could destroy data that start-up could not read.
  bool saves_allowed = true;
};

// Builds the data paths, loads the configuration and fills the state, in that
// order. Never fails: when the paths or the file cannot be had, the game runs
// with the default configuration. A file that could not be looked at, opened
// or read stays where and as it is, and this run saves nothing. A file read
// whole that is no configuration is kept aside under a new name, since the
// next save would otherwise replace it and the scores in it; if even that
// fails, this run saves nothing.
Startup initial_state(const StartupSources& sources, Environment env);

// initial_state on a thread of its own, so that reading the file overlaps the
// toolkit's start-up; done on the calling thread when no thread can be had.
std::future<Startup> start_in_background(StartupSources sources, Environment env);

}  // namespace quorveen
