#include "app/thread_pool.h"

#include <system_error>
#include <thread>
#include <utility>

namespace quorveen {

// Shared with the threads, which may outlive the pool when their job does.
struct ThreadPool::Shared {
  std::mutex mutex;
  std::condition_variable job_ready;
  std::deque<std::function<void()>> jobs;
  int idle = 0;  // threads waiting for a job
  bool closing = false;

  static void work(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    while (true) {
      if (!shared->jobs.empty()) {
        auto job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
        lock.unlock();
        try {
          job();
        } catch (...) {
        }
        // Its captures go before the thread waits, as they would with a thread of its own.
        job = nullptr;
        lock.lock();
        continue;
      }
      if (shared->closing) return;
      ++shared->idle;
      shared->job_ready.wait(lock);
      --shared->idle;
    }
  }
};

ThreadPool::ThreadPool() : shared_(std::make_shared<Shared>()) {}

int ThreadPool::idle_threads() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->idle;
}

ThreadPool::~ThreadPool() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->closing = true;
  }
  shared_->job_ready.notify_all();
}

void ThreadPool::run(std::function<void()> job) {
  bool enough_idle = false;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
    // A thread woken for an earlier job may not have taken it yet: only as
    // many idle threads as jobs waiting make a new thread unneeded.
    enough_idle = shared_->idle >= static_cast<int>(shared_->jobs.size());
  }
  if (enough_idle) {
    shared_->job_ready.notify_one();
    return;
  }
  try {
    std::thread([shared = shared_] { Shared::work(shared); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the job waits for the first thread of the pool
    // that ends its own.
  }
}

}  // namespace quorveen
