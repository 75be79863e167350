#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"
#include "game/grid_size.h"
#include "game/theme_choice.h"
#include "game/user_config.h"

namespace quorveen {

// The names the file uses for the variants, case-sensitive.
std::string_view grid_size_name(GridSize size);
std::string_view theme_name(ThemeChoice theme);

// The four cue files in `sound_dir`, a 5×5 grid, the KanagawaDragon theme and no scores.
UserConfig default_config(const std::filesystem::path& sound_dir);

// The file's text in its fixed layout: plain values first in field order,
// then every non-empty score list as ten lines per score, LF endings.
// Fails on a cue path that is not valid Unicode, a time before the Unix epoch
// or a number beyond a TOML integer.
std::expected<std::string, Error> write_config_text(const UserConfig& config);

// Accepts any TOML document of the same structure; unknown keys at the root
// and in a score are ignored. Either the whole record or an error.
std::expected<UserConfig, Error> read_config_text(std::string_view text);

}  // namespace quorveen
