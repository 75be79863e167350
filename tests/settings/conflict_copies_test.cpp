/*
 * Checks how leftover conflict copies of the configuration are told by name, read and renamed. The
 * first test runs a table of bare names and touches no disk. The second builds a folder and
 * follows the order the functions are meant for: a read that only collects paths and games, then a
 * marking step that takes the collected paths and renames just those.
 */
#include "settings/conflict_copies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "config_samples.h"
#include "sandbox.h"
#include "settings/config_format.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

TEST(ConflictCopyName, EachToolsNamingAndNothingThatOnlyLooksLikeIt) {
  struct Case {
    const char* name;
    bool copy;
  };
  // Each refused row bends one detail of an accepted shape: a seven-digit date, a lower-case or
  // six-character ending, another stem. A copy with an owner's name needs only a date, one without
  // needs a six-digit time too. After "config-", the 14 characters of DESKTOP-4F2K9Q pass and 17
  // do not. The ".folded" row keeps a copy that was already marked from being taken again.
  const Case cases[] = {
      {"config.sync-conflict-20260102-101112-ABCDEF7.toml", true},
      {"config (Li Wei's conflicted copy 2026-01-02).toml", true},
      {"config (conflicted copy 2026-01-02 101112).toml", true},
      {"config-DESKTOP-4F2K9Q.toml", true},
      {"config.toml", false},
      {"config.toml.lock", false},
      {"config.toml.broken-20260102-101112", false},
      {"config.sync-conflict-20260102-101112-ABCDEF7.toml.folded", false},
      {"config.sync-conflict-2026012-101112-ABCDEF7.toml", false},
      {"config.sync-conflict-20260102-101112-abcdef7.toml", false},
      {"config.sync-conflict-20260102-101112-ABCDEF.toml", false},
      {"settings.sync-conflict-20260102-101112-ABCDEF7.toml", false},
      {"config ('s conflicted copy 2026-01-02).toml", false},
      {"config (Li Wei's conflicted copy 2026-1-02).toml", false},
      {"config (conflicted copy 2026-01-02).toml", false},
      {"config (conflicted copy 2026-01-02 1011).toml", false},
      {"config-backup.toml", false},
      {"config-.toml", false},
      {"config-THISNAMEISTOOLONG.toml", false},
      {"config-DESKTOP.toml.bak", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_conflict_copy_name(c.name), c.copy) << c.name;
  }
}

// What a look in the folder takes and what it leaves: copies that read as a
// configuration, with their games, whether the file has them or not (update
// counts each game once); a copy that is no configuration and every file that
// is no copy stay as they are.
TEST(ReadConflictCopies, TakesTheCopiesThatReadAndLeavesEverythingElse) {
  testing::TempDir dir;
  UserConfig laptop = testing::windows_example_config();
  UserConfig desktop = testing::windows_example_config();
  // One extra game sets the two copies apart, so the result shows whether both were read.
  desktop.scores_4x4.push_back(testing::score(20, 0, 1'765'500'000, 0));
  testing::write_bytes(dir.path() / "config.toml", write_config_text(laptop).value());
  testing::write_bytes(dir.path() / "config-LAPTOP.toml", write_config_text(laptop).value());
  testing::write_bytes(dir.path() / "config.sync-conflict-20260102-101112-ABCDEF7.toml",
                       write_config_text(desktop).value());
  testing::write_bytes(dir.path() / "config (conflicted copy 2026-01-02 101112).toml", "theme = \"Ferra\"\n");
  // The reverse of the copy above: the content is a full configuration, but the name is no copy's.
  testing::write_bytes(dir.path() / "config-backup.toml", write_config_text(desktop).value());
  fs::create_directory(dir.path() / "config-DIRECTORY.toml");
  const auto before = testing::entries(dir.path());

  const ConflictCopiesFound found = read_conflict_copies(dir.path());

  // The comparison is ordered: '-' (0x2D) sorts before '.' (0x2E), so the laptop copy comes first.
  EXPECT_EQ(found.copies, (std::vector{dir.path() / "config-LAPTOP.toml",
                                       dir.path() / "config.sync-conflict-20260102-101112-ABCDEF7.toml"}));
  // Shared games are expected twice: with n games in the sample, the list holds 2n + 1.
  std::vector<Score> games = laptop.scores_4x4;
  games.insert(games.end(), desktop.scores_4x4.begin(), desktop.scores_4x4.end());
  EXPECT_EQ(games_of(found.games, GridSize::Size4x4), games);
  EXPECT_EQ(testing::entries(dir.path()), before) << "reading renames nothing";

  mark_folded(found.copies);
  const auto after = testing::entries(dir.path());
  EXPECT_TRUE(after.contains("config-LAPTOP.toml.folded"));
  EXPECT_TRUE(after.contains("config.sync-conflict-20260102-101112-ABCDEF7.toml.folded"));
  EXPECT_TRUE(after.contains("config (conflicted copy 2026-01-02 101112).toml")) << "not folded, so not renamed";
  // Six entries before and six after: each marked copy was renamed, not duplicated or deleted.
  EXPECT_EQ(after.size(), before.size());
}

}  // namespace
}  // namespace quorveen
