#include "settings/save_executor.h"

#include <utility>

namespace quorveen {

SaveExecutor::SaveExecutor() : worker_([this] { run(); }) {}

SaveExecutor::~SaveExecutor() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_one();
  worker_.join();
}

void SaveExecutor::post(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  work_ready_.notify_one();
}

bool SaveExecutor::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return jobs_.empty() && !busy_; });
}

void SaveExecutor::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) {
      return;  // stopping, and nothing left to finish
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    // The task's net catches what its work throws, but not what delivering
    // its message may (memory running out in the toolkit's queue), nor what
    // any other job does. Escaping this thread would end the program, and
    // would stop the saves queued behind it.
    try {
      job();
    } catch (...) {
    }
    job = nullptr;
    lock.lock();
    busy_ = false;
    if (jobs_.empty()) {
      idle_.notify_all();
    }
  }
}

}  // namespace quorveen
