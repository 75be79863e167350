#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game/environment.h"
#include "game/file_seal.h"
#include "game/grid_size.h"
#include "game/record_merge.h"
#include "game/score.h"
#include "game/theme_choice.h"
#include "game/user_config.h"

namespace quorveen {

struct AppState {
  std::string version;
  std::vector<std::uint8_t> grid;
  std::filesystem::path right_sound;
  std::filesystem::path wrong_sound;
  std::filesystem::path failed_sound;
  std::filesystem::path success_sound;
  UserConfig config;
  Duration elapsed;
  std::optional<MonotonicInstant> started_at;
  bool started = false;
  bool completed = false;
  bool failed = false;
  bool show_leaderboard = false;
  bool show_donation = false;
  GridSize grid_size = GridSize::Size5x5;
  ThemeChoice theme = ThemeChoice::KanagawaDragon;
  std::uint8_t next_number = 1;
  std::uint8_t errors = 0;
  // The last snapshot save failed (a file held by another program, a full
  // disk): the scores in memory are newer than the file's, so the next save
  // of any kind writes them whole, and closing the window tries once more.
  bool scores_unsaved = false;
  // The text of the file this run last read or wrote (none: there was no
  // file), and the games in `config` that text lacks: a save merges them
  // into whatever another writer has put in the file since.
  std::optional<FileSeal> file_seal;
  ScoreLists unsaved_games{};
  // Conflict copies whose games joined `config`, renamed once a save has put
  // those games in the file.
  std::vector<std::filesystem::path> folded_copies{};

  Environment env;
};

// The state the program starts with for a loaded configuration: a shuffled grid
// of the configured size, the cue paths and choices copied from the record.
AppState make_initial_state(std::string version, UserConfig config, Environment env);

// Empty when every invariant holds, otherwise a description of the first broken one.
std::string check_invariants(const AppState& state);

}  // namespace quorveen
