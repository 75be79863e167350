/*
 * Keeps one helper process running and talks to it over two pipes, a line with a process id out
 * and lines of button rectangles back. The constructor waits for the helper's first line, so that
 * later reads in ask see only replies.
 */
#include "bench/ui/button_finder.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quorveen::bench {

ButtonFinder::ButtonFinder(const std::filesystem::path& helper) {
  int to[2];
  int from[2];
  if (pipe(to) != 0 || pipe(from) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from[1], STDOUT_FILENO);
  // Were this write end left open in the helper, it would never see end of input when the
  // destructor closes in_.
  posix_spawn_file_actions_addclose(&actions, to[1]);
  posix_spawn_file_actions_addclose(&actions, from[0]);
  std::string program = helper.string();
  char* args[] = {program.data(), nullptr};
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, args, environ) != 0) {
    throw std::runtime_error("cannot start " + program);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(to[0]);
  close(from[1]);
  in_ = fdopen(to[1], "w");
  out_ = fdopen(from[0], "r");
  char ready[8];
  if (std::fgets(ready, sizeof ready, out_) == nullptr) {
    throw std::runtime_error(program + " did not start");
  }
}

ButtonFinder::~ButtonFinder() {
  std::fclose(in_);
  std::fclose(out_);
  waitpid(pid_, nullptr, 0);
}

Buttons ButtonFinder::ask(pid_t pid) {
  std::fprintf(in_, "%d\n", pid);
  // Without the flush the question stays in the stdio buffer while fgets waits for its answer.
  std::fflush(in_);
  Buttons found;
  char line[512];
  // An empty line ends a reply; so does end of file.
  while (std::fgets(line, sizeof line, out_) != nullptr && line[0] != '\n') {
    std::istringstream fields{std::string(line)};
    std::string name;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    if (fields >> name >> x >> y >> w >> h) {
      // x 10 and w 25 give 22; a repeated name keeps the last spot.
      found[name] = {x + w / 2, y + h / 2};
    }
  }
  return found;
}

}  // namespace quorveen::bench
