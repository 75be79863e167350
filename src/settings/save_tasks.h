#pragma once

#include <iostream>
#include <ostream>

#include "game/grid_size.h"
#include "game/message.h"
#include "game/task.h"
#include "game/theme_choice.h"
#include "game/user_config.h"

namespace quorveen {

// Where a save writes: the directory lines of build_data_paths, and the one
// line that tells of a failed grid size or configuration save (their messages
// carry no outcome, and a lost score must not go unnoticed).
struct SaveStreams {
  std::ostream* report = &std::cout;
  std::ostream* diagnostics = &std::cerr;
};

// Each runs its whole save synchronously on the calling thread (the save
// worker) and never throws.

// Writes the snapshot taken on completion; does not read the file.
ScoresSaved run_config_save(const UserConfig& snapshot, const SaveStreams& streams = {});

// Re-reads the file, replaces grid_size, writes it back. A file that cannot be
// read is left alone: writing defaults over it would destroy its scores.
GridSizeSaved run_grid_size_save(GridSize size, const SaveStreams& streams = {});

// As the grid size save for the theme; a failure comes back as "保存失败: ..."
// and update reports it.
ThemeSaved run_theme_save(ThemeChoice theme, const SaveStreams& streams = {});

// Runs a SaveConfig, SaveGridSize or SaveTheme task. Precondition: not a PlayCue.
Message run_save_task(const Task& task, const SaveStreams& streams = {});

}  // namespace quorveen
