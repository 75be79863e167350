#pragma once

#include <filesystem>
#include <variant>
#include <vector>

#include "game/grid_size.h"
#include "game/theme_choice.h"
#include "game/user_config.h"

namespace quorveen {

// Work that update asks for, as plain data owning its copies. The runtime runs
// each one off the GUI thread and posts back the one message it ends with.

// Plays one cue file; ends with SoundFinished.
struct PlayCue {
  std::filesystem::path file;
  friend bool operator==(const PlayCue&, const PlayCue&) = default;
};

// Writes the snapshot taken on completion; ends with ScoresSaved.
struct SaveConfig {
  UserConfig snapshot;
  friend bool operator==(const SaveConfig&, const SaveConfig&) = default;
};

// Re-reads the file and replaces grid_size; ends with GridSizeSaved.
struct SaveGridSize {
  GridSize size = GridSize::Size5x5;
  friend bool operator==(const SaveGridSize&, const SaveGridSize&) = default;
};

// Re-reads the file and replaces theme; ends with ThemeSaved.
struct SaveTheme {
  ThemeChoice theme = ThemeChoice::KanagawaDragon;
  friend bool operator==(const SaveTheme&, const SaveTheme&) = default;
};

using Task = std::variant<PlayCue, SaveConfig, SaveGridSize, SaveTheme>;

// None, one, or a batch of two that runs side by side.
using Tasks = std::vector<Task>;

}  // namespace quorveen
