/*
 * Runs single tasks through perform_task and checks both the returned result and what was left on
 * disk. Three save tasks and a sound cue share one work object, which holds the output streams,
 * the sound loader and the flag that permits saving. Saves are checked by loading the file again,
 * and the streams show which kind of task reported a problem.
 */
#include "app/task_work.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/sound_loader.h"
#include "settings/config_format.h"
#include "settings/config_store.h"
#include "tests/settings/config_samples.h"
#include "tests/settings/sandbox.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

// Flattens a result to text so that one equality check covers success and the exact failure
// message.
std::string outcome(const TaskResult& result) { return result ? "done" : "failed: " + result.error().message; }

// The work object keeps pointers to the streams, so they are declared before it and destroyed
// after it.
class TaskWorkTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  std::ostringstream report;
  std::ostringstream save_errors;
  std::ostringstream cue_errors;
  TaskWork work{.saves = {.report = &report, .diagnostics = &save_errors},
                .cue_diagnostics = &cue_errors,
                .sound = std::make_shared<SoundStack>([] { return load_sound_entry({QUORVEEN_SOUND_MODULE_FILE}); })};

  // Reads the file back from disk. If loading fails, the test is marked as failed but goes on with
  // a default configuration.
  UserConfig saved() {
    const auto config = load_config(sandbox.config_file(), sandbox.sound_dir());
    EXPECT_TRUE(config.has_value()) << config.error().message;
    return config.value_or(UserConfig{});
  }
};

TEST_F(TaskWorkTest, EachSaveDoesItsOwnWorkOnTheFile) {
  const UserConfig snapshot = testing::windows_example_config();
  EXPECT_EQ(outcome(perform_task(SaveConfig{snapshot}, work)), "done");
  EXPECT_EQ(saved(), snapshot);

  // Order matters: the snapshot is saved first, and the narrower saves then change one field each
  // in that file.
  EXPECT_EQ(outcome(perform_task(SaveGridSize{GridSize::Size3x3}, work)), "done");
  EXPECT_EQ(saved().grid_size, GridSize::Size3x3);

  EXPECT_EQ(outcome(perform_task(SaveTheme{ThemeChoice::Ferra}, work)), "done");
  EXPECT_EQ(saved().theme, ThemeChoice::Ferra);
  EXPECT_EQ(saved().scores_4x4, snapshot.scores_4x4) << "the setting saves kept the snapshot's scores";
  EXPECT_EQ(save_errors.str(), "");
  EXPECT_EQ(cue_errors.str(), "");
}

// A run that must not write the file: every save fails at once, touches
// nothing and writes no line; only the theme save's message tells of it.
TEST_F(TaskWorkTest, WhenSavesAreNotAllowedNoSaveTouchesTheFile) {
  fs::create_directories(sandbox.config_dir());
  testing::write_bytes(sandbox.config_file(), "not a configuration, and precious\n");
  work.saves_allowed = false;

  const Task saves[] = {SaveConfig{testing::windows_example_config()}, SaveGridSize{GridSize::Size6x6},
                        SaveTheme{ThemeChoice::Light}};
  for (const Task& task : saves) {
    EXPECT_EQ(outcome(perform_task(task, work)), "failed: 本次运行不保存设置") << "task " << task.index();
  }
  // The task is run again to get a fresh failure, which the closing message puts behind its own
  // prefix for the user.
  EXPECT_EQ(closing_message(saves[2], perform_task(saves[2], work)),
            Message{ThemeSaved{"保存失败: 本次运行不保存设置"}});
  EXPECT_EQ(testing::read_bytes(sandbox.config_file()), "not a configuration, and precious\n");
  EXPECT_EQ(testing::entries(sandbox.config_dir()), std::set<std::string>{"config.toml"});
  EXPECT_EQ(save_errors.str(), "");
  EXPECT_EQ(report.str(), "") << "not even the directories were built";
}

// Whichever step of the loaded sound layer fails first (no sound server where
// the tests run, or the missing file), the cue fails with the one line it wrote.
TEST_F(TaskWorkTest, ACueGoesToTheSoundLayerAndItsFailureIsItsLine) {
  const TaskResult played = perform_task(PlayCue{sandbox.work() / "no_such_cue.wav"}, work);
  ASSERT_FALSE(played.has_value());
  // The whole stream must equal the message plus a newline, so a second diagnostic line would fail
  // the test.
  EXPECT_EQ(cue_errors.str(), played.error().message + "\n");
  EXPECT_EQ(save_errors.str(), "");
  // Playing a cue must not create a configuration file as a side effect.
  EXPECT_FALSE(fs::exists(sandbox.config_file()));
}

}  // namespace
}  // namespace quorveen
