#include "settings/config_snapshot.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "child_process.h"
#include "config_samples.h"
#include "sandbox.h"
#include "settings/config_format.h"
#include "settings/config_store.h"
#include "settings/platform/platform.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

// A file as the writer lays it out, with odd paths and extreme numbers, and
// what toml++ reads from it: the snapshot must give exactly that record.
struct Parsed {
  std::string text;
  UserConfig config;
};

Parsed parsed_sample(int scores = 40) {
  UserConfig config = testing::windows_example_config();
  config.right_sound_file = fs::path(u8"/home/玩家/Kid's \"Grid\"/sound/right_sound.wav");
  config.grid_size = GridSize::Size6x6;
  config.theme = ThemeChoice::Ferra;
  for (int i = 0; i < scores; ++i) {
    config.scores_3x3.push_back(testing::score(static_cast<std::uint64_t>(i), 999'999'999, 1'700'000'000 + i, i));
  }
  config.scores_6x6.push_back(testing::score(std::numeric_limits<std::int64_t>::max(), 0, 0, 0));
  const std::string text = *write_config_text(config);
  return {text, *read_config_text(text)};
}

TEST(ConfigSnapshot, GivesBackExactlyWhatTheTextReadsAs) {
  for (const int scores : {0, 1, 40, 5000}) {
    const Parsed sample = parsed_sample(scores);
    const auto back = decode_config_snapshot(encode_config_snapshot(sample.config, sample.text), seal_of(sample.text));
    ASSERT_TRUE(back.has_value()) << scores << " scores";
    EXPECT_TRUE(*back == sample.config) << scores << " scores";
  }
}

// Whatever differs from the text it was made from, or from what was written,
// is a miss: the caller then parses the text, so nothing wrong is ever shown.
TEST(ConfigSnapshot, AnythingButAWholeSnapshotOfTheSameTextIsAMiss) {
  const Parsed sample = parsed_sample();
  const std::string snapshot = encode_config_snapshot(sample.config, sample.text);

  std::string same_length = sample.text;
  same_length[same_length.find("nanos = 999999999") + 16] = '8';
  std::string other_version = snapshot;
  other_version[8] = static_cast<char>(other_version[8] + 1);
  struct Case {
    const char* what;
    std::string snapshot;
    std::string text;
  };
  const Case cases[] = {
      {"no snapshot", "", sample.text},
      {"a text changed by one byte, same length", snapshot, same_length},
      {"a longer text", snapshot, sample.text + "\n"},
      {"a shorter text", snapshot, sample.text.substr(0, sample.text.size() - 1)},
      {"another format version", other_version, sample.text},
      {"a snapshot with a byte more", snapshot + "x", sample.text},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decode_config_snapshot(c.snapshot, seal_of(c.text)).has_value()) << c.what;
  }

  for (std::size_t cut = 0; cut < snapshot.size(); cut += 1 + cut / 3) {
    EXPECT_FALSE(decode_config_snapshot(snapshot.substr(0, cut), seal_of(sample.text)).has_value()) << "cut at " << cut;
  }
  for (std::size_t at = 0; at < snapshot.size(); ++at) {
    for (const unsigned char flip : {0x01, 0x80}) {
      std::string damaged = snapshot;
      damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ flip);
      ASSERT_FALSE(decode_config_snapshot(damaged, seal_of(sample.text)).has_value()) << "bit flipped at byte " << at;
    }
  }
}

// The configuration file is hashed as it is read, part by part: an empty one,
// one shorter than a part and one of many parts each find their snapshot.
TEST(ConfigSnapshot, StoredAndLoadedThroughAFileAndQuietWhereNoneCanBeWritten) {
  const testing::TempDir dir;
  const fs::path file = dir.path() / "config.snapshot";
  const fs::path config_file = dir.path() / "config.toml";
  const Parsed short_sample = parsed_sample();
  const Parsed long_sample = parsed_sample(5000);
  ASSERT_GT(long_sample.text.size(), 10u * 64 * 1024) << "the long text must span many parts";
  // No empty text reads as a configuration, but its seal must still be right;
  // a record with no paths and no scores is the one small enough to be a
  // snapshot of no text at all.
  const Parsed empty{"", UserConfig{}};
  for (const Parsed& sample : {empty, short_sample, long_sample}) {
    fs::remove(file);
    testing::write_bytes(config_file, sample.text);
    const auto none = load_config_snapshot(file, config_file);
    ASSERT_TRUE(none.has_value() && !none->has_value()) << "no snapshot yet, " << sample.text.size() << " bytes";

    store_config_snapshot(file, sample.config, sample.text);
    const auto loaded = load_config_snapshot(file, config_file);
    ASSERT_TRUE(loaded.has_value() && loaded->has_value()) << sample.text.size() << " bytes";
    EXPECT_TRUE(**loaded == sample.config) << sample.text.size() << " bytes";
  }

  // With a snapshot at hand, a configuration file that cannot be read is an
  // error, not a miss: the caller must not take it for an empty history.
  const auto missing = load_config_snapshot(file, dir.path() / "gone.toml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().message.empty());

  // A folder that cannot exist, since a file stands where it would be.
  std::ofstream(dir.path() / "plain") << "x";
  const fs::path nowhere = dir.path() / "plain" / "config.snapshot";
  store_config_snapshot(nowhere, long_sample.config, long_sample.text);
  for (const fs::path& unreadable : {nowhere, dir.path()}) {
    const auto loaded = load_config_snapshot(unreadable, config_file);
    EXPECT_TRUE(loaded.has_value() && !loaded->has_value()) << unreadable;
  }
}

TEST(ConfigSnapshot, TheCacheFolderFollowsTheXdgCacheHome) {
  const testing::TempDir dir;
  const char* before = std::getenv("XDG_CACHE_HOME");
  const std::string kept = before != nullptr ? before : "";
  ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
  const auto file = config_snapshot_file();
  if (before != nullptr) {
    ::setenv("XDG_CACHE_HOME", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, dir.path() / "cache" / "quorveen" / "config.snapshot");
  EXPECT_TRUE(fs::is_directory(file->parent_path())) << "the folder is made when missing";
}

// Through load_config, whatever state the snapshot is in, the game reads
// exactly what toml++ reads from the file, and leaves a snapshot of it behind.
TEST(ConfigSnapshot, LoadingGivesWhatTheTextReadsAsWhateverStateTheSnapshotIsIn) {
  const testing::Sandbox sandbox;
  fs::create_directories(sandbox.config_dir());
  const Parsed sample = parsed_sample(1000);
  std::string same_length = sample.text;
  same_length[same_length.find("nanos = 999999999") + 16] = '8';
  const auto snapshot_now = [&] { return testing::read_bytes(sandbox.snapshot_file()); };
  const auto write_snapshot = [&](const std::string& bytes) { testing::write_bytes(sandbox.snapshot_file(), bytes); };
  const auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return bytes;
  };
  struct Case {
    const char* what;
    std::function<void()> damage;  // done to the snapshot of the sample's text
    std::string text;              // then in the file
  };
  const Case cases[] = {
      {"no snapshot", [&] { fs::remove(sandbox.snapshot_file()); }, sample.text},
      {"a matching snapshot", [] {}, sample.text},
      {"the text changed by one byte, same length", [] {}, same_length},
      {"the text changed in length", [] {}, sample.text + "\n"},
      {"the snapshot cut short", [&] { write_snapshot(snapshot_now().substr(0, 70)); }, sample.text},
      {"the snapshot cut at its last byte",
       [&] {
         const auto bytes = snapshot_now();
         write_snapshot(bytes.substr(0, bytes.size() - 1));
       },
       sample.text},
      {"a byte of the snapshot's content flipped", [&] { write_snapshot(flipped(snapshot_now(), 100)); }, sample.text},
      {"another format version", [&] { write_snapshot(flipped(snapshot_now(), 8)); }, sample.text},
  };
  for (const Case& c : cases) {
    testing::write_bytes(sandbox.config_file(), sample.text);
    ASSERT_TRUE(load_config(sandbox.config_file(), sandbox.sound_dir()).has_value());
    ASSERT_TRUE(decode_config_snapshot(snapshot_now(), seal_of(sample.text)).has_value()) << "a load leaves a snapshot";
    c.damage();
    testing::write_bytes(sandbox.config_file(), c.text);

    const auto loaded = load_config(sandbox.config_file(), sandbox.sound_dir());
    const auto parsed = read_config_text(c.text);
    ASSERT_TRUE(loaded.has_value()) << c.what << ": " << loaded.error().message;
    EXPECT_TRUE(*loaded == *parsed) << c.what;
    const auto left = decode_config_snapshot(snapshot_now(), seal_of(c.text));
    ASSERT_TRUE(left.has_value()) << c.what << ": no snapshot of the text was left";
    EXPECT_TRUE(*left == *parsed) << c.what;
  }

  // A snapshot that names the file's text is what the load gives, unparsed:
  // one made here from another record is believed.
  UserConfig other = sample.config;
  other.theme = ThemeChoice::Light;
  write_snapshot(encode_config_snapshot(other, sample.text));
  const auto believed = load_config(sandbox.config_file(), sandbox.sound_dir());
  ASSERT_TRUE(believed.has_value());
  EXPECT_EQ(believed->theme, ThemeChoice::Light) << "the matching snapshot was not used";
  write_snapshot(encode_config_snapshot(sample.config, sample.text));

  // A cache folder that cannot be made: the file is read all the same.
  std::ofstream(sandbox.root() / "not-a-folder") << "x";
  ::setenv("XDG_CACHE_HOME", (sandbox.root() / "not-a-folder").c_str(), 1);
  const auto loaded = load_config(sandbox.config_file(), sandbox.sound_dir());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_TRUE(*loaded == sample.config) << "an unwritable cache folder";
}

// Killed at any moment of writing its snapshot, a program leaves one that is
// either whole for the text it names or a miss: the next start is right.
TEST(ConfigSnapshot, AKilledWriteLeavesAWholeSnapshotOrAMiss) {
  const testing::TempDir dir;
  const fs::path file = dir.path() / "config.snapshot";
  const fs::path config_file = dir.path() / "config.toml";
  const Parsed small = parsed_sample(10);
  const Parsed large = parsed_sample(20000);
  for (int k = 0; k < 40; ++k) {
    const pid_t child = testing::start_child([&] {
      for (int n = 0;; ++n) {
        const Parsed& sample = n % 2 == 0 ? large : small;
        store_config_snapshot(file, sample.config, sample.text);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + k % 7));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const Parsed* sample : {&small, &large}) {
      testing::write_bytes(config_file, sample->text);
      const auto loaded = load_config_snapshot(file, config_file);
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
      if (*loaded) {
        ASSERT_TRUE(**loaded == sample->config) << "after kill " << k << " the snapshot gave another record";
      }
    }
  }
}

// Whatever stands at the snapshot's path, a start reads the file's own record
// at once: a FIFO is not waited on, a device or a huge file is not read
// through, and none of them is written over. A hang is caught by the test's
// own timeout.
TEST(ConfigSnapshot, WhateverStandsAtItsPathAStartLoadsTheFilesRecord) {
  const testing::Sandbox sandbox;
  const Parsed sample = parsed_sample(3);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool left_alone;  // a snapshot is never written in its place
  };
  const auto fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at; };
  const auto linked_device = [&](const fs::path& at) {
    // Made in the test's own folder, never taken from /dev.
    const fs::path device = sandbox.root() / "zero";
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0) << "making a device takes root";
    fs::create_symlink(device, at);
  };
  const auto sparse = [](const fs::path& at) {
    std::ofstream(at).close();
    fs::resize_file(at, std::uint64_t{1} << 30);
  };
  const auto valid = [&](const fs::path& at) {
    testing::write_bytes(at, encode_config_snapshot(sample.config, sample.text));
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, false},
      {"a FIFO", fifo, true},
      {"a link to a device node", linked_device, true},
      {"a 1 GiB sparse file", sparse, false},
      {"a directory", [](const fs::path& at) { fs::create_directory(at); }, true},
      {"a valid snapshot", valid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(sandbox.snapshot_file());
    fs::remove(sandbox.root() / "zero");
    fs::create_directories(sandbox.snapshot_file().parent_path());
    fs::create_directories(sandbox.config_dir());
    testing::write_bytes(sandbox.config_file(), sample.text);
    c.make(sandbox.snapshot_file());
    const auto type_before = fs::symlink_status(sandbox.snapshot_file()).type();

    const auto loaded = load_config(sandbox.config_file(), sandbox.sound_dir());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_TRUE(*loaded == sample.config);
    if (c.left_alone) {
      EXPECT_EQ(fs::symlink_status(sandbox.snapshot_file()).type(), type_before);
    } else {
      const auto left = decode_config_snapshot(testing::read_bytes(sandbox.snapshot_file()), seal_of(sample.text));
      EXPECT_TRUE(left.has_value()) << "the start left no snapshot of the file";
    }
  }
}

// A snapshot is read no further than one of the text it is checked against
// can reach, and every real snapshot lies within that bound.
TEST(ConfigSnapshot, ItsReadIsBoundByTheTextsLength) {
  for (const int scores : {0, 3, 20000}) {
    const Parsed sample = parsed_sample(scores);
    EXPECT_LE(encode_config_snapshot(sample.config, sample.text).size(), snapshot_size_bound(sample.text.size()))
        << scores << " scores";
  }
  // The tersest text TOML allows for a score still leaves room for its snapshot.
  const std::string terse =
      "right_sound_file = ''\nwrong_sound_file = ''\nfailed_sound_file = ''\nsuccess_sound_file = ''\n"
      "grid_size = 'Size3x3'\ntheme = 'Light'\nscores_4x4 = []\nscores_5x5 = []\nscores_6x6 = []\n"
      "scores_3x3 = [" +
      [] {
        std::string list;
        for (int i = 0; i < 1000; ++i) list += "[[0,0],[0,0]],";
        return list;
      }() +
      "]\n";
  const auto terse_config = read_config_text(terse);
  ASSERT_TRUE(terse_config.has_value()) << terse_config.error().message;
  EXPECT_LE(encode_config_snapshot(*terse_config, terse).size(), snapshot_size_bound(terse.size()));

  // Through the reader itself: of a 1 GiB file, no more than the bound is
  // handed over, and the read fails as too large.
  const testing::TempDir dir;
  const fs::path huge = dir.path() / "config.snapshot";
  std::ofstream(huge).close();
  fs::resize_file(huge, std::uint64_t{1} << 30);
  const std::uint64_t bound = snapshot_size_bound(400);
  std::uint64_t handed = 0;
  const auto read = platform::read_file_in_parts(
      huge, [&](const platform::FilePart& part) { handed += part.bytes.size(); }, bound);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "File too large");
  EXPECT_LE(handed, bound);
  // A file that grows past the bound while it is read is cut off there too.
  const fs::path growing = dir.path() / "growing";
  testing::write_bytes(growing, std::string(3000, 'x'));
  handed = 0;
  const auto grown = platform::read_file_in_parts(
      growing, [&](const platform::FilePart& part) { handed += part.bytes.size(); }, 1000);
  ASSERT_FALSE(grown.has_value());
  EXPECT_LE(handed, 1000u);
  const auto exact = platform::read_file(growing, 3000);
  ASSERT_TRUE(exact.has_value()) << exact.error().message;
  EXPECT_EQ(exact->size(), 3000u);
}

// A snapshot write cut short leaves its temporary copy in the cache folder;
// once older than the program, the next save removes it, as it does the
// configuration's own.
TEST(ConfigSnapshot, TemporariesOfAKilledWriteGoWithTheNextSave) {
  const testing::Sandbox sandbox;
  const fs::path folder = sandbox.snapshot_file().parent_path();
  fs::create_directories(folder);
  fs::create_directories(sandbox.config_dir());
  const fs::path stale = folder / ".config.snapshot.tmp-4242-0";
  const fs::path fresh = folder / ".config.snapshot.tmp-4243-0";
  testing::write_bytes(stale, "half a snapshot");
  testing::write_bytes(fresh, "another copy's save in flight");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));

  ASSERT_TRUE(save_config(testing::windows_example_config(), sandbox.config_file()).has_value());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::is_regular_file(sandbox.snapshot_file()));
}

}  // namespace
}  // namespace quorveen
