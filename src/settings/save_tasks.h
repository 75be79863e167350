#pragma once

#include <expected>
#include <iostream>
#include <ostream>

#include "common/error.h"
#include "game/grid_size.h"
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
// worker), never throws, and says how it went.

// Writes the snapshot taken on completion; does not read the file.
std::expected<void, Error> run_config_save(const UserConfig& snapshot, const SaveStreams& streams = {});

// Re-reads the file, replaces grid_size, writes it back. A file that cannot be
// read is left alone: writing defaults over it would destroy its scores.
std::expected<void, Error> run_grid_size_save(GridSize size, const SaveStreams& streams = {});

// As the grid size save for the theme. Its failure is not written to the
// diagnostics: the task's message carries it, and update reports it.
std::expected<void, Error> run_theme_save(ThemeChoice theme, const SaveStreams& streams = {});

}  // namespace quorveen
