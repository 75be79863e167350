#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

// One running copy per configuration file: instance_lock_posix.cpp and
// instance_lock_windows.cpp implement it. Two copies on one file would each
// save their own snapshot over the other's scores.
namespace quorveen::platform {

// How long a second start waits for the running copy to answer its call.
inline constexpr std::chrono::milliseconds answer_patience{2000};

// A lock on "<configuration file>.lock", which the system drops with the
// process however it ends (a crash, a kill, a power cut), so a copy that died
// never holds the next start back. The file itself stays: removing it while
// another start has it open would let two copies hold a lock each. Beside it
// a second lock, keyed by the configuration's path, that needs nothing of the
// configuration's folder: a file in the runtime folder on Linux, a named
// object on Windows. Each copy takes every lock it can, and a copy that finds
// either held by another leaves, so a directory, a permission or a read-only
// folder at the first lock's place never lets two copies run on one file.
class InstanceLock {
 public:
  // Takes the locks for this process. When another copy holds one, the result
  // says so and holds nothing. When no lock at all could be taken, it holds
  // nothing either and says why in unsure().
  static InstanceLock claim(const std::filesystem::path& config_file);

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept
      : file_(std::exchange(other.file_, -1)),
        keyed_(std::exchange(other.keyed_, -1)),
        elsewhere_(std::exchange(other.elsewhere_, false)),
        holder_(std::exchange(other.holder_, 0)),
        unsure_(std::move(other.unsure_)) {}
  // What this held goes with `other`.
  InstanceLock& operator=(InstanceLock&& other) noexcept {
    std::swap(file_, other.file_);
    std::swap(keyed_, other.keyed_);
    std::swap(elsewhere_, other.elsewhere_);
    std::swap(holder_, other.holder_);
    std::swap(unsure_, other.unsure_);
    return *this;
  }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  bool running_elsewhere() const { return elsewhere_; }

  // Why this copy cannot know that it is the only one: the first lock's path
  // and the system's reason, when not one lock could be taken; empty otherwise.
  const std::string& unsure() const { return unsure_; }

  // Asks the copy that holds the lock to bring its window to the front,
  // restored if minimised. True only when it answered that it did, within
  // answer_patience; false when it could not be reached or did not answer.
  bool call_running_copy() const;

  // A descriptor that becomes readable when another start has called this
  // copy; the window comes forward on each call. -1 where the calling start
  // brings the window forward itself (Windows) or no lock is held.
  int calls() const;
  // Once the window has come forward: empties calls() and tells each caller
  // that it did.
  void answer_calls() const;

 private:
  static std::filesystem::path lock_file(const std::filesystem::path& config_file) {
    return std::filesystem::path(config_file) += u8".lock";
  }
  // The lock file's descriptor or handle; only the copy holding the lock keeps it.
  std::intptr_t file_ = -1;
  // The keyed lock's descriptor or handle, likewise.
  std::intptr_t keyed_ = -1;
  bool elsewhere_ = false;
  // The process that holds the lock, when it is another one and could be named.
  std::int64_t holder_ = 0;
  std::string unsure_;
};

// The key of the second lock: the same for every spelling of the
// configuration's path that the system resolves to one place.
std::string instance_key(const std::filesystem::path& config_file);

}  // namespace quorveen::platform
