#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>

// One running copy per configuration file: instance_lock_posix.cpp and
// instance_lock_windows.cpp implement it. Two copies on one file would each
// save their own snapshot over the other's scores.
namespace quorveen::platform {

// A lock on "<configuration file>.lock", which the system drops with the
// process however it ends (a crash, a kill, a power cut), so a copy that died
// never holds the next start back. The file itself stays: removing it while
// another start has it open would let two copies hold a lock each.
class InstanceLock {
 public:
  // Takes the lock for this process. When another copy holds it, the result
  // says so and holds nothing. When no lock file can be made or opened (a
  // folder the user may not write to), it holds nothing either, and the game
  // is played without one.
  static InstanceLock claim(const std::filesystem::path& config_file);

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept
      : file_(std::exchange(other.file_, -1)),
        elsewhere_(std::exchange(other.elsewhere_, false)),
        holder_(std::exchange(other.holder_, 0)) {}
  // What this held goes with `other`.
  InstanceLock& operator=(InstanceLock&& other) noexcept {
    std::swap(file_, other.file_);
    std::swap(elsewhere_, other.elsewhere_);
    std::swap(holder_, other.holder_);
    return *this;
  }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  bool running_elsewhere() const { return elsewhere_; }

  // Asks the copy that holds the lock to bring its window to the front,
  // restored if minimised. False when it could not be reached.
  bool call_running_copy() const;

  // A descriptor that becomes readable when another start has called this
  // copy; the window comes forward on each call. -1 where the calling start
  // brings the window forward itself (Windows) or no lock is held.
  int calls() const;
  // Empties calls() once the window has come forward.
  void take_calls() const;

 private:
  static std::filesystem::path lock_file(const std::filesystem::path& config_file) {
    return std::filesystem::path(config_file) += u8".lock";
  }
  // The lock file's descriptor or handle; only the copy holding the lock keeps it.
  std::intptr_t file_ = -1;
  bool elsewhere_ = false;
  // The process that holds the lock, when it is another one and could be named.
  std::int64_t holder_ = 0;
};

}  // namespace quorveen::platform
