#pragma once

#include <sys/types.h>
#include <chrono>
#include <string>
#include <vector>

namespace quorveen::test {

// Runs a program to its end with its output discarded; returns its exit status
// (-1 when it could not start or was killed, also when it outlives `limit`).
int run_program(const std::vector<std::string>& argv, std::chrono::seconds limit = std::chrono::seconds(60));

// A program running beside the test, stopped (and waited for) when it goes out of
// scope, and killed with the test's process should that die first.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess();

  bool running();
  // Sends `signal`, waits up to `limit`, then kills it outright. Returns the exit
  // status, or -1 when it had to be killed.
  int stop(int signal, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Sends `signal` and leaves it be (SIGSTOP freezes it, SIGCONT lets it go on).
  void send(int signal);

 private:
  pid_t pid_ = -1;
};

}  // namespace quorveen::test
