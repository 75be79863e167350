// A Windows program that holds a file open the way a virus scanner, an
// indexer or a sync tool does for a moment after the file changed, so the
// wine tests can show what the game does meanwhile. Built with the cross
// compiler by the end-to-end tests' CMake file.
//
//   file_holder.exe FILE SHARING RELEASE
//
// Opens FILE for reading, sharing it as SHARING says ("read-write": others may
// read and write but not delete or rename it; "none": others may not even
// read it), prints "holding", and keeps it open until a file named RELEASE
// exists; then closes it, prints "released" and ends with status 0. Any
// failure prints a line and ends with status 1.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

// However the test goes, the file is let go in the end.
constexpr DWORD longest_hold_ms = 120'000;
constexpr DWORD poll_ms = 5;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: file_holder FILE read-write|none RELEASE\n", stdout);
    return 1;
  }
  DWORD sharing = 0;
  if (std::wcscmp(argv[2], L"read-write") == 0) {
    sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else if (std::wcscmp(argv[2], L"none") != 0) {
    std::fputs("sharing must be read-write or none\n", stdout);
    return 1;
  }
  const HANDLE file =
      CreateFileW(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("could not open the file: error %lu\n", GetLastError());
    return 1;
  }
  std::fputs("holding\n", stdout);
  std::fflush(stdout);
  for (DWORD waited = 0; waited < longest_hold_ms && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES;
       waited += poll_ms) {
    Sleep(poll_ms);
  }
  CloseHandle(file);
  std::fputs("released\n", stdout);
  std::fflush(stdout);
  return 0;
}
