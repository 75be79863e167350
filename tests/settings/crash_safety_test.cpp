#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

#include "child_process.h"
#include "config_samples.h"
#include "sandbox.h"
#include "settings/config_format.h"
#include "settings/config_store.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

// Record number `n`, told apart by its first score and by its length, so
// that a file holding half of one and half of another cannot pass for either.
UserConfig record(std::uint64_t n) {
  UserConfig config = testing::windows_example_config();
  const std::uint64_t count = 500 + (n * 37) % 700;
  for (std::uint64_t i = 0; i < count; ++i) {
    config.scores_3x3.push_back(
        testing::score(n, static_cast<std::uint32_t>(i), 1'700'000'000 + static_cast<std::int64_t>(i), 0));
  }
  config.theme = all_theme_choices[n % all_theme_choices.size()];
  return config;
}

// The child's side of the progress pipe: one byte as each save starts, one as it ends.
constexpr char save_started = 's';
constexpr char save_ended = 'e';

void tell(int fd, char event) { [[maybe_unused]] const auto ignored = ::write(fd, &event, 1); }

// The next byte from the child, or 0 at the end of the pipe.
char next_event(int fd) {
  char event = 0;
  while (::read(fd, &event, 1) < 0 && errno == EINTR) {
  }
  return event;
}

// A process that dies at any moment of a save, however often, leaves a file
// that reads back as one of the records it was given.
TEST(CrashSafety, AKilledSaveLeavesOneWholeRecord) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "config.toml";
  ASSERT_TRUE(save_config(record(0), file).has_value());

  std::mt19937 random(7);
  int killed_during_a_save = 0;
  constexpr int kills = 150;
  for (int k = 1; k <= kills; ++k) {
    // The child tells of its progress, so the kill waits for a finished save
    // however slow the machine is, and the test learns where the kill fell.
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const std::uint64_t first = static_cast<std::uint64_t>(k) * 1'000'000;
    const pid_t child = testing::start_child([&] {
      ::close(progress[0]);
      for (std::uint64_t n = first;; ++n) {
        const UserConfig next = record(n);
        tell(progress[1], save_started);
        (void)save_config(next, file);
        tell(progress[1], save_ended);
      }
    });
    ::close(progress[1]);
    for (char event = 0; event != save_ended;) {
      event = next_event(progress[0]);
      ASSERT_NE(event, 0) << "the child " << k << " stopped before its first save ended";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20'000)(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    char last = save_ended;
    for (char event; (event = next_event(progress[0])) != 0;) {
      last = event;
    }
    ::close(progress[0]);
    if (last == save_started) {
      ++killed_during_a_save;
    }

    const auto loaded = read_config_text(testing::read_bytes(file));
    ASSERT_TRUE(loaded.has_value()) << "after kill " << k << ": " << loaded.error().message;
    ASSERT_FALSE(loaded->scores_3x3.empty()) << "after kill " << k;
    const std::uint64_t n = loaded->scores_3x3.front().duration.secs;
    ASSERT_TRUE(*loaded == record(n)) << "after kill " << k << " the file mixes records";
    ASSERT_GE(n, first) << "after kill " << k << " a save that had ended was undone";
  }
  // Most kills fell in the middle of a save, not between two.
  EXPECT_GT(killed_during_a_save, kills / 2);
}

}  // namespace
}  // namespace quorveen
