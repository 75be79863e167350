#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game/user_config.h"

// A checked copy of a parsed configuration, so that a start with an unchanged
// file skips the parse. The text stays the only truth: a snapshot names the
// exact text it was made from (length and a 128-bit hash) and carries a hash
// of its own content, and is used only when both still match. Anything else,
// a missing, damaged, truncated or older snapshot, or a text edited by hand,
// is a miss, and the text is parsed as ever.
namespace quorveen {

// The snapshot of `config`, which is what `text` reads as.
std::string encode_config_snapshot(const UserConfig& config, std::string_view text);

// The configuration in `snapshot` when it was made from exactly `text` and
// is whole; nothing otherwise. Never trusts a length or count it has not checked.
std::optional<UserConfig> decode_config_snapshot(std::string_view snapshot, std::string_view text);

// "config.snapshot" in the program's cache folder, which this creates when
// missing; nothing when there can be no such folder.
std::optional<std::filesystem::path> config_snapshot_file();

// Reads the snapshot file against `text`: a miss for anything that is not a
// whole snapshot of it, including a file that cannot be read.
std::optional<UserConfig> load_config_snapshot(const std::filesystem::path& file, std::string_view text);

// Replaces the snapshot file. Best effort and quiet: a snapshot that cannot
// be written only costs the next start a parse.
void store_config_snapshot(const std::filesystem::path& file, const UserConfig& config, std::string_view text);

}  // namespace quorveen
