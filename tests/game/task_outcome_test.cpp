/*
 * Checks closing_message, which turns a task and its result into the message that goes back to
 * update. The first test pairs each kind of task with a success and a failure. The second follows
 * one theme save from the choice through update, closing_message and update again, and reads what
 * reached the diagnostics stream.
 */
#include "game/task_outcome.h"

#include <gtest/gtest.h>

#include <string>

#include "game/update.h"
#include "test_environment.h"

namespace quorveen {
namespace {

TEST(TaskOutcome, EveryTaskEndsInItsOwnMessageAndOnlyTheSavesOfScoresAndThemeTellHowTheyWent) {
  const TaskResult done{};
  const TaskResult failed = std::unexpected(Error{"配置保存失败：Permission denied"});
  struct Case {
    Task task;
    Message after_done;
    Message after_failure;
  };
  const Case cases[] = {
      {PlayCue{"right.wav"}, SoundFinished{}, SoundFinished{}},
      {SaveConfig{UserConfig{}}, ScoresSaved{.saved = true}, ScoresSaved{.saved = false}},
      {SaveGridSize{GridSize::Size3x3}, GridSizeSaved{}, GridSizeSaved{}},
      {SaveTheme{ThemeChoice::Ferra}, ThemeSaved{}, ThemeSaved{"保存失败: 配置保存失败：Permission denied"}},
  };
  for (const Case& c : cases) {
    // The variant's index is printed on a mismatch to tell which kind of task went wrong.
    EXPECT_EQ(closing_message(c.task, done), c.after_done) << "task " << c.task.index();
    EXPECT_EQ(closing_message(c.task, failed), c.after_failure) << "task " << c.task.index();
  }
}

// The whole way of a failed theme save to standard error: the task's failure
// text and update's line each put their prefix in front, so it shows twice.
TEST(TaskOutcome, AFailedThemeSaveEndsAsOneLineWithThePrefixTwice) {
  testing::FakeWorld world;
  AppState state = make_initial_state("1.0.2", UserConfig{}, world.environment());
  const Tasks tasks = update(state, ThemeSelected{ThemeChoice::Light});
  ASSERT_EQ(tasks.size(), 1U);

  update(state, closing_message(tasks.front(), std::unexpected(Error{"配置保存失败：No space left on device"})));
  EXPECT_EQ(world.diagnostics->str(), "❌ 保存失败: 保存失败: 配置保存失败：No space left on device\n");

  // The same task is closed a second time, now with success. The stream is not cleared in between,
  // so unchanged text proves that nothing was added.
  update(state, closing_message(tasks.front(), TaskResult{}));
  EXPECT_EQ(world.diagnostics->str(), "❌ 保存失败: 保存失败: 配置保存失败：No space left on device\n")
      << "a save that went well says nothing";
}

}  // namespace
}  // namespace quorveen
