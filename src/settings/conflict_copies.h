#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "game/message.h"

// A sync tool that finds the file changed on two computers keeps one version
// and puts the other beside it under a name of its own. Those copies are
// other computers' games; nothing else in the folder is.
namespace quorveen {

// Whether `name` (UTF-8) is exactly what one of the sync tools calls a
// conflict copy of config.toml:
//   config.sync-conflict-<yyyymmdd>-<hhmmss>-<device>.toml       Syncthing
//   config (<name>'s conflicted copy <yyyy-mm-dd>).toml           Dropbox
//   config (conflicted copy <yyyy-mm-dd> <hhmmss>).toml           Nextcloud, ownCloud
//   config-<COMPUTERNAME>.toml                                    OneDrive
bool is_conflict_copy_name(std::string_view name);

// The regular files in `folder` named as conflict copies that read as a
// configuration, with all their games; a copy that does not read is left out
// and alone. The copies come in name order, so the games do too.
ConflictCopiesFound read_conflict_copies(const std::filesystem::path& folder);

// Renames each copy to "<its name>.folded", never over an existing file. A
// copy that cannot be renamed stays: the next start reads it again and finds
// its games already in the file.
void mark_folded(const std::vector<std::filesystem::path>& copies);

}  // namespace quorveen
