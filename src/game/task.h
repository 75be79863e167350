#pragma once

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "game/file_seal.h"
#include "game/grid_size.h"
#include "game/record_merge.h"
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

// Writes the snapshot taken on completion, merged with the file when another
// writer changed it since `base`, the text this run last read or wrote (none:
// there was no file). `unsaved` are the snapshot's games that text lacked;
// `folded_copies` the conflict copies whose games the snapshot holds, renamed
// once it is in the file. Ends with ScoresSaved.
struct SaveConfig {
  UserConfig snapshot;
  std::optional<FileSeal> base{};
  ScoreLists unsaved{};
  std::vector<std::filesystem::path> folded_copies{};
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

// Reads the conflict copies that sync tools left beside the file; ends with
// ConflictCopiesFound.
struct FindConflictCopies {
  friend bool operator==(const FindConflictCopies&, const FindConflictCopies&) = default;
};

using Task = std::variant<PlayCue, SaveConfig, SaveGridSize, SaveTheme, FindConflictCopies>;

// None, one, or a batch of two that runs side by side.
using Tasks = std::vector<Task>;

}  // namespace quorveen
