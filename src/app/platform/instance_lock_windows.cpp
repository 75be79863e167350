#include <windows.h>

#include <charconv>
#include <chrono>
#include <string>
#include <thread>

#include "app/platform/instance_lock.h"

// A byte-range lock on a file rather than a named mutex: the file is the same
// object however its path is spelt (letter case, short names, links), where a
// mutex named from the path would let two spellings of one file run a copy
// each. The holder writes its process number into the file, by which a second
// start finds its window and brings it forward itself; the holder needs no
// channel of its own.
namespace quorveen::platform {
namespace {

// "4294967295\n" at most; written at a fixed width so it is read whole or not at all.
constexpr DWORD pid_width = 11;

// The locked byte lies beyond the number: a locked range cannot be read by
// other handles, and the second start reads the number.
OVERLAPPED locked_byte() {
  OVERLAPPED at{};
  at.OffsetHigh = 1;
  return at;
}

void write_pid(HANDLE file) {
  std::string text = std::to_string(GetCurrentProcessId());
  text.insert(0, pid_width - 1 - text.size(), '0');
  text += '\n';
  OVERLAPPED at{};
  DWORD written = 0;
  (void)WriteFile(file, text.data(), pid_width, &written, &at);
}

// Nothing until the holder has written its number, which it does right after taking the lock.
DWORD read_pid(HANDLE file) {
  char text[pid_width];
  OVERLAPPED at{};
  DWORD read = 0;
  if (!ReadFile(file, text, pid_width, &read, &at) || read != pid_width || text[pid_width - 1] != '\n') {
    return 0;
  }
  DWORD pid = 0;
  const char* digits_end = text + pid_width - 1;
  const auto [end, error] = std::from_chars(text, digits_end, pid);
  return error == std::errc{} && end == digits_end ? pid : 0;
}

struct WindowSearch {
  DWORD pid;
  HWND found;
};

// The main window: a visible top-level window of the process that nobody owns
// (its message boxes are owned by it) and that is no tool window (tooltips, pop-ups).
BOOL CALLBACK look_at(HWND window, LPARAM search_address) {
  auto* search = reinterpret_cast<WindowSearch*>(search_address);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != search->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr ||
      (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0) {
    return TRUE;
  }
  search->found = window;
  return FALSE;
}

}  // namespace

InstanceLock InstanceLock::claim(const std::filesystem::path& config_file) {
  InstanceLock lock;
  // Not inherited by programs this one starts, which would keep the lock after it ended.
  const HANDLE file = CreateFileW(lock_file(config_file).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return lock;
  }
  OVERLAPPED at = locked_byte();
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    write_pid(file);
    lock.file_ = reinterpret_cast<std::intptr_t>(file);
    return lock;
  }
  if (GetLastError() == ERROR_LOCK_VIOLATION) {
    lock.elsewhere_ = true;
    // A holder that has only just taken the lock writes its number a moment later.
    for (int round = 0; round < 50 && lock.holder_ == 0; ++round) {
      lock.holder_ = read_pid(file);
      if (lock.holder_ == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  CloseHandle(file);
  return lock;
}

InstanceLock::~InstanceLock() {
  // Closing the handle drops the lock.
  if (file_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(file_));
  }
}

// The starting program may hand the foreground on: it was started by the user,
// who is at the keyboard. A holder still starting has no window yet; it comes
// up in front by itself.
bool InstanceLock::call_running_copy() const {
  WindowSearch search{static_cast<DWORD>(holder_), nullptr};
  if (search.pid == 0) {
    return false;
  }
  EnumWindows(look_at, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) {
    return false;
  }
  if (IsIconic(search.found)) {
    ShowWindow(search.found, SW_RESTORE);
  }
  return SetForegroundWindow(search.found) != 0;
}

int InstanceLock::calls() const { return -1; }

void InstanceLock::take_calls() const {}

}  // namespace quorveen::platform
