#include "settings/save_tasks.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "config_samples.h"
#include "sandbox.h"
#include "settings/config_format.h"
#include "settings/config_snapshot.h"
#include "settings/config_store.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

// What a save said, as text that shows well in a failed expectation.
template <typename Done>
std::string outcome(const std::expected<Done, Error>& saved) {
  return saved ? "done" : "failed: " + saved.error().message;
}

// The save tasks are given no path, and the tests look for their result at the sandbox's
// config_file(). Each test gets a new fixture, so its streams start empty and can be compared
// whole.
class SaveTasksTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  std::ostringstream report;
  std::ostringstream diagnostics;
  SaveStreams streams{.report = &report, .diagnostics = &diagnostics};

  UserConfig saved() {
    const auto config = load_config(sandbox.config_file(), sandbox.sound_dir());
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // loaded config. A failed load is recorded here, and the caller then compares against an empty
    // UserConfig instead of stopping.
    EXPECT_TRUE(config.has_value()) << config.error().message;
    return config.value_or(UserConfig{});
  }

  // A file as a player may have left it: hand-edited cue path, a comment,
  // scores out of order, the light theme.
  UserConfig write_hand_edited_file() {
    fs::create_directories(sandbox.config_dir());
    testing::write_bytes(sandbox.config_file(),
                         "# my settings\n"
                         "right_sound_file = '/home/me/sounds/ding.ogg'\n"
                         "wrong_sound_file = '/s/wrong.wav'\n"
                         "failed_sound_file = '/s/failed.wav'\n"
                         "success_sound_file = '/s/success.wav'\n"
                         "grid_size = \"Size4x4\"\n"
                         "theme = \"Light\"\n"
                         "scores_3x3 = [[[12, 0], [1700000000, 0]], [[9, 5], [1700000100, 7]]]\n"
                         "scores_4x4 = []\n"
                         "scores_5x5 = []\n"
                         "scores_6x6 = []\n");
    UserConfig config;
    config.right_sound_file = "/home/me/sounds/ding.ogg";
    config.wrong_sound_file = "/s/wrong.wav";
    config.failed_sound_file = "/s/failed.wav";
    config.success_sound_file = "/s/success.wav";
    config.grid_size = GridSize::Size4x4;
    config.theme = ThemeChoice::Light;
    // Must stay in step with the text above. Each entry is a duration and a time, both as seconds
    // and nanoseconds: [[9, 5], [1700000100, 7]] becomes score(9, 5, 1'700'000'100, 7). The
    // 12-second score stays first, as in the file.
    config.scores_3x3 = {testing::score(12, 0, 1'700'000'000, 0), testing::score(9, 5, 1'700'000'100, 7)};
    return config;
  }
};

TEST_F(SaveTasksTest, AThemeChosenOnAFreshInstallationWritesTheDefaultsWithIt) {
  EXPECT_EQ(outcome(run_theme_save(ThemeChoice::Ferra, streams)), "done");
  // No file exists yet, so the save has to start from the defaults; only the theme may differ from
  // them.
  UserConfig expected = default_config(sandbox.sound_dir());
  expected.theme = ThemeChoice::Ferra;
  EXPECT_EQ(testing::read_bytes(sandbox.config_file()), write_config_text(expected).value());
  // The lines themselves are the data paths' to pin; here, that the save built
  // the folders and let their report through.
  EXPECT_TRUE(fs::is_directory(sandbox.work() / "image"));
  EXPECT_TRUE(fs::is_directory(sandbox.sound_dir()));
  EXPECT_EQ(std::ranges::count(report.str(), '\n'), 3) << report.str();
  EXPECT_EQ(diagnostics.str(), "");
}

TEST_F(SaveTasksTest, SettingSavesChangeOnlyTheirFieldOfWhatTheFileHolds) {
  UserConfig expected = write_hand_edited_file();

  EXPECT_EQ(outcome(run_grid_size_save(GridSize::Size6x6, streams)), "done");
  expected.grid_size = GridSize::Size6x6;
  // expected gathers the changes of both saves. The later comparison therefore also shows that the
  // theme save kept the Size6x6 written here, along with the scores and the cue paths.
  EXPECT_EQ(saved(), expected);

  EXPECT_EQ(outcome(run_theme_save(ThemeChoice::CatppuccinMocha, streams)), "done");
  expected.theme = ThemeChoice::CatppuccinMocha;
  EXPECT_EQ(saved(), expected);
  EXPECT_EQ(saved().right_sound_file, "/home/me/sounds/ding.ogg");
  EXPECT_EQ(diagnostics.str(), "");
}

// The completion save against whatever happened to the file since this run
// last wrote it: the run wrote `base` (two 3x3 games) and has since completed
// one more game, which the file lacks.
TEST_F(SaveTasksTest, TheCompletionSaveStartsFromTheFileAsItIsNow) {
  const Score first = testing::score(12, 0, 1'700'000'000, 0);
  const Score second = testing::score(9, 5, 1'700'000'100, 7);
  const Score ours = testing::score(10, 1, 1'700'000'200, 3);
  const Score outside = testing::score(8, 0, 1'700'000'150, 9);
  UserConfig base = write_hand_edited_file();
  base.scores_3x3 = {second, first};

  const auto with = [](UserConfig config, auto change) {
    change(config);
    return config;
  };
  const auto text_of = [](const UserConfig& config) { return write_config_text(config).value(); };
  const UserConfig edited = with(base, [](UserConfig& c) { c.right_sound_file = "/home/me/sounds/chime.flac"; });
  const UserConfig added = with(base, [&](UserConfig& c) { c.scores_3x3.insert(c.scores_3x3.begin(), outside); });
  const UserConfig deleted = with(base, [&](UserConfig& c) { c.scores_3x3 = {first}; });
  const UserConfig both = with(added, [](UserConfig& c) {
    c.right_sound_file = "/home/me/sounds/chime.flac";
    c.theme = ThemeChoice::Ferra;
  });
  const UserConfig snapshot = with(base, [&](UserConfig& c) { c.scores_3x3 = {second, ours, first}; });

  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::string result;                    // "done" or the failure
    std::optional<UserConfig> file_after;  // as it reads afterwards; none: the bytes stay as they were
    bool merged = false;
    bool kept_aside = false;
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, "done", snapshot},
      {"a cue path edited", [&](const fs::path& f) { testing::write_bytes(f, text_of(edited)); }, "done",
       with(edited,
            [&](UserConfig& c) {
              c.scores_3x3 = {second, ours, first};
            }),
       true},
      {"an outside score added", [&](const fs::path& f) { testing::write_bytes(f, text_of(added)); }, "done",
       with(base,
            [&](UserConfig& c) {
              c.scores_3x3 = {outside, second, ours, first};
            }),
       true},
      {"an outside score deleted stays deleted", [&](const fs::path& f) { testing::write_bytes(f, text_of(deleted)); },
       "done",
       with(base,
            [&](UserConfig& c) {
              c.scores_3x3 = {ours, first};
            }),
       true},
      {"an edit and an added score", [&](const fs::path& f) { testing::write_bytes(f, text_of(both)); }, "done",
       with(both,
            [&](UserConfig& c) {
              c.scores_3x3 = {outside, second, ours, first};
            }),
       true},
      {"the file replaced by rename",
       [&](const fs::path& f) {
         testing::write_bytes(f.parent_path() / ".syncthing.config.toml.tmp", text_of(both));
         fs::rename(f.parent_path() / ".syncthing.config.toml.tmp", f);
       },
       "done",
       with(both,
            [&](UserConfig& c) {
              c.scores_3x3 = {outside, second, ours, first};
            }),
       true},
      {"now invalid: kept aside, the record written",
       [](const fs::path& f) { testing::write_bytes(f, "right_sound_file = '/home/me/sounds/ch"); }, "done", snapshot,
       false, true},
      {"now unreadable: the save fails and nothing is touched",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_symlink("config.toml", f);
       },
       "failed: 配置保存失败：Too many levels of symbolic links", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Sandbox box;
    fs::create_directories(box.config_dir());
    const auto sealed = save_sealed_config(base, box.config_file());
    ASSERT_TRUE(sealed.has_value());
    c.change(box.config_file());
    const auto before = testing::entries(box.config_dir());
    std::ostringstream errors;
    SaveConfig save{.snapshot = snapshot, .base = *sealed};
    games_of(save.unsaved, GridSize::Size3x3) = {ours};

    const auto written = run_config_save(save, {.report = &report, .diagnostics = &errors});

    EXPECT_EQ(outcome(written), c.result);
    if (!c.file_after) {
      EXPECT_EQ(testing::entries(box.config_dir()), before);
      EXPECT_EQ(errors.str(), "❌ 保存失败: " + c.result.substr(std::string("failed: ").size()) + "\n");
      continue;
    }
    const auto loaded = load_sealed_config(box.config_file(), box.sound_dir());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->config, *c.file_after);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->seal, loaded->seal) << "the seal names the text now in the file";
    EXPECT_EQ(written->merged.has_value(), c.merged);
    if (written->merged) {
      EXPECT_EQ(*written->merged, *c.file_after) << "the answer carries what the file now holds";
    }
    const auto names = testing::entries(box.config_dir());
    const auto broken =
        std::ranges::count_if(names, [](const std::string& n) { return n.starts_with("config.toml.broken-"); });
    EXPECT_EQ(broken, c.kept_aside ? 1 : 0);
    if (c.kept_aside) {
      EXPECT_TRUE(errors.str().starts_with("❌ 配置文件 ")) << errors.str();
      EXPECT_NE(errors.str().find("已原样保留为 "), std::string::npos) << errors.str();
    } else {
      EXPECT_EQ(errors.str(), "");
    }
  }
}

// A file whose text is still the one this run wrote is replaced without
// being parsed: were it parsed, this text, which is no configuration, would
// be kept aside.
TEST_F(SaveTasksTest, AnUnchangedFileIsOnlyHashedNeverParsed) {
  fs::create_directories(sandbox.config_dir());
  const std::string text = "not a configuration, yet the text this run wrote\n";
  testing::write_bytes(sandbox.config_file(), text);
  const UserConfig snapshot = testing::windows_example_config();
  const auto written = run_config_save(SaveConfig{.snapshot = snapshot, .base = seal_of(text)}, streams);
  EXPECT_EQ(outcome(written), "done");
  EXPECT_EQ(testing::read_bytes(sandbox.config_file()), testing::windows_example_text);
  EXPECT_EQ(testing::entries(sandbox.config_dir()), std::set<std::string>{"config.toml"});
  EXPECT_FALSE(written->merged.has_value());
}

// What a failure becomes in each task, and that nothing is written: a file
// that failed to read keeps its scores, one that could not even be looked at
// is not taken for a missing one, no paths means no file at all, and a file
// that cannot be replaced fails even the save that reads nothing.
TEST_F(SaveTasksTest, FailuresWriteNothingAndAreNeverSilent) {
  struct Case {
    const char* what;
    void (*prepare)(const testing::Sandbox&);
    std::string message;
    bool config_save_fails = false;
    std::string config_save_message = message;  // when the write, not the read, is what fails
  };
  const Case cases[] = {
      {"a file that is not valid TOML",
       [](const testing::Sandbox& box) {
         fs::create_directories(box.config_dir());
         testing::write_bytes(box.config_file(), "theme = \"Light\"\ntheme = \"Ferra\"\n");
       },
       "Error while parsing key-value pair: cannot redefine existing string 'theme' at line 2 column 9"},
      {"a file with a missing key",
       [](const testing::Sandbox& box) {
         fs::create_directories(box.config_dir());
         testing::write_bytes(box.config_file(),
                              testing::windows_example_text.substr(testing::windows_example_text.find("grid_size")));
       },
       "missing field `right_sound_file`"},
      {"a file that cannot be looked at",
       [](const testing::Sandbox& box) {
         fs::create_directories(box.config_dir());
         fs::create_symlink("config.toml", box.config_file());
       },
       "Too many levels of symbolic links", /*config_save_fails=*/true,
       "配置保存失败：Too many levels of symbolic links"},
      {"a file named image where the directory belongs",
       [](const testing::Sandbox& box) { testing::write_bytes(box.work() / "image", ""); }, "File exists",
       /*config_save_fails=*/true},
      {"a directory where the file belongs",
       [](const testing::Sandbox& box) { fs::create_directories(box.config_file()); }, "配置保存失败：Is a directory",
       /*config_save_fails=*/true},
  };
  for (const Case& c : cases) {
    testing::Sandbox box;
    c.prepare(box);
    const bool had_dir = fs::exists(box.config_dir());
    const auto entries_before = had_dir ? testing::entries(box.config_dir()) : std::set<std::string>{};
    const auto entry = [&] { return fs::symlink_status(box.config_file()).type(); };
    const fs::file_type type_before = entry();
    const bool had_file = type_before == fs::file_type::regular;
    const std::string before = had_file ? testing::read_bytes(box.config_file()) : "";

    std::ostringstream grid_errors;
    EXPECT_EQ(outcome(run_grid_size_save(GridSize::Size3x3, {.report = &report, .diagnostics = &grid_errors})),
              "failed: " + c.message);
    EXPECT_EQ(grid_errors.str(), "❌ 保存失败: " + c.message + "\n") << c.what;

    std::ostringstream theme_errors;
    EXPECT_EQ(outcome(run_theme_save(ThemeChoice::Ferra, {.report = &report, .diagnostics = &theme_errors})),
              "failed: " + c.message)
        << c.what;
    EXPECT_EQ(theme_errors.str(), "") << c.what << ": update reports a theme failure, not the task";

    if (c.config_save_fails) {
      std::ostringstream config_errors;
      EXPECT_EQ(outcome(run_config_save(SaveConfig{testing::windows_example_config()},
                                        {.report = &report, .diagnostics = &config_errors})),
                "failed: " + c.config_save_message);
      EXPECT_EQ(config_errors.str(), "❌ 保存失败: " + c.config_save_message + "\n") << c.what;
    }

    EXPECT_EQ(entry(), type_before) << c.what;
    if (had_dir) {
      EXPECT_EQ(testing::entries(box.config_dir()), entries_before) << c.what << ": no file left behind";
    }
    if (had_file) {
      EXPECT_EQ(testing::read_bytes(box.config_file()), before) << c.what;
    } else if (type_before == fs::file_type::directory) {
      EXPECT_TRUE(fs::is_empty(box.config_file())) << c.what;
    }
  }
}

// One entry at a path, as lstat sees it, and what a file there holds: two
// equal ones are the same thing, untouched, link for link and byte for byte.
struct Entry {
  fs::path path;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  dev_t node = 0;
  std::string link;
  std::string bytes;
  friend bool operator==(const Entry&, const Entry&) = default;
};

Entry entry_at(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  Entry entry{.path = path,
              .device = info.st_dev,
              .inode = info.st_ino,
              .mode = info.st_mode,
              .node = info.st_rdev,
              .link = "",
              .bytes = ""};
  if (S_ISLNK(info.st_mode)) entry.link = fs::read_symlink(path).string();
  if (S_ISREG(info.st_mode)) entry.bytes = testing::read_bytes(path);
  return entry;
}

void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::copy(path.native().begin(), path.native().end(), address.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// Whatever stands at the configuration's path, start-up and both kinds of
// save neither wait on it nor write over it, nor over what a link there leads
// to: a regular file, and one a link leads to, are saved; anything else that
// is no file is unreadable, saying what it is, and stays as it was; a
// directory gives the defaults and fails every save. A hang here is caught by
// the test's own timeout.
TEST_F(SaveTasksTest, WhateverStandsAtThePathOnlyARegularFileIsEverWritten) {
  const fs::path elsewhere = sandbox.root() / "elsewhere";
  fs::create_directories(elsewhere);
  const auto write_file = [](const fs::path& at) { testing::write_bytes(at, testing::windows_example_text); };
  const auto fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at; };
  // The device is made here, never taken from /dev: a write through the link would replace it, not the machine's.
  const auto zero_device = [](const fs::path& at) {
    ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0) << at << ": making a device takes root";
  };
  const auto linked_to = [&](std::function<void(const fs::path&)> make, const char* name) {
    return std::function<void(const fs::path&)>([&elsewhere, make, name](const fs::path& at) {
      make(elsewhere / name);
      fs::create_symlink(elsewhere / name, at);
    });
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string load;  // "file", "defaults" or the message of an unreadable file
    bool saved;
    std::string failure{};  // of each save, when it is not saved
  };
  const std::string device_message = "它不是普通文件，而是一个字符设备";
  const std::string fifo_message = "它不是普通文件，而是一个命名管道";
  const Case cases[] = {
      {"a regular file", write_file, "file", true},
      {"a link to a regular file", linked_to(write_file, "dotfiles.toml"), "file", true},
      {"a link to a device node", linked_to(zero_device, "zero"), device_message, false, device_message},
      {"a FIFO", fifo, fifo_message, false, fifo_message},
      {"a link to a FIFO", linked_to(fifo, "fifo"), fifo_message, false, fifo_message},
      {"a socket", make_socket, "它不是普通文件，而是一个套接字", false, "它不是普通文件，而是一个套接字"},
      {"a directory", [](const fs::path& at) { fs::create_directory(at); }, "defaults", false, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::remove_all(sandbox.config_dir());
    fs::create_directories(sandbox.config_dir());
    c.make(sandbox.config_file());
    const Entry at_path = entry_at(sandbox.config_file());
    const std::optional<Entry> target = fs::is_symlink(sandbox.config_file())
                                            ? std::optional(entry_at(fs::read_symlink(sandbox.config_file())))
                                            : std::nullopt;

    const auto loaded = load_config(sandbox.config_file(), sandbox.sound_dir());
    if (c.load == "file") {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
      EXPECT_EQ(*loaded, testing::windows_example_config());
    } else if (c.load == "defaults") {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
      EXPECT_EQ(*loaded, default_config(sandbox.sound_dir()));
    } else {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error(), (LoadError{LoadError::Kind::Unreadable, c.load}));
    }

    UserConfig played = testing::windows_example_config();
    played.scores_3x3.push_back(testing::score(7, 0, 1'800'000'000, 0));
    const auto theme = run_theme_save(ThemeChoice::Ferra, streams);
    // The game last saw the file as the theme save left it.
    const auto seen = seal_config_file(sandbox.config_file());
    const auto completion =
        run_config_save(SaveConfig{.snapshot = played, .base = seen.value_or(std::nullopt)}, streams);
    if (c.saved) {
      EXPECT_EQ(outcome(theme), "done");
      EXPECT_EQ(outcome(completion), "done");
      // Saved where the file is, a link kept as the same link.
      const fs::path file = target ? target->path : sandbox.config_file();
      EXPECT_EQ(testing::read_bytes(file), write_config_text(played).value());
      if (target) {
        EXPECT_EQ(entry_at(sandbox.config_file()), at_path);
      }
      continue;
    }
    EXPECT_EQ(outcome(theme), "failed: " + (c.load == "defaults" ? "配置保存失败：" + c.failure : c.failure));
    EXPECT_EQ(outcome(completion), "failed: 配置保存失败：" + c.failure);
    EXPECT_EQ(entry_at(sandbox.config_file()), at_path);
    if (target) {
      EXPECT_EQ(entry_at(target->path), *target);
    }
    EXPECT_EQ(testing::entries(sandbox.config_dir()), std::set<std::string>{"config.toml"}) << "nothing left beside it";
  }
}

}  // namespace
}  // namespace quorveen
