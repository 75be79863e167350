#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "config_samples.h"
#include "sandbox.h"
#include "settings/config_store.h"
#include "settings/save_tasks.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

// Two ways for a disk to run out: a file system with no space left, and a
// process whose file-size limit is reached (write fails with EFBIG once
// SIGXFSZ is ignored).
enum class Shortage { NoSpace, FileSizeLimit };

// Below the size of every file the test writes, so no save fits.
constexpr rlim_t file_size_limit = 256;

// Far larger than the file it replaces, so that its write runs out midway.
UserConfig large_record() {
  UserConfig config = testing::windows_example_config();
  for (int i = 0; i < 400; ++i) {
    config.scores_5x5.push_back(testing::score(20 + static_cast<std::uint64_t>(i), 0, 1'700'000'000 + i, 0));
  }
  return config;
}

std::string system_message(int code) { return std::strerror(code); }

// Fills the file system that holds `directory` up to its last byte.
std::string fill(const fs::path& directory) {
  const int fd = ::open((directory / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return "cannot create the filler: " + system_message(errno);
  }
  // Whole pages first, then single bytes into the last one.
  const std::vector<char> chunk(4096, 'x');
  for (const std::size_t size : {chunk.size(), std::size_t{1}}) {
    while (::write(fd, chunk.data(), size) > 0) {
    }
  }
  const int error = errno;
  ::close(fd);
  return error == ENOSPC ? "" : "filling stopped with " + system_message(error);
}

// A private tmpfs over the configuration home, gone with the child's mount
// namespace. Only a process without the privilege to mount gets a report
// starting "not permitted"; any other failure fails the test.
std::string mount_small_file_system(const fs::path& where) {
  fs::create_directories(where);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0) {
    const int error = errno;
    return (error == EPERM ? "not permitted to mount a file system: " : "cannot mount a file system: ") +
           system_message(error);
  }
  return "";
}

// Runs in a child process: writes the example file, takes the space away,
// tries every kind of save and then gives the space back.
std::string saves_on_a_full_disk(const testing::Sandbox& sandbox, Shortage shortage) {
  std::ostringstream out;
  if (shortage == Shortage::NoSpace) {
    if (auto failure = mount_small_file_system(sandbox.config_home()); !failure.empty()) {
      return failure;
    }
  }
  fs::create_directories(sandbox.config_dir());
  const fs::path file = sandbox.config_file();
  const UserConfig before = testing::windows_example_config();
  if (!save_config(before, file)) {
    return "the first save failed";
  }
  const std::string bytes_before = testing::read_bytes(file);

  rlimit old_limit{};
  if (shortage == Shortage::NoSpace) {
    if (auto failure = fill(sandbox.config_dir()); !failure.empty()) {
      return failure;
    }
  } else {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    limit.rlim_cur = file_size_limit;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }

  const UserConfig after = large_record();
  const auto saved = save_config(after, file);
  out << "save: " << (saved ? "done" : saved.error().message) << "\n";
  std::ostringstream report;
  std::ostringstream diagnostics;
  const SaveStreams streams{.report = &report, .diagnostics = &diagnostics};
  run_config_save(SaveConfig{after}, streams);
  run_grid_size_save(GridSize::Size3x3, streams);
  out << diagnostics.str();
  const auto theme = run_theme_save(ThemeChoice::Ferra, streams);
  out << "theme: " << (theme ? "done" : theme.error().message) << "\n";

  out << "file: " << (testing::read_bytes(file) == bytes_before ? "as before" : "changed") << "\n";
  out << "directory:";
  for (const std::string& name : testing::entries(sandbox.config_dir())) {
    out << " " << name;
  }
  out << "\n";

  if (shortage == Shortage::NoSpace) {
    fs::remove(sandbox.config_dir() / "filler");
  } else {
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
  }
  const auto saved_later = save_config(after, file);
  const auto loaded = load_config(file, sandbox.sound_dir());
  out << "with space again: " << (saved_later ? "saved" : saved_later.error().message) << ", "
      << (loaded && *loaded == after ? "reads back" : "does not read back") << "\n";
  return out.str();
}

std::string expected_report(const std::string& reason, const std::string& directory) {
  const std::string failure = "配置保存失败：" + reason;
  return "save: " + failure + "\n" + "❌ 保存失败: " + failure + "\n" + "❌ 保存失败: " + failure + "\n" +
         "theme: " + failure + "\n" + "file: as before\n" + "directory: " + directory + "\n" +
         "with space again: saved, reads back\n";
}

TEST(FullDisk, AFileSystemWithNoSpaceLeftKeepsTheOldFile) {
  testing::Sandbox sandbox;
  const auto outcome = testing::run_in_child([&] { return saves_on_a_full_disk(sandbox, Shortage::NoSpace); }, false);
  if (outcome.output.starts_with("not permitted")) {
    GTEST_SKIP() << outcome.output;
  }
  ASSERT_EQ(outcome.exit_status, 0) << outcome.output;
  EXPECT_EQ(outcome.output, expected_report("No space left on device", "config.toml filler"));
}

TEST(FullDisk, AFileSizeLimitKeepsTheOldFile) {
  testing::Sandbox sandbox;
  const auto outcome =
      testing::run_in_child([&] { return saves_on_a_full_disk(sandbox, Shortage::FileSizeLimit); }, false);
  ASSERT_EQ(outcome.exit_status, 0) << outcome.output;
  EXPECT_EQ(outcome.output, expected_report("File too large", "config.toml"));
}

}  // namespace
}  // namespace quorveen
