#include <algorithm>
#include <string>

#include "settings/platform/platform.h"

namespace quorveen::platform {

Error not_a_regular_file(Found found) {
  const char* what = "特殊文件";
  switch (found) {
    case Found::Directory: what = "文件夹"; break;
    case Found::Fifo: what = "命名管道"; break;
    case Found::CharacterDevice: what = "字符设备"; break;
    case Found::BlockDevice: what = "块设备"; break;
    case Found::Socket: what = "套接字"; break;
    case Found::RegularFile:
    case Found::Nothing:
    case Found::Other: break;
  }
  return Error{std::string("它不是普通文件，而是一个") + what};
}

std::expected<std::string, Error> read_file(const std::filesystem::path& path, std::uint64_t limit) {
  std::string bytes;
  auto read = read_file_in_parts(
      path,
      [&bytes, limit](const FilePart& part) {
        if (part.offset == 0) {
          bytes.clear();
          // One allocation of the final size: growing by doubling would touch
          // half as much memory again, which a long history pays for at start-up.
          bytes.reserve(static_cast<std::size_t>(std::min(part.size_at_open, limit)));
        }
        bytes.append(part.bytes);
      },
      limit);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return bytes;
}

}  // namespace quorveen::platform
