/*
 * Saves, loads and looks at configuration files in a temporary folder and compares the results
 * byte for byte, field for field and message for message. Most cases put files, folders or links
 * in place, call save_config or load_config, then list the folder again to see that nothing stray
 * was left. Loading has three outcomes here: a record, the defaults when there is no file to read,
 * or a LoadError whose kind separates a file that could not be read from one whose text is wrong.
 * Saving goes through a temporary copy that is renamed over the target, which is why inodes,
 * modes, owners, links and leftover copies are checked.
 */
#include "settings/config_store.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "child_process.h"
#include "config_samples.h"
#include "sandbox.h"
#include "settings/config_format.h"
#include "settings/platform/platform.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

// Used to build the default sound paths and compare them; no test here creates this folder.
const fs::path sound_dir = "/games/grid/sound/";

// Uses lstat, so a link is described itself rather than what it points to. A failed call records a
// test failure and returns the zeroed struct. The word struct is needed because a function named
// stat exists too.
struct stat status_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

class ConfigStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path file = dir.path() / "config.toml";
};

// Nothing there is a first start, not an error: the defaults, and no file
// made. So is a directory in the file's place, which no save can replace. Any
// other failure to look is a failure to read with the system's message: the
// file may well be there, and defaults saved in its place would lose it.
TEST_F(ConfigStoreTest, OnlyNothingThereOrNoFileGivesTheDefaults) {
  using platform::Found;
  struct Case {
    const char* what;
    fs::path path;
    std::optional<Found> found;  // none: the look fails with `message`
    std::string message;
  };
  testing::write_bytes(file, testing::windows_example_text);
  fs::create_directory(dir.path() / "folder.toml");
  // A relative link target is resolved from the link's own folder. No gone.toml is ever made
  // there, so following this link ends at nothing.
  fs::create_symlink("gone.toml", dir.path() / "dangling.toml");
  // These two links point at each other, so resolving either one never reaches a file and the
  // system gives up with an error.
  fs::create_symlink("loop-b.toml", dir.path() / "loop-a.toml");
  fs::create_symlink("loop-a.toml", dir.path() / "loop-b.toml");
  // The last three paths fail in the lookup itself: one uses a regular file as a folder, one has a
  // 300-byte name where Linux file systems commonly stop at 255, and one is circular. None of
  // these failures proves that the file is absent, so they must not lead to defaults.
  const Case cases[] = {
      {"a file", file, Found::RegularFile, ""},
      {"nothing", dir.path() / "missing.toml", Found::Nothing, ""},
      {"a link to nothing", dir.path() / "dangling.toml", Found::Nothing, ""},
      {"a directory", dir.path() / "folder.toml", Found::Directory, ""},
      {"a path through a file", file / "config.toml", std::nullopt, "Not a directory"},
      {"a name longer than the system allows", dir.path() / std::string(300, 'x'), std::nullopt, "File name too long"},
      {"links that lead round in a circle", dir.path() / "loop-a.toml", std::nullopt,
       "Too many levels of symbolic links"},
  };
  // Taken after the setup, so the comparison at the end shows that neither looking nor loading
  // created or removed an entry.
  const auto entries_before = testing::entries(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = platform::look_at(c.path);
    const auto loaded = load_config(c.path, sound_dir);
    // Both calls must report the same system message. There is no value to compare in this branch,
    // so the loop moves on before anything is dereferenced.
    if (!c.found) {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().message, c.message);
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error(), (LoadError{LoadError::Kind::Unreadable, c.message}));
      continue;
    }
    ASSERT_TRUE(found.has_value()) << found.error().message;
    EXPECT_EQ(*found, *c.found);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    // A directory counts as no file here: it is found as Directory, yet loads as the defaults,
    // just like a missing path.
    EXPECT_EQ(*loaded, *c.found == Found::RegularFile ? testing::windows_example_config() : default_config(sound_dir));
  }
  // sound_dir already ends in a slash, and joining the file name to it must not add a second one.
  EXPECT_EQ(default_config(sound_dir).right_sound_file, "/games/grid/sound/right_sound.wav");
  EXPECT_EQ(testing::entries(dir.path()), entries_before);
  EXPECT_TRUE(fs::is_empty(dir.path() / "folder.toml"));
}

TEST_F(ConfigStoreTest, LoadFailsOnTextItCannotRead) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  // The first two are encoding errors: 0xE9 opens a three-byte sequence but a newline follows, and
  // 0xFF is invalid even right after a byte order mark. The third is valid TOML with fields
  // missing. In the last, "theme = " fills columns 1 to 8, so the unexpected newline is at column
  // 9.
  const Case cases[] = {
      {testing::windows_example_text + "# caf\xe9\n", "stream did not contain valid UTF-8"},
      {"\xef\xbb\xbf\xff", "stream did not contain valid UTF-8"},
      {"theme = \"Light\"\n", "missing field `right_sound_file`"},
      {"theme = \n", "Error while parsing key-value pair: expected value, saw '\\n' at line 1 column 9"},
  };
  for (const Case& c : cases) {
    testing::write_bytes(file, c.bytes);
    const auto config = load_config(file, sound_dir);
    ASSERT_FALSE(config.has_value()) << c.message;
    // Compares the kind as well as the message: these files were read, so they are Malformed, not
    // Unreadable.
    EXPECT_EQ(config.error(), (LoadError{LoadError::Kind::Malformed, c.message}));
  }
}

TEST_F(ConfigStoreTest, SavedFileHoldsTheExactTextAndLoadsBackEqual) {
  const UserConfig example = testing::windows_example_config();
  ASSERT_TRUE(save_config(example, file).has_value());
  EXPECT_EQ(testing::read_bytes(file), testing::windows_example_text);
  const auto loaded = load_config(file, sound_dir);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(*loaded, example);

  // A shorter record replaces all of a longer file's content.
  const UserConfig defaults = default_config(sound_dir);
  ASSERT_TRUE(save_config(defaults, file).has_value());
  EXPECT_EQ(testing::read_bytes(file), write_config_text(defaults).value());
  // The sole entry left is the file itself, so neither save left its temporary copy behind.
  EXPECT_EQ(testing::entries(dir.path()), std::set<std::string>{"config.toml"});
}

TEST_F(ConfigStoreTest, AFailedSaveLeavesEverythingAsItWas) {
  struct Case {
    const char* what;
    fs::path target;
    UserConfig config;
    std::string message;
  };
  UserConfig before_epoch = default_config(sound_dir);
  // The -5 places the score's time before the Unix epoch. The path in this case is writable, so it
  // is the record alone that makes the save fail.
  before_epoch.scores_3x3.push_back(testing::score(1, 0, -5, 0));
  fs::create_directory(dir.path() / "directory.toml");
  testing::write_bytes(file, testing::windows_example_text);

  // File system failures carry the save prefix before the system's text, while a record that
  // cannot be written out gives its own message without it.
  const Case cases[] = {
      {"a directory at the path", dir.path() / "directory.toml", default_config(sound_dir),
       "配置保存失败：Is a directory"},
      {"a missing directory", dir.path() / "missing" / "config.toml", default_config(sound_dir),
       "配置保存失败：No such file or directory"},
      {"a record the file cannot hold", file, before_epoch, "SystemTime must be later than UNIX_EPOCH"},
  };
  const auto entries_before = testing::entries(dir.path());
  for (const Case& c : cases) {
    const auto saved = save_config(c.config, c.target);
    ASSERT_FALSE(saved.has_value()) << c.what;
    EXPECT_EQ(saved.error().message, c.message) << c.what;
    EXPECT_EQ(testing::entries(dir.path()), entries_before) << c.what;
    EXPECT_TRUE(fs::is_empty(dir.path() / "directory.toml")) << c.what;
    EXPECT_EQ(testing::read_bytes(file), testing::windows_example_text) << c.what;
  }
}

TEST_F(ConfigStoreTest, TheReplacementKeepsPermissionsAndOwner) {
  // Null when the system has no such user; the ownership change is then skipped. It is skipped for
  // ordinary users as well, since giving a file away takes root.
  const passwd* nobody = ::getpwnam("nobody");
  // Creation modes are cut by the umask: under 022, a file created with 0666 ends up 0644. The
  // mode therefore has to be carried over from the old file, and 0666 shows whether it was.
  for (const mode_t mode : {0600U, 0640U, 0604U, 0666U}) {
    testing::write_bytes(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    if (::geteuid() == 0 && nobody != nullptr) {
      ASSERT_EQ(::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    const struct stat before = status_of(file);

    ASSERT_TRUE(save_config(default_config(sound_dir), file).has_value());
    const struct stat after = status_of(file);
    // The mask drops the file type bits and keeps the permissions together with setuid, setgid and
    // sticky.
    EXPECT_EQ(after.st_mode & 07777, mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // The old file still exists while its replacement is being written, so the two cannot share an
    // inode number.
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not rewritten in place";
  }

  // A new file gets what creating it directly would give.
  const mode_t old_mask = ::umask(022);
  const fs::path fresh = dir.path() / "fresh.toml";
  // The umask belongs to the whole process. It is put back right after this call and before the
  // assertion, which would leave the test early on failure.
  const auto saved = save_config(default_config(sound_dir), fresh);
  ::umask(old_mask);
  ASSERT_TRUE(saved.has_value());
  // 0666 with the bits of 022 removed is 0644.
  EXPECT_EQ(status_of(fresh).st_mode & 07777, 0644U);
}

TEST_F(ConfigStoreTest, ALinkIsWrittenThroughAndStaysALink) {
  fs::create_directories(dir.path() / "real");
  fs::create_directories(dir.path() / "config");
  const fs::path target = dir.path() / "real" / "scores.toml";
  const fs::path link = dir.path() / "config" / "config.toml";
  const fs::path chained = dir.path() / "config" / "chained.toml";
  const fs::path dangling = dir.path() / "config" / "dangling.toml";
  testing::write_bytes(target, "old");
  ::chmod(target.c_str(), 0640);
  // Relative to the folder holding the link, not to the working directory. The link and its target
  // sit in different folders, so a save that resolved the path wrongly would miss the target.
  fs::create_symlink("../real/scores.toml", link);
  // Two hops: chained.toml leads to config.toml, which leads to ../real/scores.toml. Replacing the
  // middle link would break the chain.
  fs::create_symlink("config.toml", chained);
  fs::create_symlink(dir.path() / "real" / "new.toml", dangling);

  const UserConfig example = testing::windows_example_config();
  for (const fs::path& path : {link, chained}) {
    // Resets the content, so the second pass cannot succeed on what the first one wrote.
    testing::write_bytes(target, "old");
    ASSERT_TRUE(save_config(example, path).has_value()) << path;
    EXPECT_TRUE(fs::is_symlink(path)) << path;
    EXPECT_EQ(testing::read_bytes(target), testing::windows_example_text) << path;
    EXPECT_EQ(status_of(target).st_mode & 07777, 0640U);
    const auto loaded = load_config(path, sound_dir);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, example);
  }

  // Saving through a link to nothing creates the file it names and leaves the link in place.
  ASSERT_TRUE(save_config(example, dangling).has_value());
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(testing::read_bytes(dir.path() / "real" / "new.toml"), testing::windows_example_text);
  EXPECT_EQ(testing::entries(dir.path() / "real"), (std::set<std::string>{"new.toml", "scores.toml"}));
}

// A crash between writing the temporary copy and renaming it leaves the copy
// behind; the next successful save clears those older than the running
// program, and nothing else: not a copy made since it started (another
// instance may be writing it right now), not another file's, not one that is
// not a plain file.
TEST_F(ConfigStoreTest, ASuccessfulSaveClearsTemporariesLeftByEarlierRuns) {
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::create_directories(dir.path() / "real");
  fs::create_symlink("real/scores.toml", dir.path() / "linked.toml");
  // Temporary copies carry the name of the real file and sit beside it, so the one for linked.toml
  // is in real and is named after scores.toml.
  const fs::path stale[] = {dir.path() / ".config.toml.tmp-4242-0", dir.path() / ".config.toml.tmp-17-3",
                            dir.path() / "real" / ".scores.toml.tmp-99-1"};
  const fs::path kept[] = {dir.path() / ".config.toml.tmp-31337-0", dir.path() / ".other.toml.tmp-4242-0",
                           dir.path() / "config.toml.broken-20260101-000000", dir.path() / "notes.tmp-1"};
  for (const fs::path& path : stale) {
    testing::write_bytes(path, "half a record");
    fs::last_write_time(path, an_hour_ago);
  }
  for (const fs::path& path : kept) {
    testing::write_bytes(path, "someone's");
  }
  // Skips the first path, which has a matching name and must survive by its recent time alone. The
  // others are made old, so they can survive only because their names do not match.
  for (const fs::path& path : std::span(kept).subspan(1)) {
    fs::last_write_time(path, an_hour_ago);
  }
  fs::create_directory(dir.path() / ".config.toml.tmp-dir");
  fs::last_write_time(dir.path() / ".config.toml.tmp-dir", an_hour_ago);

  // A save that fails must not clear anything, so this one runs while the stale copies are still
  // there.
  UserConfig unwritable = testing::windows_example_config();
  unwritable.scores_3x3.push_back(testing::score(1, 0, -60, 0));
  ASSERT_FALSE(save_config(unwritable, file).has_value());
  for (const fs::path& path : stale) {
    EXPECT_TRUE(fs::exists(path)) << path << " went with a failed save";
  }

  ASSERT_TRUE(save_config(testing::windows_example_config(), file).has_value());
  // A second save is needed because each clears only its own target's copies: the first handles
  // config.toml, this one scores.toml in real.
  ASSERT_TRUE(save_config(testing::windows_example_config(), dir.path() / "linked.toml").has_value());
  for (const fs::path& path : stale) {
    EXPECT_FALSE(fs::exists(path)) << path;
  }
  for (const fs::path& path : kept) {
    EXPECT_EQ(testing::read_bytes(path), "someone's") << path;
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / ".config.toml.tmp-dir"));
  EXPECT_EQ(testing::read_bytes(file), testing::windows_example_text);
  EXPECT_EQ(testing::read_bytes(dir.path() / "real" / "scores.toml"), testing::windows_example_text);
}

// Root ignores permission bits, so the user who meets a read-only file is
// played by a child that has become "nobody". The directory is open to it, so
// only the file's own read-only bit stands between it and a replacing rename.
// A file it may not read, and one in a folder it may not search, are files
// that could not be read, not absent ones.
TEST_F(ConfigStoreTest, AReadOnlyFileLoadsButIsNeverReplaced) {
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const fs::path control = dir.path() / "control.toml";
  const fs::path secret = dir.path() / "secret.toml";
  const fs::path locked = dir.path() / "locked" / "config.toml";
  fs::create_directory(locked.parent_path());
  testing::write_bytes(locked, testing::windows_example_text);
  // A folder without its execute bit cannot be searched, so opening the file inside fails although
  // that file's own mode was left alone.
  ASSERT_EQ(::chmod(locked.parent_path().c_str(), 0666), 0);
  testing::write_bytes(file, testing::windows_example_text);
  // The control lies in the same folder and is saved by the same child. Its success shows that the
  // other save was refused for the file's mode, not for the folder or the user.
  testing::write_bytes(control, testing::windows_example_text);
  testing::write_bytes(secret, testing::windows_example_text);
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(control.c_str(), 0666), 0);
  // These modes deny owner, group and others alike, so the outcome is the same when the tests are
  // run by an ordinary user and the child owns the files.
  ASSERT_EQ(::chmod(secret.c_str(), 0000), 0);

  // The child reports in text because a failed expectation inside it would be recorded in its own
  // memory and never reach the parent.
  const auto outcome = testing::run_in_child(
      [&] {
        // Should the child still be root, this line makes the comparison fail instead of letting
        // permission checks that root bypasses decide the result.
        std::string report = ::geteuid() == 0 ? "root\n" : "unprivileged\n";
        const auto loaded = load_config(file, sound_dir);
        report += "load: " +
                  (loaded ? std::string(*loaded == testing::windows_example_config() ? "equal" : "different")
                          : loaded.error().message) +
                  "\n";
        const auto saved = save_config(default_config(sound_dir), file);
        report += "save: " + (saved ? std::string("done") : saved.error().message) + "\n";
        for (const auto& [name, path] : {std::pair{"secret", secret}, std::pair{"locked", locked}}) {
          const auto unreadable = load_config(path, sound_dir);
          report +=
              std::string(name) + ": " +
              (unreadable                                               ? std::string("read")
               : unreadable.error().kind == LoadError::Kind::Unreadable ? "unreadable, " + unreadable.error().message
                                                                        : "malformed, " + unreadable.error().message) +
              "\n";
        }
        const auto writable = save_config(default_config(sound_dir), control);
        report += "control: " + (writable ? std::string("done") : writable.error().message) + "\n";
        return report;
      },
      /*unprivileged=*/true);
  ::chmod(locked.parent_path().c_str(), 0755);

  ASSERT_EQ(outcome.exit_status, 0) << outcome.output;
  EXPECT_EQ(outcome.output,
            "unprivileged\n"
            "load: equal\n"
            "save: 配置保存失败：Permission denied\n"
            "secret: unreadable, Permission denied\n"
            "locked: unreadable, Permission denied\n"
            "control: done\n");
  EXPECT_EQ(testing::read_bytes(file), testing::windows_example_text);
  EXPECT_EQ(status_of(file).st_mode & 07777, 0444U);
  EXPECT_EQ(testing::read_bytes(control), write_config_text(default_config(sound_dir)).value());
  // The refused save left no temporary copy, and neither did the one that replaced the control.
  EXPECT_EQ(testing::entries(dir.path()),
            (std::set<std::string>{"config.toml", "control.toml", "locked", "secret.toml"}));
}

}  // namespace
}  // namespace quorveen
