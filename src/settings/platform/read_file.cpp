#include <string>

#include "settings/platform/platform.h"

namespace quorveen::platform {

std::expected<std::string, Error> read_file(const std::filesystem::path& path) {
  std::string bytes;
  auto read = read_file_in_parts(path, [&bytes](const FilePart& part) {
    if (part.offset == 0) {
      bytes.clear();
      // One allocation of the final size: growing by doubling would touch
      // half as much memory again, which a long history pays for at start-up.
      bytes.reserve(static_cast<std::size_t>(part.size_at_open));
    }
    bytes.append(part.bytes);
  });
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return bytes;
}

}  // namespace quorveen::platform
