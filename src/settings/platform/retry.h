#pragma once

#include <chrono>
#include <thread>

// How long the settings layer waits out another program that holds the
// configuration file for a moment: a virus scanner, an indexer, a backup or
// sync tool opening a file that has just changed.
namespace quorveen::platform {

// SQLite's Windows layer waits 25 ms longer on each try; its 10 tries end
// after 1.4 s, short of the 2 s that LLVM found scanners need, so 13 waits: 2.3 s.
inline constexpr int hold_waits = 13;
inline constexpr std::chrono::milliseconds hold_step{25};

// Calls `attempt` until `held` no longer says its outcome is another
// program's hold, or the waits are used up, and returns the last outcome. A
// short hold costs only a few short waits.
template <typename Attempt, typename Held>
auto retry_while_held(Attempt attempt, Held held) {
  auto outcome = attempt();
  for (int wait = 1; wait <= hold_waits && held(outcome); ++wait) {
    std::this_thread::sleep_for(hold_step * wait);
    outcome = attempt();
  }
  return outcome;
}

}  // namespace quorveen::platform
