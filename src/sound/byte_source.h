#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "common/error.h"

namespace quorveen {

// Seekable bytes a decoder reads from: a file the program opened itself.
// Decoders never get a path, so nothing but a local file is ever read.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Fills as much of `out` as the source still holds; 0 means the end.
  virtual std::expected<std::size_t, Error> read(std::span<std::byte> out) = 0;
  virtual std::expected<void, Error> seek(std::uint64_t offset) = 0;
  virtual std::uint64_t position() const = 0;
  virtual std::uint64_t size() const = 0;
};

// Opens a regular file for reading. Refuses directories, pipes and devices, which
// would block a cue thread or never end. Each system's own, in platform/.
std::expected<std::unique_ptr<ByteSource>, Error> open_file_source(const std::filesystem::path& file);

}  // namespace quorveen
