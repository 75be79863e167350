#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "app/platform/instance_lock.h"
#include "common/platform/platform.h"
#include "settings/platform/platform.h"

// A record lock (fcntl) rather than flock: a second start asks the kernel
// which process holds it (F_GETLK), so it can only ever call a live copy. A
// number written into the file could be a dead copy's, since reused for some
// other program that the call's signal would end.
namespace quorveen::platform {
namespace {

namespace fs = std::filesystem;

// A call is this signal; the copy holding the lock turns it into the caller's
// process number on a pipe that the window's thread watches, since a signal
// handler may do little else.
constexpr int call_signal = SIGUSR1;
// The answer, once the window has come forward. Its default is to be
// ignored: an answer that reaches a caller long gone, whose number some other
// program has since been given, does that program no harm.
constexpr int answer_signal = SIGURG;
int call_pipe[2] = {-1, -1};

void on_call(int, siginfo_t* info, void*) {
  const int saved = errno;
  const pid_t caller = info != nullptr ? info->si_pid : 0;
  // Whole or not at all: a write this short to a pipe is never split. A full
  // pipe already has calls waiting, and those callers are answered.
  (void)!::write(call_pipe[1], &caller, sizeof caller);
  errno = saved;
}

void stop_listening() {
  ::signal(call_signal, SIG_DFL);
  ::close(call_pipe[0]);
  ::close(call_pipe[1]);
  call_pipe[0] = call_pipe[1] = -1;
}

// Before this process can be named as the holder: by default the signal ends
// the process it reaches.
bool listen_for_calls() {
  if (::pipe2(call_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return false;
  }
  struct sigaction action {};
  action.sa_sigaction = on_call;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  if (::sigaction(call_signal, &action, nullptr) == 0) {
    return true;
  }
  stop_listening();
  return false;
}

struct flock whole_file() {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;
  return range;
}

// What came of one lock: taken (its descriptor), held by another copy (its
// process, 0 or below when it cannot be named), or not to be had at all.
struct Attempt {
  int taken = -1;
  bool held = false;
  std::int64_t holder = 0;
  std::string failure;
};

std::string reason(int code) { return std::system_category().message(code); }

Attempt lock_at(const fs::path& path) {
  // Never waits on what stands there, and never takes a FIFO or a device for the lock.
  const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) {
    return {.failure = reason(errno)};
  }
  struct stat info {};
  if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(file);
    return {.failure = reason(EINVAL)};
  }
  // The holder may end between the two questions; a few rounds settle it.
  for (int round = 0; round < 5; ++round) {
    struct flock range = whole_file();
    if (::fcntl(file, F_SETLK, &range) == 0) {
      return {.taken = file, .failure = ""};
    }
    if (errno != EACCES && errno != EAGAIN) {
      const int code = errno;
      ::close(file);
      return {.failure = reason(code)};  // a file system without locks
    }
    struct flock holder = whole_file();
    if (::fcntl(file, F_GETLK, &holder) != 0) {
      const int code = errno;
      ::close(file);
      return {.failure = reason(code)};
    }
    if (holder.l_type != F_UNLCK) {
      ::close(file);
      // 0 or below for a holder this system cannot name (in another PID
      // namespace, or on another host sharing the file system): not called.
      return {.held = true, .holder = holder.l_pid, .failure = ""};
    }
  }
  ::close(file);
  return {.failure = reason(EAGAIN)};
}

// The session's runtime folder, private to the user and on a local file
// system; the cache folder where there is none.
std::optional<fs::path> keyed_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    struct stat info {};
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) {
      return fs::path(runtime);
    }
  }
  if (auto cache = cache_folder()) {
    return *cache;
  }
  return std::nullopt;
}

}  // namespace

std::string instance_key(const fs::path& config_file) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(config_file, error);
  if (error) {
    resolved = fs::absolute(config_file, error);
  }
  // FNV-1a: the same key in every build and version of the program.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char byte : resolved.native()) {
    hash = (hash ^ byte) * 0x100000001b3ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

InstanceLock InstanceLock::claim(const fs::path& config_file) {
  InstanceLock lock;
  // A copy that could not answer a call must not hold the lock: the call would end it.
  if (!listen_for_calls()) {
    lock.unsure_ = path_text(lock_file(config_file)) + "：" + reason(errno);
    return lock;
  }
  const auto give_up = [&](const Attempt& held) {
    for (const std::intptr_t fd : {lock.file_, lock.keyed_}) {
      if (fd >= 0) {
        ::close(static_cast<int>(fd));
      }
    }
    lock.file_ = lock.keyed_ = -1;
    lock.elsewhere_ = true;
    lock.holder_ = held.holder;
    stop_listening();
    return std::move(lock);
  };

  const Attempt beside = lock_at(lock_file(config_file));
  if (beside.held) {
    return give_up(beside);
  }
  lock.file_ = beside.taken;
  if (const auto folder = keyed_folder()) {
    const Attempt keyed = lock_at(*folder / ("quorveen-" + instance_key(config_file) + ".lock"));
    if (keyed.held) {
      return give_up(keyed);
    }
    lock.keyed_ = keyed.taken;
  }
  if (lock.file_ < 0 && lock.keyed_ < 0) {
    lock.unsure_ = path_text(lock_file(config_file)) + "：" + beside.failure;
    stop_listening();
  }
  return lock;
}

InstanceLock::~InstanceLock() {
  // Closing the files drops the locks. The signal's handler stays for the
  // rest of the run: a call that was already on its way must not end the program.
  for (const std::intptr_t fd : {file_, keyed_}) {
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
    }
  }
}

bool InstanceLock::call_running_copy() const {
  if (holder_ <= 0) {
    return false;
  }
  // Blocked first, so an answer that comes at once waits for the question below.
  sigset_t answer;
  sigemptyset(&answer);
  sigaddset(&answer, answer_signal);
  sigset_t before;
  if (::pthread_sigmask(SIG_BLOCK, &answer, &before) != 0) {
    return false;
  }
  bool answered = false;
  if (::kill(static_cast<pid_t>(holder_), call_signal) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + answer_patience;
    for (auto now = std::chrono::steady_clock::now(); !answered && now < deadline;
         now = std::chrono::steady_clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
      const timespec wait{.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000),
                          .tv_nsec = static_cast<long>(left.count() % 1'000'000'000)};
      siginfo_t info{};
      // Another sender's signal of this kind is no answer.
      answered = ::sigtimedwait(&answer, &info, &wait) == answer_signal && info.si_pid == holder_;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return answered;
}

int InstanceLock::calls() const { return file_ >= 0 || keyed_ >= 0 ? call_pipe[0] : -1; }

void InstanceLock::answer_calls() const {
  pid_t caller = 0;
  while (::read(call_pipe[0], &caller, sizeof caller) == static_cast<ssize_t>(sizeof caller)) {
    if (caller > 0) {
      ::kill(caller, answer_signal);
    }
  }
}

}  // namespace quorveen::platform
