#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include "app/platform/instance_lock.h"

// A record lock (fcntl) rather than flock: a second start asks the kernel
// which process holds it (F_GETLK), so it can only ever call a live copy. A
// number written into the file could be a dead copy's, since reused for some
// other program that the call's signal would end.
namespace quorveen::platform {
namespace {

// A call is this signal; the copy holding the lock turns it into a byte on a
// pipe that the window's thread watches, since a signal handler may do little else.
constexpr int call_signal = SIGUSR1;
int call_pipe[2] = {-1, -1};

void on_call(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already has calls waiting; one more would change nothing.
  (void)!::write(call_pipe[1], &byte, 1);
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
  action.sa_handler = on_call;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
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

}  // namespace

InstanceLock InstanceLock::claim(const std::filesystem::path& config_file) {
  InstanceLock lock;
  const int file = ::open(lock_file(config_file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (file < 0) {
    return lock;
  }
  // A copy that could not answer a call must not hold the lock: the call would end it.
  if (!listen_for_calls()) {
    ::close(file);
    return lock;
  }
  // The holder may end between the two questions; a few rounds settle it.
  for (int round = 0; round < 5; ++round) {
    struct flock range = whole_file();
    if (::fcntl(file, F_SETLK, &range) == 0) {
      lock.file_ = file;
      return lock;
    }
    if (errno != EACCES && errno != EAGAIN) {
      break;  // a file system without locks: played unguarded
    }
    struct flock holder = whole_file();
    if (::fcntl(file, F_GETLK, &holder) != 0) {
      break;
    }
    if (holder.l_type != F_UNLCK) {
      lock.elsewhere_ = true;
      // 0 or below for a holder this system cannot name (in another PID
      // namespace, or on another host sharing the file system): not called.
      lock.holder_ = holder.l_pid;
      break;
    }
  }
  ::close(file);
  stop_listening();
  return lock;
}

InstanceLock::~InstanceLock() {
  // Closing the file drops the lock. The signal's handler stays for the rest
  // of the run: a call that was already on its way must not end the program.
  if (file_ >= 0) {
    ::close(static_cast<int>(file_));
  }
}

bool InstanceLock::call_running_copy() const {
  return holder_ > 0 && ::kill(static_cast<pid_t>(holder_), call_signal) == 0;
}

int InstanceLock::calls() const { return file_ >= 0 ? call_pipe[0] : -1; }

void InstanceLock::take_calls() const {
  char bytes[64];
  while (::read(call_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace quorveen::platform
