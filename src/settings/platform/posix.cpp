#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "settings/platform/platform.h"
#include "settings/platform/retry.h"

namespace quorveen::platform {

namespace fs = std::filesystem;

namespace {

Error system_error(int code) { return Error{std::system_category().message(code)}; }

std::unexpected<Error> last_error() { return std::unexpected(system_error(errno)); }

// A call cut short by a signal is made again at once; one told to try again
// (EAGAIN) waits as for another program's hold. Other failures, and success,
// come back as they are, with errno as the call left it.
template <typename Call>
auto retrying(Call call) {
  return retry_while_held(
      [&] {
        auto result = call();
        while (result < 0 && errno == EINTR) {
          result = call();
        }
        return result;
      },
      [](auto result) { return result < 0 && errno == EAGAIN; });
}

int open_retrying(const fs::path& path, int flags, mode_t mode = 0) {
  return retrying([&] { return ::open(path.c_str(), flags, mode); });
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Creates each missing level with 0700, as the XDG base directory rules ask.
std::expected<void, Error> make_private_directories(const fs::path& folder) {
  fs::path prefix;
  for (const fs::path& part : folder) {
    prefix /= part;
    if (platform::is_directory(prefix)) {
      continue;
    }
    if (::mkdir(prefix.c_str(), 0700) != 0 && !(errno == EEXIST && platform::is_directory(prefix))) {
      return last_error();
    }
  }
  return {};
}

// `within` the folder an XDG variable names when it holds an absolute path,
// else within the given folder of the home folder; made with every missing
// level, since unlike the Windows known folders these may be missing on a
// fresh account, and without the configuration folder no score could be saved.
std::expected<fs::path, Error> xdg_folder(const char* variable, const char* under_home, const char* within = "") {
  fs::path folder;
  if (const char* set = std::getenv(variable); set != nullptr && set[0] == '/') {
    folder = set;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      return std::unexpected(Error{std::string(no_home_message)});
    }
    folder = fs::path(home) / under_home;
  }
  if (within[0] != '\0') {
    folder /= within;
  }
  if (auto made = make_private_directories(folder); !made) {
    return std::unexpected(made.error());
  }
  return folder;
}

// The file a chain of links ends in (it need not exist yet), so that saving
// through a link replaces the target and keeps the link.
std::expected<fs::path, Error> resolve_links(fs::path path) {
  constexpr int max_hops = 40;
  for (int hop = 0; hop < max_hops; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        return path;
      }
      return last_error();
    }
    if (!S_ISLNK(info.st_mode)) {
      return path;
    }
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    if (error) {
      return std::unexpected(Error{error.message()});
    }
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::unexpected(system_error(ELOOP));
}

Found kind_of(mode_t mode) {
  if (S_ISREG(mode)) return Found::RegularFile;
  if (S_ISDIR(mode)) return Found::Directory;
  if (S_ISFIFO(mode)) return Found::Fifo;
  if (S_ISCHR(mode)) return Found::CharacterDevice;
  if (S_ISBLK(mode)) return Found::BlockDevice;
  if (S_ISSOCK(mode)) return Found::Socket;
  return Found::Other;
}

std::expected<void, Error> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = retrying([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) {
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, Error> sync_directory(const fs::path& directory) {
  FileDescriptor fd(open_retrying(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return last_error();
  }
  // Some file systems cannot sync a directory; the rename is then as durable as they allow.
  if (retrying([&] { return ::fsync(fd.get()); }) != 0 && errno != EINVAL) {
    return last_error();
  }
  return {};
}

// A temporary file beside the target, removed again unless it was renamed into place.
class TemporaryFile {
 public:
  static std::expected<TemporaryFile, Error> create_beside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    const fs::path directory = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name =
          "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
      fs::path path = directory / name;
      const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        return TemporaryFile(std::move(path), fd);
      }
      if (errno != EEXIST) {
        return last_error();
      }
    }
    return std::unexpected(system_error(EEXIST));
  }

  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    if (owned_) {
      ::unlink(path_.c_str());
    }
  }

  int fd() const { return fd_; }

  // Reports late write errors (NFS, quotas) that a close in the destructor would lose.
  std::expected<void, Error> close() {
    if (::close(std::exchange(fd_, -1)) != 0) {
      return last_error();
    }
    return {};
  }

  std::expected<void, Error> rename_to(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return last_error();
    }
    owned_ = false;
    return {};
  }

 private:
  TemporaryFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  fs::path path_;
  int fd_ = -1;
  bool owned_ = true;
};

}  // namespace

std::expected<fs::path, Error> roaming_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::expected<fs::path, Error> current_directory() {
  std::error_code error;
  fs::path directory = fs::current_path(error);
  if (error) {
    return std::unexpected(Error{error.message()});
  }
  return directory;
}

bool is_directory(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::expected<void, Error> create_directory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) {
    return last_error();
  }
  return {};
}

std::expected<Found, Error> look_at(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // Only ENOENT says nothing is there: ENOTDIR, EACCES, ELOOP and the rest
    // say the file could not be looked for.
    if (errno == ENOENT) {
      return Found::Nothing;
    }
    return last_error();
  }
  return kind_of(info.st_mode);
}

std::expected<void, Error> read_file_in_parts(const fs::path& path, const std::function<void(const FilePart&)>& take,
                                              std::uint64_t limit) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never
  // come; the type is then checked on what was opened, which no rename
  // between a look and the open can change.
  FileDescriptor fd(open_retrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    return last_error();
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return last_error();
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(not_a_regular_file(kind_of(info.st_mode)));
  }
  const std::uint64_t size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  if (size > limit) {
    return std::unexpected(system_error(EFBIG));
  }
  // Reused for every part, so a long file costs no more memory than a short one.
  char chunk[64 * 1024];
  std::uint64_t offset = 0;
  for (;;) {
    // One byte past the limit is asked for, to tell a file that ends there from a longer one.
    const std::uint64_t room = limit - offset < sizeof chunk ? limit - offset + 1 : sizeof chunk;
    const ssize_t got = retrying([&] { return ::read(fd.get(), chunk, static_cast<std::size_t>(room)); });
    if (got < 0) {
      return last_error();
    }
    if (static_cast<std::uint64_t>(got) > limit - offset) {
      return std::unexpected(system_error(EFBIG));
    }
    if (got > 0 || offset == 0) {
      take({.bytes = {chunk, static_cast<std::size_t>(got)}, .offset = offset, .size_at_open = size});
    }
    if (got == 0) {
      return {};
    }
    offset += static_cast<std::uint64_t>(got);
  }
}

std::expected<void, Error> replace_file(const fs::path& path, std::string_view bytes, Flush flush) {
  const auto target = resolve_links(path);
  if (!target) {
    return std::unexpected(target.error());
  }

  struct stat existing {};
  const bool exists = ::lstat(target->c_str(), &existing) == 0;
  if (exists) {
    if (S_ISDIR(existing.st_mode)) {
      return std::unexpected(system_error(EISDIR));
    }
    // A rename over a FIFO or a device, or over what a link leads to, would
    // replace something that was never this program's file.
    if (!S_ISREG(existing.st_mode)) {
      return std::unexpected(not_a_regular_file(kind_of(existing.st_mode)));
    }
    // The rename needs only the directory's permission and would silently
    // replace a file the user made read-only; refuse as writing in place would.
    if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) {
      return last_error();
    }
  }

  auto temporary = TemporaryFile::create_beside(*target);
  if (!temporary) {
    return std::unexpected(temporary.error());
  }
  if (exists) {
    // Owner first: changing it may clear mode bits. Only root can give a file
    // away, and for anyone else the file is already theirs, so a failure here is harmless.
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(temporary->fd(), existing.st_uid, existing.st_gid);
    }
    if (::fchmod(temporary->fd(), existing.st_mode & 07777) != 0) {
      return last_error();
    }
  }
  if (auto written = write_all(temporary->fd(), bytes); !written) {
    return written;
  }
  if (flush == Flush::ToDisk && retrying([&] { return ::fsync(temporary->fd()); }) != 0) {
    return last_error();
  }
  if (auto closed = temporary->close(); !closed) {
    return closed;
  }
  if (auto renamed = temporary->rename_to(*target); !renamed) {
    return renamed;
  }
  if (flush == Flush::Unflushed) {
    return {};
  }
  const fs::path directory = target->parent_path();
  return sync_directory(directory.empty() ? fs::path(".") : directory);
}

// A hard link fails when the name is taken, so nothing is ever replaced. File
// systems without hard links get a rename after a check.
std::expected<bool, Error> move_if_free(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) != 0) {
      return last_error();
    }
    return true;
  }
  if (errno == EEXIST) {
    return false;
  }
  struct stat taken {};
  if (::lstat(to.c_str(), &taken) == 0) {
    return false;
  }
  if (errno != ENOENT) {
    return last_error();
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return last_error();
  }
  return true;
}

std::expected<fs::path, Error> cache_folder() { return xdg_folder("XDG_CACHE_HOME", ".cache", "quorveen"); }

}  // namespace quorveen::platform
