/*
 * Starts child programs with their standard streams on /dev/null and makes sure they are reaped.
 * run_program spawns, polls for the exit and kills a child that overstays. BackgroundProcess holds
 * a child's pid across calls, and a pid_ of -1 means there is nothing left to signal or wait for.
 */
#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <thread>
#include <utility>

extern char** environ;

namespace quorveen::test {
namespace {

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed != 0 ? -1 : pid;
}

// Like spawn, but the child is ended when the process that started it dies, so a
// test that crashes leaves no sound server or recorder behind. Must be called on
// the thread that lives as long as the child should (the signal follows the thread).
pid_t spawn_tied(const std::vector<std::string>& argv) {
  // Built before the fork because allocating memory is not allowed in the forked child of a
  // multithreaded process.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before prctl took effect, in which case no signal would ever come; a
  // changed parent pid reveals that.
  if (getppid() != parent) _exit(127);
  const int null_in = open("/dev/null", O_RDONLY);
  const int null_out = open("/dev/null", O_WRONLY);
  dup2(null_in, STDIN_FILENO);
  dup2(null_out, STDOUT_FILENO);
  dup2(null_out, STDERR_FILENO);
  execvp(args[0], args.data());
  // Reached only when execvp fails. The caller already holds a valid pid, so the failure shows up
  // later as exit status 127.
  _exit(127);
}

// Exit status once the process has ended within `limit`, otherwise nothing.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    // Checked after waitpid, so even a zero limit polls once. An empty result means the child is
    // still unreaped and the caller must deal with it.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int kill_and_reap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

int run_program(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  const pid_t pid = spawn(argv);
  if (pid < 0) return -1;
  // Tests whether a status is present, not its value, so exit status 0 returns here too.
  if (auto status = wait_for(pid, limit)) return *status;
  return kill_and_reap(pid);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) : pid_(spawn_tied(argv)) {}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) stop(SIGTERM);
}

bool BackgroundProcess::running() {
  if (pid_ <= 0) return false;
  // Any result but 0 means the child was reaped here or cannot be waited for. The pid may then be
  // reused, so it is forgotten, and a later stop() returns -1.
  if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

void BackgroundProcess::send(int signal) {
  // The guard matters: kill with pid -1 would signal every process this user may reach.
  if (pid_ > 0) kill(pid_, signal);
}

int BackgroundProcess::stop(int signal, std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  // Cleared first, so a second stop() or the destructor does nothing.
  const pid_t pid = std::exchange(pid_, -1);
  kill(pid, signal);
  if (auto status = wait_for(pid, limit)) return *status;
  return kill_and_reap(pid);
}

}  // namespace quorveen::test
