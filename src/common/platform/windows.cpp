/*
 * Converts paths, text, error codes and times between Windows forms and those the program uses.
 * Messages and path texts share one UTF-16 to UTF-8 conversion, while long_path stays in wide text
 * throughout.
 */
#include <windows.h>

#include <time.h>

#include "common/platform/platform.h"
#include "common/platform/windows.h"

namespace quorveen::windows {

namespace {

std::wstring full_path(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  // A return below the buffer size is the length without the terminator; otherwise it is the size
  // needed with it. For 300, the buffer grows to 300 and the next call returns 299, which fits.
  for (;;) {
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) {
      return path;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

}  // namespace

std::wstring long_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  if (native.empty() || native.starts_with(LR"(\\?\)") || native.starts_with(LR"(\??\)")) {
    return native;
  }
  const std::wstring full = full_path(native);
  // A device name such as NUL can expand to \\.\NUL, which must not get a second prefix.
  if (full.starts_with(LR"(\\.\)") || full.starts_with(LR"(\\?\)")) {
    return full;
  }
  // Dropping the two leading backslashes turns \\server\share into \\?\UNC\server\share.
  if (full.starts_with(LR"(\\)")) {
    return LR"(\\?\UNC\)" + full.substr(2);
  }
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
    return LR"(\\?\)" + full;
  }
  return full;
}

std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  // The first call only measures; with an explicit length, no terminator is counted or written.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return {};
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

Error system_error(unsigned long code) {
  LPWSTR buffer = nullptr;
  // Without IGNORE_INSERTS, a message containing %1 would look for arguments that are not passed.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer != nullptr) {
    text.assign(buffer, length);
  }
  // The system allocated this buffer; after a failed call it is null, which LocalFree accepts.
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) {
    return Error{"Windows error " + std::to_string(code)};
  }
  return Error{utf8_from_wide(text)};
}

}  // namespace quorveen::windows

namespace quorveen::platform {

std::string path_text(const std::filesystem::path& path) { return windows::utf8_from_wide(path.native()); }

std::optional<std::tm> local_time(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  if (localtime_s(&local, &seconds) != 0) {
    return std::nullopt;
  }
  return local;
}

}  // namespace quorveen::platform
