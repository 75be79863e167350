/*
 * Tests the queue that runs saves in the background, first with small jobs that record what
 * happened, then with real saves to a sandboxed file. Jobs run singly in posting order, a bounded
 * wait reports whether the queue emptied, and destroying the executor runs what is still queued.
 * The last test relies on all of this: later saves build on the file that earlier ones left, so a
 * lost or reordered job would show in the final comparison.
 */
#include "settings/save_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "game/scores.h"
#include "sandbox.h"
#include "settings/config_store.h"
#include "settings/save_tasks.h"

namespace quorveen {
namespace {

using namespace std::chrono_literals;

TEST(SaveExecutor, RunsJobsOneAtATimeInPostingOrder) {
  // Appended to without a lock, which is sound only while jobs never overlap. It is declared
  // outside the block so that it outlives the executor whose jobs refer to it.
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  {
    SaveExecutor executor;
    for (int i = 0; i < 200; ++i) {
      executor.post([&, i] {
        // fetch_add returns the value before the addition, so anything but 0 means another job is
        // still between this line and the fetch_sub.
        if (running.fetch_add(1) != 0) {
          overlapped = true;
        }
        // Ten of the 200 jobs linger, giving an overlapping job time to be noticed.
        if (i % 20 == 0) {
          std::this_thread::sleep_for(1ms);
        }
        order.push_back(i);
        running.fetch_sub(1);
      });
    }
    ASSERT_TRUE(executor.wait_idle(10s));
    EXPECT_EQ(order.size(), 200U);
  }
  EXPECT_FALSE(overlapped);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
  }
}

TEST(SaveExecutor, WaitIdleTellsWhetherEveryJobFinishedInTime) {
  SaveExecutor executor;
  // With nothing posted the queue is already idle, so even a zero timeout succeeds.
  EXPECT_TRUE(executor.wait_idle(0ms));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool second_ran = false;
  executor.post([released] { released.wait(); });
  executor.post([&] { second_ran = true; });
  // The first job blocks until the promise is set and the second waits behind it, so this wait has
  // to run out.
  EXPECT_FALSE(executor.wait_idle(50ms));
  release.set_value();
  EXPECT_TRUE(executor.wait_idle(10s));
  EXPECT_TRUE(second_ran);
}

TEST(SaveExecutor, ClosingFinishesEveryQueuedJob) {
  std::atomic<int> done{0};
  {
    SaveExecutor executor;
    // Holds the queue so that the counting jobs are likely still waiting when the block ends;
    // there is no wait_idle here, and the destructor alone must run them.
    executor.post([] { std::this_thread::sleep_for(20ms); });
    for (int i = 0; i < 50; ++i) {
      executor.post([&] { ++done; });
    }
  }
  EXPECT_EQ(done, 50);
}

TEST(SaveExecutor, AJobThatThrowsDoesNotStopTheOnesBehindIt) {
  SaveExecutor executor;
  bool later_ran = false;
  // An exception that left a thread's function would end the whole process, so the executor has to
  // contain it.
  executor.post([] { throw std::runtime_error("lost"); });
  executor.post([&] { later_ran = true; });
  ASSERT_TRUE(executor.wait_idle(10s));
  EXPECT_TRUE(later_ran);
}

// Completions, size choices and theme choices interleaved as a player makes
// them, each save posted as update starts it: the file ends equal to the
// state in memory, with every score there.
TEST(SaveExecutor, InterleavedSavesEndWithTheLastStateAndEveryScore) {
  testing::Sandbox sandbox;
  std::ostringstream report;
  std::ostringstream diagnostics;
  const SaveStreams streams{.report = &report, .diagnostics = &diagnostics};
  std::mt19937 random(99);
  // The bound is inclusive: pick(2) gives 0, 1 or 2, and pick(3) covers four choices.
  const auto pick = [&](int bound) { return std::uniform_int_distribution<int>(0, bound)(random); };

  UserConfig memory;
  {
    const auto loaded = load_config(sandbox.config_file(), sandbox.sound_dir());
    ASSERT_TRUE(loaded.has_value());
    memory = *loaded;
  }
  std::size_t completions = 0;
  // No answer comes back here: every game stays one the file may lack, and
  // the base stays the file this run found (none).
  ScoreLists unsaved;
  {
    SaveExecutor executor;
    for (int step = 0; step < 300; ++step) {
      std::function<void()> save;
      switch (pick(2)) {
        case 0: {
          const GridSize size = all_grid_sizes[static_cast<std::size_t>(pick(3))];
          // The time grows with the step, so no two games are equal even if their durations match,
          // and none can be dropped as a duplicate.
          const Score score{.duration = {.secs = static_cast<std::uint64_t>(pick(90)),
                                         .nanos = static_cast<std::uint32_t>(pick(999'999'999))},
                            .time = WallTime(std::chrono::seconds(1'700'000'000 + step))};
          add_score(memory, size, score);
          ++completions;
          games_of(unsaved, size).push_back(score);
          // Snapshot and list are copied at posting because both go on changing while the job
          // waits. The third completion carries three unsaved games though the file may already
          // hold two; the save must not add those again.
          save = [save = SaveConfig{.snapshot = memory, .unsaved = unsaved}, &streams] {
            run_config_save(save, streams);
          };
          break;
        }
        case 1:
          memory.grid_size = all_grid_sizes[static_cast<std::size_t>(pick(3))];
          save = [size = memory.grid_size, &streams] { run_grid_size_save(size, streams); };
          break;
        default:
          memory.theme = all_theme_choices[static_cast<std::size_t>(pick(3))];
          save = [theme = memory.theme, &streams] { run_theme_save(theme, streams); };
          break;
      }
      executor.post(save);
    }
    ASSERT_TRUE(executor.wait_idle(120s));
  }

  const auto saved = load_config(sandbox.config_file(), sandbox.sound_dir());
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(*saved, memory);
  EXPECT_EQ(saved->scores_3x3.size() + saved->scores_4x4.size() + saved->scores_5x5.size() + saved->scores_6x6.size(),
            completions);
  // Read once the executor is gone, so no job can still be writing to it.
  EXPECT_EQ(diagnostics.str(), "");
}

}  // namespace
}  // namespace quorveen
