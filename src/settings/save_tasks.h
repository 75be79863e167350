#pragma once

#include <expected>
#include <iostream>
#include <ostream>

#include "common/error.h"
#include "game/grid_size.h"
#include "game/message.h"
#include "game/task.h"
#include "game/task_outcome.h"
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
// worker) and says how it went. What throws (memory running out) goes on to
// the net where the task ends in its message, and that reports it.

// Writes the snapshot taken on completion, starting from the file as it is
// now. A file whose text is still the save's base is replaced as it stands,
// after one pass of hashing. One that another writer changed since is
// merged: its own fields and scores, plus the snapshot's games it lacks. One
// that no longer reads as a configuration is kept aside, and the snapshot
// written. A file that cannot be read at all fails the save and is left
// alone. Once written, the conflict copies the snapshot holds are renamed.
std::expected<RecordWritten, Error> run_config_save(const SaveConfig& save, const SaveStreams& streams = {});

// Re-reads the file, replaces grid_size, writes it back. A file that cannot be
// read is left alone: writing defaults over it would destroy its scores.
std::expected<void, Error> run_grid_size_save(GridSize size, const SaveStreams& streams = {});

// As the grid size save for the theme. Its failure is not written to the
// diagnostics: the task's message carries it, and update reports it.
std::expected<void, Error> run_theme_save(ThemeChoice theme, const SaveStreams& streams = {});

// Reads the conflict copies beside the file (see conflict_copies.h).
std::expected<ConflictCopiesFound, Error> run_conflict_copy_search(const SaveStreams& streams = {});

}  // namespace quorveen
