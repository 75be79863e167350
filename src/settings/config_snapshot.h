#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "game/file_seal.h"
#include "game/user_config.h"

// A checked copy of a parsed configuration, so that a start with an unchanged
// file skips the parse. The text stays the only truth: a snapshot names the
// exact text it was made from (length and a 128-bit hash) and carries a hash
// of its own content, and is used only when both still match. Anything else,
// a missing, damaged, truncated or older snapshot, or a text edited by hand,
// is a miss, and the text is parsed as ever.
namespace quorveen {

// What a snapshot knows of the text it was made from.
using TextSeal = FileSeal;
TextSeal seal_of(std::string_view text);

// The seal of a file's text as it is now, read in parts and only hashed.
std::expected<TextSeal, Error> seal_of_file(const std::filesystem::path& file);

// The snapshot of `config`, which is what `text` reads as.
std::string encode_config_snapshot(const UserConfig& config, std::string_view text);
// The same for the text of seal `seal`, when that is known already.
std::string encode_config_snapshot(const UserConfig& config, const TextSeal& seal);

// The configuration in `snapshot` when it was made from exactly the text
// `seal` names and is whole; nothing otherwise. Never trusts a length or count
// it has not checked.
std::optional<UserConfig> decode_config_snapshot(std::string_view snapshot, const TextSeal& seal);

// The most bytes a snapshot of a text of `text_length` bytes can hold; a
// longer file at the snapshot's path is no snapshot of it and is not read.
std::uint64_t snapshot_size_bound(std::uint64_t text_length);

// "config.snapshot" in the program's cache folder, which this creates when
// missing; nothing when there can be no such folder.
std::optional<std::filesystem::path> config_snapshot_file();

// Reads the snapshot file against the configuration file's text as it is now:
// the configuration when the snapshot is a whole one of that text; nothing
// for anything else, including a snapshot that cannot be read, a FIFO, a
// device or a file longer than snapshot_size_bound, which are never read
// further than that bound and never waited on. The text is
// read in parts and only hashed, so a matching long history is never held
// twice. Fails only when the configuration file itself cannot be read.
// `seal`, when given, receives the seal of the text it was checked against.
std::expected<std::optional<UserConfig>, Error> load_config_snapshot(const std::filesystem::path& file,
                                                                     const std::filesystem::path& config_file,
                                                                     TextSeal* seal = nullptr);

// Replaces the snapshot file and removes the temporary copies that earlier
// runs left beside it when they stopped midway. Best effort and quiet: a
// snapshot that cannot be written only costs the next start a parse.
void store_config_snapshot(const std::filesystem::path& file, const UserConfig& config, std::string_view text);
void store_config_snapshot(const std::filesystem::path& file, const UserConfig& config, const TextSeal& seal);

}  // namespace quorveen
