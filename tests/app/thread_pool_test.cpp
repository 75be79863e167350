#include "app/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorveen {
namespace {

using namespace std::chrono_literals;

// Jobs that report where they ran and may be held until the test lets them end.
struct Jobs {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread::id> threads;
  int running = 0;
  int ended = 0;
  bool held = false;

  std::function<void()> job() {
    return [this] {
      std::unique_lock lock(mutex);
      threads.push_back(std::this_thread::get_id());
      ++running;
      changed.notify_all();
      changed.wait_for(lock, 10s, [this] { return !held; });
      --running;
      ++ended;
      changed.notify_all();
    };
  }

  template <typename Ready>
  bool wait(Ready ready) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, ready);
  }

  void release() {
    {
      const std::lock_guard lock(mutex);
      held = false;
    }
    changed.notify_all();
  }
};

template <typename Ready>
bool eventually(Ready ready) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Jobs that overlap all run at once, each on a thread of its own, however many
// come: none waits for another to end.
TEST(ThreadPool, JobsThatOverlapAllRunAtOnce) {
  Jobs jobs;
  jobs.held = true;
  ThreadPool pool;
  constexpr int count = 20;
  for (int i = 0; i < count; ++i) pool.run(jobs.job());
  EXPECT_TRUE(jobs.wait([&] { return jobs.running == count; })) << jobs.running << " of " << count << " running";
  EXPECT_EQ(std::set(jobs.threads.begin(), jobs.threads.end()).size(), static_cast<std::size_t>(count));
  jobs.release();
  EXPECT_TRUE(jobs.wait([&] { return jobs.ended == count; }));
  // Every thread goes back to waiting.
  EXPECT_TRUE(eventually([&] { return pool.idle_threads() == count; }));
}

// A long run of jobs one after another, and then of pairs, takes no more
// threads than ran at once; a job that throws leaves its thread to the next.
TEST(ThreadPool, ThreadsAreReusedAndOutliveAJobThatThrows) {
  Jobs jobs;
  ThreadPool pool;
  for (int i = 0; i < 50; ++i) {
    if (i == 10) {
      std::atomic<bool> thrown = false;
      pool.run([&thrown] {
        thrown = true;
        throw std::runtime_error("a failing job");
      });
      ASSERT_TRUE(eventually([&] { return thrown && pool.idle_threads() == 1; }));
    }
    pool.run(jobs.job());
    ASSERT_TRUE(jobs.wait([&] { return jobs.ended == i + 1; }));
    ASSERT_TRUE(eventually([&] { return pool.idle_threads() == 1; }));
  }
  EXPECT_EQ(std::set(jobs.threads.begin(), jobs.threads.end()).size(), 1U);

  jobs.held = true;
  for (int pair = 0; pair < 10; ++pair) {
    pool.run(jobs.job());
    pool.run(jobs.job());
    ASSERT_TRUE(jobs.wait([&] { return jobs.running == 2; }));
    jobs.release();
    ASSERT_TRUE(jobs.wait([&] { return jobs.ended == 50 + 2 * (pair + 1); }));
    {
      const std::lock_guard lock(jobs.mutex);
      jobs.held = true;
    }
    ASSERT_TRUE(eventually([&] { return pool.idle_threads() == 2; }));
  }
  EXPECT_EQ(std::set(jobs.threads.begin(), jobs.threads.end()).size(), 2U);
}

// A pool that goes while a job runs does not wait for it; the job ends on its own.
TEST(ThreadPool, APoolThatGoesLeavesARunningJobToEnd) {
  auto jobs = std::make_shared<Jobs>();
  jobs->held = true;
  {
    ThreadPool pool;
    pool.run([jobs] { jobs->job()(); });
    ASSERT_TRUE(jobs->wait([&] { return jobs->running == 1; }));
  }
  jobs->release();
  EXPECT_TRUE(jobs->wait([&] { return jobs->ended == 1; }));
}

}  // namespace
}  // namespace quorveen
