#include <windows.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "app/platform/instance_lock.h"
#include "common/platform/platform.h"
#include "common/platform/windows.h"

// A byte-range lock on a file first: the file is the same object however its
// path is spelt (letter case, short names, links), where an object named from
// the path could let two spellings of one file run a copy each. Where no lock
// file can be had (a folder in its place, no permission, a read-only folder)
// the named object keyed by the resolved path stands in for it. The holder
// writes its process number into either, by which a second start finds its
// window and brings it forward itself; the holder needs no channel of its own.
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

// The keyed lock: a named shared memory object, which exists while any copy
// has it open and goes with the last one however it ends. Whoever made it
// writes its process number into it, so a second start that opens it finds
// the holder's window as it does through the lock file.
struct KeyedAttempt {
  HANDLE taken = nullptr;
  bool held = false;
  DWORD holder = 0;
};

KeyedAttempt keyed_lock(const std::filesystem::path& config_file) {
  const std::string key = instance_key(config_file);
  const std::wstring name = L"Local\\quorveen-" + std::wstring(key.begin(), key.end());
  const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name.c_str());
  if (mapping == nullptr) {
    return {};
  }
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  auto* pid = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
  if (pid == nullptr) {
    CloseHandle(mapping);
    return {.held = existed};
  }
  KeyedAttempt attempt;
  if (existed) {
    attempt.held = true;
    // A holder that has only just made it writes its number a moment later.
    for (int round = 0; round < 50 && (attempt.holder = static_cast<DWORD>(*pid)) == 0; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CloseHandle(mapping);
  } else {
    InterlockedExchange(pid, static_cast<LONG>(GetCurrentProcessId()));
    attempt.taken = mapping;
  }
  UnmapViewOfFile(const_cast<LONG*>(pid));
  return attempt;
}

}  // namespace

std::string instance_key(const std::filesystem::path& config_file) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(config_file, error);
  if (error) {
    resolved = std::filesystem::absolute(config_file, error);
  }
  // Windows' names are the same in any letter case.
  std::wstring text = resolved.native();
  if (!text.empty()) {
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  }
  // FNV-1a over the UTF-16 units: the same key in every build and version.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const wchar_t unit : text) {
    hash = (hash ^ static_cast<std::uint16_t>(unit)) * 0x100000001b3ULL;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

InstanceLock InstanceLock::claim(const std::filesystem::path& config_file) {
  InstanceLock lock;
  // Not inherited by programs this one starts, which would keep the lock after it ended.
  const HANDLE file = CreateFileW(lock_file(config_file).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string failure;
  if (file == INVALID_HANDLE_VALUE) {
    failure = windows::system_error(GetLastError()).message;
  } else {
    OVERLAPPED at = locked_byte();
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      write_pid(file);
      lock.file_ = reinterpret_cast<std::intptr_t>(file);
    } else if (const DWORD error = GetLastError(); error == ERROR_LOCK_VIOLATION) {
      lock.elsewhere_ = true;
      // A holder that has only just taken the lock writes its number a moment later.
      for (int round = 0; round < 50 && lock.holder_ == 0; ++round) {
        lock.holder_ = read_pid(file);
        if (lock.holder_ == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      CloseHandle(file);
      return lock;
    } else {
      failure = windows::system_error(error).message;
      CloseHandle(file);
    }
  }

  const KeyedAttempt keyed = keyed_lock(config_file);
  if (keyed.held) {
    if (lock.file_ != -1) {
      CloseHandle(reinterpret_cast<HANDLE>(lock.file_));
      lock.file_ = -1;
    }
    lock.elsewhere_ = true;
    lock.holder_ = keyed.holder;
    return lock;
  }
  if (keyed.taken != nullptr) {
    lock.keyed_ = reinterpret_cast<std::intptr_t>(keyed.taken);
  }
  if (lock.file_ == -1 && lock.keyed_ == -1) {
    lock.unsure_ = path_text(lock_file(config_file)) + "：" + failure;
  }
  return lock;
}

InstanceLock::~InstanceLock() {
  // Closing the handles drops the locks.
  for (const std::intptr_t handle : {file_, keyed_}) {
    if (handle != -1) {
      CloseHandle(reinterpret_cast<HANDLE>(handle));
    }
  }
}

// The starting program may hand the foreground on: it was started by the user,
// who is at the keyboard. A holder still starting has no window yet; it is
// waited for. A window whose thread takes no message within the patience
// belongs to a copy that does not answer.
bool InstanceLock::call_running_copy() const {
  if (holder_ == 0) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + answer_patience;
  WindowSearch search{static_cast<DWORD>(holder_), nullptr};
  for (;;) {
    EnumWindows(look_at, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr || std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (search.found == nullptr) {
    return false;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  DWORD_PTR result = 0;
  if (SendMessageTimeoutW(search.found, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                          static_cast<UINT>(std::max<std::int64_t>(left.count(), 1)), &result) == 0) {
    return false;
  }
  if (IsIconic(search.found)) {
    ShowWindow(search.found, SW_RESTORE);
  }
  SetForegroundWindow(search.found);
  return true;
}

int InstanceLock::calls() const { return -1; }

void InstanceLock::answer_calls() const {}

}  // namespace quorveen::platform
