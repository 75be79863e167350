#include "settings/save_tasks.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/platform/platform.h"
#include "game/record_merge.h"
#include "game/task_outcome.h"
#include "settings/config_aside.h"
#include "settings/config_format.h"
#include "settings/config_store.h"
#include "settings/conflict_copies.h"
#include "settings/data_paths.h"

namespace quorveen {

namespace {

namespace fs = std::filesystem;

// Builds the data paths (creating the directories that are missing), then
// saves through them.
template <typename Save>
auto with_paths(const SaveStreams& streams, Save save) -> decltype(save(std::declval<const DataPaths&>())) {
  const auto paths = build_data_paths(*streams.report);
  if (!paths) {
    return std::unexpected(paths.error());
  }
  return save(*paths);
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

template <typename Saved>
Saved reported(Saved saved, const SaveStreams& streams) {
  if (!saved) {
    *streams.diagnostics << save_failure_line(saved.error().message) << '\n' << std::flush;
  }
  return saved;
}

// The snapshot written as it was given: nothing came in from the file.
std::expected<RecordWritten, Error> write_as_given(const SaveConfig& save, const DataPaths& paths) {
  const auto written = save_sealed_config(save.snapshot, paths.config_file);
  if (!written) {
    return std::unexpected(written.error());
  }
  return RecordWritten{.seal = *written};
}

// The file's seal as it is now, hashed on a thread of its own while this one
// lays out the snapshot's text, so that a file nobody else touched costs the
// save no time beyond what it took before it looked; on this thread when no
// other can be had.
std::future<std::expected<std::optional<FileSeal>, Error>> seal_meanwhile(const fs::path& config_file) {
  const auto seal = [config_file] { return seal_config_file(config_file); };
  try {
    return std::async(std::launch::async, seal);
  } catch (const std::system_error&) {
    std::promise<std::expected<std::optional<FileSeal>, Error>> done;
    done.set_value(seal());
    return done.get_future();
  }
}

// The snapshot, or the snapshot merged into the file, written; see run_config_save.
std::expected<RecordWritten, Error> write_snapshot(const SaveConfig& save, const DataPaths& paths,
                                                   const SaveStreams& streams) {
  auto sealing = seal_meanwhile(paths.config_file);
  const auto text = write_config_text(save.snapshot);
  const auto now = sealing.get();
  if (!now) {
    return std::unexpected(save_failure(now.error().message));
  }
  // Still the text this run last read or wrote, or no file to lose.
  if (!*now || *now == save.base) {
    if (!text) {
      return std::unexpected(text.error());
    }
    const auto written = save_config_text(save.snapshot, *text, paths.config_file);
    if (!written) {
      return std::unexpected(written.error());
    }
    return RecordWritten{.seal = *written};
  }
  auto theirs = load_sealed_config(paths.config_file, paths.sound_dir);
  if (!theirs && theirs.error().kind == LoadError::Kind::Unreadable) {
    return std::unexpected(save_failure(theirs.error().message));
  }
  if (!theirs) {
    // Half a hand edit, say: kept whole for the player, as a start keeps it.
    const auto kept = keep_aside(paths.config_file, std::chrono::system_clock::now());
    if (!kept) {
      return std::unexpected(save_failure(kept.error().message));
    }
    *streams.diagnostics << "❌ 配置文件 " << platform::path_text(paths.config_file) << " 无法读取（"
                         << theirs.error().message << "），已原样保留为 " << platform::path_text(*kept) << "。\n"
                         << std::flush;
    return write_as_given(save, paths);
  }
  if (theirs->seal == save.base) {
    return write_as_given(save, paths);
  }
  UserConfig merged = merge_records(std::move(theirs->config), save.unsaved);
  const auto written = save_sealed_config(merged, paths.config_file);
  if (!written) {
    return std::unexpected(written.error());
  }
  return RecordWritten{.seal = *written, .merged = std::move(merged)};
}

}  // namespace

std::expected<RecordWritten, Error> run_config_save(const SaveConfig& save, const SaveStreams& streams) {
  return reported(with_paths(streams,
                             [&](const DataPaths& paths) -> std::expected<RecordWritten, Error> {
                               auto written = write_snapshot(save, paths, streams);
                               if (written) {
                                 mark_folded(save.folded_copies);
                               }
                               return written;
                             }),
                  streams);
}

std::expected<ConflictCopiesFound, Error> run_conflict_copy_search(const SaveStreams& streams) {
  return with_paths(streams, [](const DataPaths& paths) -> std::expected<ConflictCopiesFound, Error> {
    return read_conflict_copies(paths.config_dir);
  });
}

std::expected<void, Error> run_grid_size_save(GridSize size, const SaveStreams& streams) {
  return reported(save_setting([size](UserConfig& config) { config.grid_size = size; }, streams), streams);
}

std::expected<void, Error> run_theme_save(ThemeChoice theme, const SaveStreams& streams) {
  return save_setting([theme](UserConfig& config) { config.theme = theme; }, streams);
}

}  // namespace quorveen
