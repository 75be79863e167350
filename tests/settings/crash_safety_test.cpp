#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <set>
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
    config.scores_3x3.push_back(testing::score(n, static_cast<std::uint32_t>(i), 1'700'000'000 + static_cast<std::int64_t>(i), 0));
  }
  config.theme = all_theme_choices[n % all_theme_choices.size()];
  return config;
}

// A process that dies at any moment of a save, however often, leaves a file
// that reads back as one of the records it was given.
TEST(CrashSafety, AKilledSaveLeavesOneWholeRecord) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "config.toml";
  ASSERT_TRUE(save_config(record(0), file).has_value());

  std::mt19937 random(7);
  std::set<std::uint64_t> seen{0};
  constexpr int kills = 150;
  for (int k = 1; k <= kills; ++k) {
    const std::uint64_t first = static_cast<std::uint64_t>(k) * 1'000'000;
    const pid_t child = testing::start_child([&] {
      for (std::uint64_t n = first;; ++n) {
        (void)save_config(record(n), file);
      }
    });
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30'000)(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto loaded = read_config_text(testing::read_bytes(file));
    ASSERT_TRUE(loaded.has_value()) << "after kill " << k << ": " << loaded.error().message;
    ASSERT_FALSE(loaded->scores_3x3.empty()) << "after kill " << k;
    const std::uint64_t n = loaded->scores_3x3.front().duration.secs;
    ASSERT_TRUE(*loaded == record(n)) << "after kill " << k << " the file mixes records";
    seen.insert(n);
  }
  // Children finished saves between kills, so the kills fell among running saves.
  EXPECT_GT(seen.size(), static_cast<std::size_t>(kills / 4));
}

}  // namespace
}  // namespace quorveen
