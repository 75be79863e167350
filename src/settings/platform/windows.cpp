#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "common/platform/platform.h"
#include "common/platform/windows.h"
#include "settings/platform/platform.h"
#include "settings/platform/replace_step.h"
#include "settings/platform/retry.h"

namespace quorveen::platform {

namespace fs = std::filesystem;
using windows::long_path;
using windows::system_error;

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) {
      CloseHandle(handle_);
    }
  }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

 private:
  HANDLE handle_;
};

std::unexpected<Error> last_error() { return std::unexpected(system_error(GetLastError())); }

// What another program's hold on a file looks like: a sharing or lock
// violation, or access denied, which a file waiting to be deleted also gives.
bool held(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Runs a step that returns ERROR_SUCCESS or the system's error until it is
// through or fails for a reason other than a hold.
template <typename Step>
DWORD retry_held(Step step) {
  return retry_while_held(step, held);
}

bool is_nothing_there(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// FindFirstFileW does not accept a trailing separator, and the resource
// directories always carry one.
std::wstring without_trailing_separator(const fs::path& path) {
  std::wstring text = path.native();
  while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) {
    text.pop_back();
  }
  return text;
}

bool is_name_surrogate(const fs::path& path) {
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW(without_trailing_separator(path).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    return false;
  }
  FindClose(find);
  return IsReparseTagNameSurrogate(data.dwReserved0);
}

// What an opened handle is: a file or directory on a disk, or a pipe, a
// console or another device.
Found kind_of(HANDLE file, DWORD attributes) {
  switch (GetFileType(file)) {
    case FILE_TYPE_DISK: return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Found::Directory : Found::RegularFile;
    case FILE_TYPE_PIPE: return Found::Fifo;
    case FILE_TYPE_CHAR: return Found::CharacterDevice;
    default: return Found::Other;
  }
}

// Attributes and kind of what a link finally points at; opening without
// FILE_FLAG_OPEN_REPARSE_POINT follows every link on the way. Opening for no
// access at all is not refused by another program's sharing mode.
DWORD final_attributes(const fs::path& path, DWORD& attributes, Found* kind = nullptr) {
  Handle file(CreateFileW(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    return GetLastError();
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information)) {
    // Pipes and devices have no file information, but do have a kind.
    if (kind != nullptr && GetFileType(file.get()) != FILE_TYPE_DISK) {
      *kind = kind_of(file.get(), 0);
      return ERROR_SUCCESS;
    }
    return GetLastError();
  }
  attributes = information.dwFileAttributes;
  if (kind != nullptr) {
    *kind = kind_of(file.get(), attributes);
  }
  return ERROR_SUCCESS;
}

// The text a call writes into a buffer of the size it is given, called again
// with a buffer of the size it asks for; nothing when the call fails (0).
template <typename Call>
std::optional<std::wstring> grown_text(Call call) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::nullopt;
    }
    const bool whole = length < buffer.size();
    buffer.resize(length);
    if (whole) {
      return buffer;
    }
  }
}

// A symbolic link or junction leads to its target; a saved file must replace
// the target and leave the link in place. Every existing path is asked, not
// only those marked as reparse points: wine follows links made on the host but
// shows them as plain files, and replacing one there deleted its target.
fs::path final_path(const fs::path& path) {
  Handle file(CreateFileW(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    return path;
  }
  const auto final = grown_text([&](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(file.get(), buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  return final ? fs::path(*final) : path;
}

std::expected<void, Error> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      return last_error();
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// A read of something that is no regular file: what it is, kept for the message.
constexpr DWORD not_a_file = 0xE0000001;

DWORD read_parts(const fs::path& path, const std::function<void(const FilePart&)>& take, std::uint64_t limit,
                 Found& kind) {
  // Opened as a directory can be, so that one there is told apart rather than refused.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    return GetLastError();
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const DWORD attributes =
      GetFileInformationByHandle(file.get(), &information) ? information.dwFileAttributes : FILE_ATTRIBUTE_NORMAL;
  kind = kind_of(file.get(), attributes);
  if (kind != Found::RegularFile) {
    return not_a_file;
  }
  LARGE_INTEGER size{};
  const std::uint64_t size_at_open =
      GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  if (size_at_open > limit) {
    return ERROR_FILE_TOO_LARGE;
  }
  // Reused for every part, so a long file costs no more memory than a short one.
  char chunk[64 * 1024];
  std::uint64_t offset = 0;
  for (;;) {
    // One byte past the limit is asked for, to tell a file that ends there from a longer one.
    const DWORD room = limit - offset < sizeof chunk ? static_cast<DWORD>(limit - offset + 1) : sizeof chunk;
    DWORD got = 0;
    if (!ReadFile(file.get(), chunk, room, &got, nullptr)) {
      return GetLastError();
    }
    if (got > limit - offset) {
      return ERROR_FILE_TOO_LARGE;
    }
    if (got > 0 || offset == 0) {
      take({.bytes = {chunk, got}, .offset = offset, .size_at_open = size_at_open});
    }
    if (got == 0) {
      return ERROR_SUCCESS;
    }
    offset += got;
  }
}

std::atomic<ReplaceStep> replace_step_in_tests{nullptr};

DWORD replace_step(const fs::path& replaced, const fs::path& replacement, const fs::path& backup) {
  if (const ReplaceStep step = replace_step_in_tests.load()) {
    return step(replaced.c_str(), replacement.c_str(), backup.c_str());
  }
  return ReplaceFileW(replaced.c_str(), replacement.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                      nullptr)
             ? ERROR_SUCCESS
             : GetLastError();
}

DWORD move_into_place(const fs::path& from, const fs::path& to) {
  return retry_held([&] {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? ERROR_SUCCESS
                                                                                                     : GetLastError();
  });
}

// A name beside `target` that no other save, of this process or another, picks.
fs::path name_beside(const fs::path& target, std::wstring_view prefix, std::wstring_view kind) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() / (std::wstring(prefix) + target.filename().native() + std::wstring(kind) +
                                 std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
}

// A temporary file beside the target, deleted again unless it took the
// target's place or holds the only copy of the new content.
class TemporaryFile {
 public:
  static std::expected<TemporaryFile, Error> create_beside(const fs::path& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path path = name_beside(target, L".", L".tmp-");
      HANDLE file = INVALID_HANDLE_VALUE;
      const DWORD error = retry_held([&] {
        file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : GetLastError();
      });
      if (error == ERROR_SUCCESS) {
        return TemporaryFile(std::move(path), file);
      }
      if (error != ERROR_FILE_EXISTS) {
        return std::unexpected(system_error(error));
      }
    }
    return std::unexpected(system_error(ERROR_FILE_EXISTS));
  }

  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::move(other.path_)),
        file_(std::exchange(other.file_, INVALID_HANDLE_VALUE)),
        owned_(std::exchange(other.owned_, false)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (file_ != INVALID_HANDLE_VALUE) {
      CloseHandle(file_);
    }
    if (owned_) {
      DeleteFileW(path_.c_str());
    }
  }

  HANDLE handle() const { return file_; }

  std::expected<void, Error> close() {
    if (!CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE))) {
      return last_error();
    }
    return {};
  }

  // ReplaceFileW keeps the replaced file's attributes and access rights. It
  // is given a backup name, so that a replace that stops halfway leaves the
  // old content under a name we know.
  std::expected<void, Error> replace(const fs::path& target, bool target_exists) {
    if (!target_exists) {
      return settle(move_into_place(path_, target), {});
    }
    const fs::path backup = name_beside(target, L"", L".old-");
    // "Could not remove the replaced file" leaves both files as they were,
    // and comes of a hold as well.
    const DWORD error = retry_while_held([&] { return replace_step(target, path_, backup); },
                                         [](DWORD e) { return held(e) || e == ERROR_UNABLE_TO_REMOVE_REPLACED; });
    switch (error) {
      case ERROR_SUCCESS:
        owned_ = false;
        DeleteFileW(backup.c_str());
        return {};
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        // Documented to leave both files under their own names when a backup
        // is named, and to remove the old file when none is; whichever
        // happened, the new content goes into place.
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        // The old content is under the backup name, nothing is at the path.
        // The backup stays: it is never deleted once a replace stopped halfway.
        return settle(move_into_place(path_, target), backup);
      default: return std::unexpected(system_error(error));
    }
  }

 private:
  TemporaryFile(fs::path path, HANDLE file) : path_(std::move(path)), file_(file) {}

  // After the move into place: done, or a failure. Once a replace stopped
  // halfway (a backup name is given), what stands at the path is no longer
  // known to be the old content, so this file, the only copy of the new
  // content, stays; the message says where both contents are.
  std::expected<void, Error> settle(DWORD moved, const fs::path& backup) {
    if (moved == ERROR_SUCCESS) {
      owned_ = false;
      return {};
    }
    Error failure = system_error(moved);
    if (!backup.empty()) {
      owned_ = false;
      failure.message += "（新内容留在 " + path_text(path_);
      if (GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES) {
        failure.message += "，原内容在 " + path_text(backup);
      }
      failure.message += "）";
    }
    return std::unexpected(failure);
  }

  fs::path path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool owned_ = true;
};

std::expected<fs::path, Error> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, static_cast<DWORD>(KF_FLAG_DEFAULT), nullptr, &raw);
  std::wstring folder;
  if (SUCCEEDED(result) && raw != nullptr) {
    folder.assign(raw, static_cast<std::size_t>(lstrlenW(raw)));
  }
  // The shell allocates the buffer even for some failures.
  CoTaskMemFree(raw);
  if (FAILED(result) || folder.empty()) {
    return std::unexpected(Error{std::string(no_home_message)});
  }
  return fs::path(folder);
}

}  // namespace

std::expected<fs::path, Error> roaming_folder() { return known_folder(FOLDERID_RoamingAppData); }

std::expected<fs::path, Error> current_directory() {
  const auto folder = grown_text([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
  if (!folder) {
    return last_error();
  }
  return fs::path(*folder);
}

// The resource directories lie in the folder the game is started from, which
// may be deeper than MAX_PATH.
bool is_directory(const fs::path& path) {
  const fs::path whole = long_path(path);
  const DWORD attributes = GetFileAttributesW(whole.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || !is_name_surrogate(whole)) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  // A symbolic link or junction: the answer is its target's.
  DWORD target = 0;
  return final_attributes(whole, target) == ERROR_SUCCESS && (target & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::expected<void, Error> create_directory(const fs::path& path) {
  if (!CreateDirectoryW(long_path(path).c_str(), nullptr)) {
    return last_error();
  }
  return {};
}

std::expected<Found, Error> look_at(const fs::path& path) {
  DWORD attributes = 0;
  Found kind = Found::Other;
  const DWORD error = retry_held([&] { return final_attributes(path, attributes, &kind); });
  if (is_nothing_there(error)) {
    return Found::Nothing;
  }
  if (error != ERROR_SUCCESS) {
    return std::unexpected(system_error(error));
  }
  return kind;
}

// A program that opened the file without sharing reads (some editors and
// backup tools) is waited out; so is one that locked a part of it.
std::expected<void, Error> read_file_in_parts(const fs::path& path, const std::function<void(const FilePart&)>& take,
                                              std::uint64_t limit) {
  Found kind = Found::RegularFile;
  const DWORD error = retry_held([&] { return read_parts(path, take, limit, kind); });
  if (error == not_a_file) {
    return std::unexpected(not_a_regular_file(kind));
  }
  if (error != ERROR_SUCCESS) {
    return std::unexpected(system_error(error));
  }
  return {};
}

std::expected<void, Error> replace_file(const fs::path& path, std::string_view bytes, Flush flush) {
  const fs::path target = final_path(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists) {
    // Only a file that is surely not there may be created anew; replacing
    // one that could not be looked at would skip ReplaceFileW's care.
    if (const DWORD error = GetLastError(); !is_nothing_there(error)) {
      return std::unexpected(system_error(error));
    }
  }
  // Writing in place would be refused for both, at once; a rename must not get round that.
  if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return std::unexpected(system_error(ERROR_ACCESS_DENIED));
  }
  // Nor may it replace a pipe or a device that stands there.
  if (exists) {
    DWORD ignored = 0;
    Found kind = Found::RegularFile;
    if (final_attributes(target, ignored, &kind) == ERROR_SUCCESS && kind != Found::RegularFile) {
      return std::unexpected(not_a_regular_file(kind));
    }
  }

  auto temporary = TemporaryFile::create_beside(target);
  if (!temporary) {
    return std::unexpected(temporary.error());
  }
  if (auto written = write_all(temporary->handle(), bytes); !written) {
    return written;
  }
  if (flush == Flush::ToDisk && !FlushFileBuffers(temporary->handle())) {
    return last_error();
  }
  if (auto closed = temporary->close(); !closed) {
    return closed;
  }
  return temporary->replace(target, exists);
}

std::expected<bool, Error> move_if_free(const fs::path& from, const fs::path& to) {
  const DWORD error =
      retry_held([&] { return MoveFileExW(from.c_str(), to.c_str(), 0) ? ERROR_SUCCESS : GetLastError(); });
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return false;
  }
  if (error != ERROR_SUCCESS) {
    return std::unexpected(system_error(error));
  }
  return true;
}

void set_replace_step_for_tests(ReplaceStep step) { replace_step_in_tests.store(step); }

std::expected<fs::path, Error> cache_folder() {
  const auto local = known_folder(FOLDERID_LocalAppData);
  if (!local) {
    return std::unexpected(local.error());
  }
  fs::path folder = *local / L"quorveen";
  if (!platform::is_directory(folder) && !CreateDirectoryW(folder.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return last_error();
  }
  return folder;
}

}  // namespace quorveen::platform
