/*
 * Finds the copies of the configuration that file-syncing services leave beside it, gathers their
 * games, and renames copies that have been dealt with. read_conflict_copies picks files by name
 * alone, then parses each one and lists those it could read. That list is what mark_folded takes,
 * and the new names no longer match, so a later scan passes over them.
 */
#include "settings/conflict_copies.h"

#include <algorithm>
#include <system_error>

#include "common/platform/platform.h"
#include "game/record_merge.h"
#include "settings/config_store.h"
#include "settings/platform/platform.h"

namespace quorveen {

namespace {

namespace fs = std::filesystem;

// Compares directly, so the bytes of a non-ASCII UTF-8 character, which can be negative as char,
// simply fail; std::isdigit is undefined for those.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || is_digit(c); }

// Takes `prefix` off the front of `text`; false, and `text` as it was, when it is not there.
bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) {
    return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

// Takes exactly `count` characters that satisfy `accept` off the front.
template <typename Accept>
bool take_run(std::string_view& text, std::size_t count, Accept accept) {
  if (text.size() < count || !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), accept)) {
    return false;
  }
  text.remove_prefix(count);
  return true;
}

// yyyy-mm-dd
bool take_dashed_date(std::string_view& text) {
  // Checks the shape only, so 0000-99-99 passes. A failure midway leaves `text` partly consumed,
  // and the callers then give up on the name.
  return take_run(text, 4, is_digit) && take(text, "-") && take_run(text, 2, is_digit) && take(text, "-") &&
         take_run(text, 2, is_digit);
}

bool is_syncthing_copy(std::string_view name) {
  // The device is named by the first seven characters of its ID.
  return take(name, "config.sync-conflict-") && take_run(name, 8, is_digit) && take(name, "-") &&
         take_run(name, 6, is_digit) && take(name, "-") && take_run(name, 7, is_upper_or_digit) && name == ".toml";
}

bool is_dropbox_copy(std::string_view name) {
  constexpr std::string_view marker = "'s conflicted copy ";
  if (!take(name, "config (") || !name.ends_with(").toml")) {
    return false;
  }
  name.remove_suffix(std::string_view(").toml").size());
  // Searching from the end lets the owner's name contain the marker text itself. In "config (Ana's
  // conflicted copy 0000-00-00).toml" the marker is found at 3; at 0 the name would be empty,
  // which is refused.
  const auto at = name.rfind(marker);
  if (at == std::string_view::npos || at == 0) {
    return false;
  }
  name.remove_prefix(at + marker.size());
  return take_dashed_date(name) && name.empty();
}

bool is_nextcloud_copy(std::string_view name) {
  return take(name, "config (conflicted copy ") && take_dashed_date(name) && take(name, " ") &&
         take_run(name, 6, is_digit) && name == ").toml";
}

bool is_onedrive_copy(std::string_view name) {
  // Windows' computer names: up to 15 letters, digits and hyphens, in capitals.
  if (!take(name, "config-") || !name.ends_with(".toml")) {
    return false;
  }
  name.remove_suffix(std::string_view(".toml").size());
  // "config-PC7.toml" passes, while "config-backup.toml" does not because of its small letters.
  return !name.empty() && name.size() <= 15 &&
         std::ranges::all_of(name, [](char c) { return is_upper_or_digit(c) || c == '-'; });
}

}  // namespace

bool is_conflict_copy_name(std::string_view name) {
  // Each test gets its own copy of the view, so what one has consumed is still there for the next.
  return is_syncthing_copy(name) || is_dropbox_copy(name) || is_nextcloud_copy(name) || is_onedrive_copy(name);
}

ConflictCopiesFound read_conflict_copies(const fs::path& folder) {
  std::vector<fs::path> named;
  std::error_code error;
  // An error ends the loop without throwing: a folder that cannot be opened gives no copies, and a
  // failure midway keeps the names found so far.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const auto name = platform::path_to_utf8(entry->path().filename());
    std::error_code ignored;
    // symlink_status does not follow links, so a link with a matching name is passed over.
    if (name && is_conflict_copy_name(*name) && fs::is_regular_file(entry->symlink_status(ignored))) {
      named.push_back(entry->path());
    }
  }
  // Directory order is unspecified; sorting gives the games and copies in the same order on every
  // run.
  std::ranges::sort(named);
  ConflictCopiesFound found;
  for (const fs::path& copy : named) {
    auto record = read_config_copy(copy);
    // A copy that cannot be read or parsed is left out of `copies` too, so passing that list to
    // mark_folded leaves it under its own name.
    if (!record) {
      continue;
    }
    for (const GridSize size : all_grid_sizes) {
      auto& games = games_of(found.games, size);
      const auto& scores = scores_for(*record, size);
      // Appends without looking for duplicates, so a game held by two copies is in the result
      // twice.
      games.insert(games.end(), scores.begin(), scores.end());
    }
    found.copies.push_back(copy);
  }
  return found;
}

void mark_folded(const std::vector<fs::path>& copies) {
  for (const fs::path& copy : copies) {
    auto folded = copy;
    folded += ".folded";
    // A failed move is ignored; that copy keeps its name, and the next scan finds its games again.
    [[maybe_unused]] const auto moved = platform::move_if_free(copy, folded);
  }
}

}  // namespace quorveen
