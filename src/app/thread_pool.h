#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quorveen {

// Runs every job at once on a thread of its own: an idle thread of the pool
// when there is one, a new one when there is none. A thread whose job has
// ended waits for the next instead of ending, so a long run of jobs reuses a
// few threads, their stacks and their allocator's arenas, rather than
// starting a thread for each; the pool grows to the most jobs that ran at
// once and no further. Jobs are never queued behind one another.
class ThreadPool {
 public:
  ThreadPool();
  // Idle threads end; busy ones end after their job, which is not waited for.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // A job that throws ends, and its thread goes on to the next one.
  void run(std::function<void()> job);

  // Threads waiting for a job.
  int idle_threads() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorveen
