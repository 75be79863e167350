#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "common/error.h"
#include "game/user_config.h"

namespace quorveen {

// Why load_config gave no configuration. The two kinds ask for opposite care:
// a file that could not be read may hold every score and must stay exactly as
// it is, while one read whole that is no configuration can be put aside.
struct LoadError {
  enum class Kind { Unreadable, Malformed };
  Kind kind;
  std::string message;

  friend bool operator==(const LoadError&, const LoadError&) = default;
};

// The configuration the file holds, or the defaults (cue files in `sound_dir`)
// when the system says nothing is there, or a directory stands there; creates
// nothing. Unreadable when the file could not be looked at, opened or read
// (after waiting out another program's brief hold), with the system's
// message, or when something that is no file stands there (a FIFO, a device,
// a socket, also at the end of a link), saying what it is; Malformed when it was read whole but is not UTF-8 or does
// not read as a configuration. Runs on the calling thread.
std::expected<UserConfig, LoadError> load_config(const std::filesystem::path& config_file,
                                                 const std::filesystem::path& sound_dir);

// Replaces the file's content with `config`. A crash or a full disk midway
// leaves the previous content whole. Once it has succeeded, it removes the
// temporary copies that earlier runs left beside the file when they stopped
// midway (".config.toml.tmp-*" older than this process). Failures to write come back as
// "配置保存失败：" followed by the system's message; a record that cannot be
// written as text fails with the writer's message and touches nothing.
std::expected<void, Error> save_config(const UserConfig& config, const std::filesystem::path& config_file);

}  // namespace quorveen
