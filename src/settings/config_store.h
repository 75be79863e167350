#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "game/file_seal.h"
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

// A configuration as loaded, with the seal of the exact text it was read
// from; no seal when no file stood there.
struct SealedConfig {
  UserConfig config;
  std::optional<FileSeal> seal;
};

// load_config, telling which text it read.
std::expected<SealedConfig, LoadError> load_sealed_config(const std::filesystem::path& config_file,
                                                          const std::filesystem::path& sound_dir);

// The seal of the file's text as it is now, only hashed; none when load_config
// would find no file there. Fails as load_config does on a file it cannot read.
std::expected<std::optional<FileSeal>, Error> seal_config_file(const std::filesystem::path& config_file);

// A copy of the configuration beside the file, read whole and parsed; no
// snapshot is looked at or left, since those name the file itself.
std::expected<UserConfig, LoadError> read_config_copy(const std::filesystem::path& copy);

// Replaces the file's content with `config`. A crash or a full disk midway
// leaves the previous content whole. Once it has succeeded, it removes the
// temporary copies that earlier runs left beside the file when they stopped
// midway (".config.toml.tmp-*" older than this process). Failures to write come back as
// "配置保存失败：" followed by the system's message; a record that cannot be
// written as text fails with the writer's message and touches nothing.
std::expected<void, Error> save_config(const UserConfig& config, const std::filesystem::path& config_file);

// save_config, giving the seal of the text it wrote.
std::expected<FileSeal, Error> save_sealed_config(const UserConfig& config, const std::filesystem::path& config_file);

// save_sealed_config of `text`, which is write_config_text(config), made already.
std::expected<FileSeal, Error> save_config_text(const UserConfig& config, std::string_view text,
                                                const std::filesystem::path& config_file);

}  // namespace quorveen
