#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "game/file_seal.h"
#include "game/grid_size.h"
#include "game/record_merge.h"
#include "game/theme_choice.h"
#include "game/user_config.h"

namespace quorveen {

struct CellClicked {
  std::uint8_t number = 0;
  friend bool operator==(const CellClicked&, const CellClicked&) = default;
};
struct Restart {
  friend bool operator==(const Restart&, const Restart&) = default;
};
struct GridSizeSelected {
  GridSize size = GridSize::Size5x5;
  friend bool operator==(const GridSizeSelected&, const GridSizeSelected&) = default;
};
struct GridSizeSaved {
  friend bool operator==(const GridSizeSaved&, const GridSizeSaved&) = default;
};
struct ThemeSelected {
  ThemeChoice theme = ThemeChoice::KanagawaDragon;
  friend bool operator==(const ThemeSelected&, const ThemeSelected&) = default;
};
// Empty on success, otherwise the failure text ("保存失败: ...").
struct ThemeSaved {
  std::optional<std::string> failure;
  friend bool operator==(const ThemeSaved&, const ThemeSaved&) = default;
};
struct SoundFinished {
  friend bool operator==(const SoundFinished&, const SoundFinished&) = default;
};
struct ShowLeaderboard {
  friend bool operator==(const ShowLeaderboard&, const ShowLeaderboard&) = default;
};
struct CloseLeaderboard {
  friend bool operator==(const CloseLeaderboard&, const CloseLeaderboard&) = default;
};
// Whether the snapshot reached the file: until one does, update owes it a
// save. Once it did: the seal of the text now there and, when the file had
// changed and was merged with the snapshot, the merged record. The rest is
// the task's own: the grid size and theme it sent, its games the file lacked
// and the conflict copies it renamed, for update to tell what is newer.
struct ScoresSaved {
  bool saved = true;
  std::optional<FileSeal> seal{};
  std::optional<UserConfig> merged{};
  GridSize sent_size = GridSize::Size5x5;
  ThemeChoice sent_theme = ThemeChoice::KanagawaDragon;
  ScoreLists written{};
  std::vector<std::filesystem::path> folded{};
  friend bool operator==(const ScoresSaved&, const ScoresSaved&) = default;
};
struct ShowDonation {
  friend bool operator==(const ShowDonation&, const ShowDonation&) = default;
};
struct CloseDonation {
  friend bool operator==(const CloseDonation&, const CloseDonation&) = default;
};
// The games of the conflict copies that read as a configuration, and those copies.
struct ConflictCopiesFound {
  ScoreLists games{};
  std::vector<std::filesystem::path> copies{};
  friend bool operator==(const ConflictCopiesFound&, const ConflictCopiesFound&) = default;
};

using Message =
    std::variant<CellClicked, Restart, GridSizeSelected, GridSizeSaved, ThemeSelected, ThemeSaved, SoundFinished,
                 ShowLeaderboard, CloseLeaderboard, ScoresSaved, ShowDonation, CloseDonation, ConflictCopiesFound>;

}  // namespace quorveen
