/*
 * Forks the test process so that a body can run with fewer rights, or be killed, without harm to
 * the parent. run_in_child collects the body's string through a pipe and waits for the child,
 * while start_child returns the pid at once and leaves the child to its caller.
 */
#include "child_process.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace quorveen::testing {

ChildOutcome run_in_child(const std::function<std::string()>& body, bool unprivileged) {
  const passwd* nobody = ::getpwnam("nobody");
  if (unprivileged && ::geteuid() == 0 && nobody == nullptr) {
    throw std::runtime_error("no user nobody to drop privileges to");
  }
  // The fallback 0 is not applied: the ids matter only when root drops its rights, and that case
  // has thrown above if the user is unknown.
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 0;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 0;

  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    ::close(pipe_ends[0]);
    std::string output;
    int status = 0;
    // Groups go first, because after setuid the process may no longer change them.
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      output = "cannot drop privileges";
      status = 2;
    } else {
      output = body();
    }
    const char* data = output.data();
    std::size_t left = output.size();
    // write may take only part of the data.
    while (left > 0) {
      const ssize_t written = ::write(pipe_ends[1], data, left);
      if (written <= 0) {
        break;
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    ::_exit(status);
  }
  ::close(pipe_ends[1]);
  ChildOutcome outcome;
  char chunk[4096];
  // The loop ends once no write end is open, so the parent has closed its own. Reading comes
  // before waitpid, or a child with more output than the pipe holds would block and never exit.
  for (ssize_t got; (got = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0;) {
    outcome.output.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    outcome.exit_status = WEXITSTATUS(status);
  }
  return outcome;
}

pid_t start_child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return pid;
}

}  // namespace quorveen::testing
