/*
 * Runs build_data_paths against real directories in a temporary sandbox and checks the returned
 * paths or error, the text it reports and what is on disk afterwards. The build helper captures
 * the first two together. Working directory and environment belong to the whole process, so the
 * tests steer the code by changing those, and the fixture's Sandbox puts them back. Images and
 * sounds follow the working directory while the configuration follows XDG_CONFIG_HOME or HOME, so
 * a test can move one and leave the other.
 */
#include "settings/data_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <barrier>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

const std::string config_line = "the config root dir is build complete!\n";
const std::string image_line = "the image dir is build complete!\n";
const std::string sound_line = "the sound dir is build complete!\n";

// Must stay default-constructible: the overlapping-calls test sizes a vector of these before its
// threads fill them.
struct Built {
  std::expected<DataPaths, Error> paths;
  std::string report;
};

Built build() {
  std::ostringstream report;
  auto paths = build_data_paths(report);
  return {std::move(paths), report.str()};
}

class DataPathsTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
};

TEST_F(DataPathsTest, FirstCallCreatesTheThreeDirectoriesAndReportsThemInOrder) {
  const Built first = build();
  ASSERT_TRUE(first.paths.has_value()) << first.paths.error().message;
  EXPECT_EQ(first.report, config_line + image_line + sound_line);

  const DataPaths& paths = *first.paths;
  EXPECT_EQ(paths.product_id, "quorveen");
  EXPECT_EQ(paths.version, "1.0.2");
  EXPECT_EQ(paths.config_dir, sandbox.config_dir());
  EXPECT_EQ(paths.config_file, sandbox.config_file());
  // Compared as strings because the trailing slash is part of the result.
  EXPECT_EQ(paths.image_dir.string(), sandbox.work().string() + "/image/");
  EXPECT_EQ(paths.sound_dir.string(), sandbox.work().string() + "/sound/");
  EXPECT_TRUE(fs::is_directory(paths.config_dir));
  EXPECT_TRUE(fs::is_directory(paths.image_dir));
  EXPECT_TRUE(fs::is_directory(paths.sound_dir));
  EXPECT_FALSE(fs::exists(paths.config_file));
  EXPECT_TRUE(fs::is_empty(paths.config_dir));
}

TEST_F(DataPathsTest, LaterCallsChangeAndReportNothing) {
  ASSERT_TRUE(build().paths.has_value());
  const auto before = testing::entries(sandbox.work());
  const Built again = build();
  ASSERT_TRUE(again.paths.has_value());
  EXPECT_EQ(again.report, "");
  EXPECT_EQ(testing::entries(sandbox.work()), before);
}

TEST_F(DataPathsTest, ARemovedDirectoryIsMadeAgainWithItsLine) {
  ASSERT_TRUE(build().paths.has_value());
  // fs::remove deletes a directory only if it is empty, so this relies on the first call having
  // put nothing in it.
  fs::remove(sandbox.work() / "sound");
  EXPECT_EQ(build().report, sound_line);
  EXPECT_TRUE(fs::is_directory(sandbox.work() / "sound"));
}

TEST_F(DataPathsTest, AnotherWorkingDirectoryGetsItsOwnResourcesAndTheSameConfiguration) {
  const Built first = build();
  ASSERT_TRUE(first.paths.has_value());
  const fs::path elsewhere = sandbox.root() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::current_path(elsewhere);

  const Built second = build();
  ASSERT_TRUE(second.paths.has_value());
  // XDG_CONFIG_HOME has not moved, so the configuration directory already exists and its line is
  // absent.
  EXPECT_EQ(second.report, image_line + sound_line);
  EXPECT_EQ(second.paths->config_file, first.paths->config_file);
  EXPECT_EQ(second.paths->image_dir.string(), elsewhere.string() + "/image/");
}

// A failure stops the call where it happens: what was made before it stays and
// is reported, nothing after it is made.
TEST_F(DataPathsTest, AFailureStopsAtItsDirectoryWithTheSystemsReason) {
  // The functions take the sandbox as a parameter because each case gets its own, made only when
  // the loop reaches it. Without captures the lambdas convert to plain function pointers.
  struct Case {
    const char* what;
    void (*prepare)(const testing::Sandbox&);
    std::string message;
    std::string report;
    fs::path (*not_made)(const testing::Sandbox&);
  };
  const Case cases[] = {
      {"an unreadable working directory",
       [](const testing::Sandbox& box) {
         const fs::path doomed = box.root() / "doomed";
         fs::create_directory(doomed);
         fs::current_path(doomed);
         // The process now stands in a directory that no longer exists, so asking for the current
         // path fails with ENOENT. That the configuration home is not made either shows that this
         // failure comes before any directory is created.
         fs::remove(doomed);
       },
       "No such file or directory", "", [](const testing::Sandbox& box) { return box.config_home(); }},
      {"a file where the configuration directory belongs",
       [](const testing::Sandbox& box) {
         fs::create_directory(box.config_home());
         testing::write_bytes(box.config_dir(), "");
       },
       "File exists", "", [](const testing::Sandbox& box) { return box.work() / "image"; }},
      {"a file where the image directory belongs",
       [](const testing::Sandbox& box) { testing::write_bytes(box.work() / "image", "not a directory"); },
       "File exists", config_line, [](const testing::Sandbox& box) { return box.work() / "sound"; }},
  };
  for (const Case& c : cases) {
    // Nested inside the fixture's sandbox: it remembers that one's working directory and variables
    // and restores them at the end of each pass, even when an ASSERT returns early.
    testing::Sandbox box;
    c.prepare(box);
    const Built built = build();
    ASSERT_FALSE(built.paths.has_value()) << c.what;
    EXPECT_EQ(built.paths.error().message, c.message) << c.what;
    EXPECT_EQ(built.report, c.report) << c.what;
    EXPECT_FALSE(fs::exists(c.not_made(box))) << c.what;
    if (!c.report.empty()) {
      EXPECT_TRUE(fs::is_directory(box.config_dir())) << c.what;
    }
  }
}

TEST_F(DataPathsTest, TheConfigurationHomeFollowsXdgThenHome) {
  const fs::path home = sandbox.root() / "home";
  fs::create_directory(home);
  struct Case {
    const char* what;
    // nullopt removes the variable, while an empty string leaves it set but empty; the table
    // covers both.
    std::optional<std::string> config_home;
    std::optional<std::string> home;
    std::optional<fs::path> config_dir;
  };
  const Case cases[] = {
      {"absolute XDG_CONFIG_HOME", (sandbox.root() / "xdg").string(), home.string(),
       sandbox.root() / "xdg" / "quorveen"},
      {"relative XDG_CONFIG_HOME is ignored", "relative/xdg", home.string(), home / ".config" / "quorveen"},
      {"empty XDG_CONFIG_HOME is ignored", "", home.string(), home / ".config" / "quorveen"},
      {"no XDG_CONFIG_HOME", std::nullopt, home.string(), home / ".config" / "quorveen"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"empty HOME", std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    // Several cases expect the same directory under home, so it is cleared first; otherwise one
    // left by an earlier case would satisfy the is_directory check.
    fs::remove_all(home / ".config");
    testing::set_environment_variable("XDG_CONFIG_HOME", c.config_home);
    testing::set_environment_variable("HOME", c.home);
    const Built built = build();
    if (c.config_dir) {
      ASSERT_TRUE(built.paths.has_value()) << c.what << ": " << built.paths.error().message;
      EXPECT_EQ(built.paths->config_dir, *c.config_dir) << c.what;
      EXPECT_TRUE(fs::is_directory(*c.config_dir)) << c.what;
    } else {
      ASSERT_FALSE(built.paths.has_value()) << c.what;
      EXPECT_EQ(built.paths.error().message, "没有找到home root dir.") << c.what;
      EXPECT_EQ(built.report, "") << c.what;
    }
  }
  // A relative value taken literally would have been created below the working directory.
  EXPECT_FALSE(fs::exists(sandbox.work() / "relative"));
}

// A fresh account has no ~/.config; it is made private, as XDG asks.
TEST_F(DataPathsTest, AMissingConfigurationHomeIsCreatedPrivate) {
  const fs::path home = sandbox.root() / "fresh-home";
  fs::create_directory(home);
  testing::set_environment_variable("XDG_CONFIG_HOME", std::nullopt);
  testing::set_environment_variable("HOME", home.string());
  ASSERT_TRUE(build().paths.has_value());
  struct stat info {};
  ASSERT_EQ(::stat((home / ".config").c_str(), &info), 0);
  // The mask drops the file type bits. The exact match matters: a directory made with 0777 under a
  // umask of 022 would end as 0755 and fail here.
  EXPECT_EQ(info.st_mode & 0777, 0700U);
}

// Overlapping calls that all find the directories missing: every call
// succeeds and each directory is reported exactly once.
TEST_F(DataPathsTest, OverlappingCallsAllSucceedAndEachDirectoryIsReportedOnce) {
  constexpr int callers = 8;
  // A fresh working directory and configuration home per round, so the calls race over missing
  // directories 40 times rather than once. Both are set before the threads start, since changing
  // them while other threads read them would be a race of its own.
  for (int round = 0; round < 40; ++round) {
    const fs::path work = sandbox.root() / ("round-" + std::to_string(round));
    fs::create_directory(work);
    fs::current_path(work);
    testing::set_environment_variable("XDG_CONFIG_HOME", (work / "config").string());

    // Sized up front so that each thread writes its own element and the vector never reallocates
    // under them.
    std::vector<Built> results(callers);
    std::barrier start(callers);
    std::vector<std::jthread> threads;
    for (int i = 0; i < callers; ++i) {
      threads.emplace_back([&, i] {
        // Holds the threads until all eight have arrived, so that their calls overlap as much as
        // possible.
        start.arrive_and_wait();
        results[static_cast<std::size_t>(i)] = build();
      });
    }
    // Destroying a jthread joins it, so the results are complete before they are read below.
    threads.clear();

    std::string all_reports;
    for (const Built& result : results) {
      ASSERT_TRUE(result.paths.has_value()) << "round " << round << ": " << result.paths.error().message;
      // One caller may make the configuration directory and another the image directory, so only
      // the joined reports can show that each line appears once.
      all_reports += result.report;
    }
    for (const std::string& line : {config_line, image_line, sound_line}) {
      std::size_t count = 0;
      for (std::size_t at = all_reports.find(line); at != std::string::npos; at = all_reports.find(line, at + 1)) {
        ++count;
      }
      EXPECT_EQ(count, 1U) << "round " << round << ": " << line;
    }
  }
}

}  // namespace
}  // namespace quorveen
