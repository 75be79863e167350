#pragma once

#include <expected>
#include <filesystem>

#include "common/error.h"
#include "game/user_config.h"

namespace quorveen {

// The configuration the file holds, or the defaults (cue files in `sound_dir`)
// when no regular file is there; creates nothing. Runs on the calling thread.
std::expected<UserConfig, Error> load_config(const std::filesystem::path& config_file,
                                             const std::filesystem::path& sound_dir);

// Replaces the file's content with `config`. A crash or a full disk midway
// leaves the previous content whole. Once it has succeeded, it removes the
// temporary copies that earlier runs left beside the file when they stopped
// midway (".config.toml.tmp-*" older than this process). Failures to write come back as
// "配置保存失败：" followed by the system's message; a record that cannot be
// written as text fails with the writer's message and touches nothing.
std::expected<void, Error> save_config(const UserConfig& config, const std::filesystem::path& config_file);

}  // namespace quorveen
