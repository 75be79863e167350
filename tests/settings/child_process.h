#pragma once

#include <sys/types.h>
#include <functional>
#include <string>

namespace quorveen::testing {

struct ChildOutcome {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string output;
};

// Runs `body` in a forked child and returns what it returned. With
// `unprivileged`, a child of root first becomes the user "nobody", so that
// permission bits apply to it (root ignores them).
ChildOutcome run_in_child(const std::function<std::string()>& body, bool unprivileged);

// Starts `body` in a forked child that runs until it is killed.
pid_t start_child(const std::function<void()>& body);

}  // namespace quorveen::testing
