#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quorveen {

// One worker thread running jobs one at a time in posting order: the single
// writer of the configuration file, so that saves land in the order update
// started them and a setting save reads what the saves before it wrote.
class SaveExecutor {
 public:
  SaveExecutor();
  // Finishes every job already posted, then joins the worker.
  ~SaveExecutor();
  SaveExecutor(const SaveExecutor&) = delete;
  SaveExecutor& operator=(const SaveExecutor&) = delete;

  // A job that throws is dropped; the worker goes on with the next one.
  void post(std::function<void()> job);

  // True when every job posted so far has finished within `limit`.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace quorveen
