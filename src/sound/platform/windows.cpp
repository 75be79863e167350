#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "common/platform/windows.h"
#include "sound/byte_source.h"
#include "sound/device_name.h"

namespace quorveen {
namespace {

std::unexpected<Error> last_error() { return std::unexpected(windows::system_error(GetLastError())); }

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// Reads through the handle itself: the C runtime's file calls stop at MAX_PATH
// and cannot take a \\?\ path.
class FileSource final : public ByteSource {
 public:
  FileSource(OwnedHandle file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  std::expected<std::size_t, Error> read(std::span<std::byte> out) override {
    const auto count = static_cast<DWORD>(std::min<std::uint64_t>({out.size(), size_ - position_, 1U << 30}));
    if (count == 0) return 0;
    DWORD got = 0;
    if (!ReadFile(file_.get(), out.data(), count, &got, nullptr)) return last_error();
    position_ += got;
    return got;
  }

  std::expected<void, Error> seek(std::uint64_t offset) override {
    if (offset > size_) return std::unexpected(Error{"seek past the end"});
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file_.get(), to, nullptr, FILE_BEGIN)) return last_error();
    position_ = offset;
    return {};
  }

  std::uint64_t position() const override { return position_; }
  std::uint64_t size() const override { return size_; }

 private:
  OwnedHandle file_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

}  // namespace

// A device is refused by its name before it is opened, since opening some
// (a serial port) already does something; whatever else is not a file on a
// disk (a pipe, a console, a device reached through a link) is refused once
// open, before anything is read from it.
std::expected<std::unique_ptr<ByteSource>, Error> open_file_source(const std::filesystem::path& file) {
  if (names_a_device(file.native())) return std::unexpected(Error{"names a device, not a file"});
  // Backup semantics let a directory open too, so that it is refused as such
  // rather than with "access denied".
  const HANDLE opened = CreateFileW(windows::long_path(file).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return last_error();
  OwnedHandle handle(opened);
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle.get(), &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(Error{"not a regular file"});
  }
  const std::uint64_t size = static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
  return std::make_unique<FileSource>(std::move(handle), size);
}

}  // namespace quorveen
