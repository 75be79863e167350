#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sound/byte_source.h"

// Bytes in memory as a cue file, so that the decoders' tests and the fuzzer
// can hand them any input without a file for each. The game itself only ever
// reads files it opened.
namespace quorveen::test {

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::byte> bytes) : bytes_(bytes.begin(), bytes.end()) {}

  std::expected<std::size_t, Error> read(std::span<std::byte> out) override {
    const auto count = std::min(out.size(), bytes_.size() - position_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), count, out.begin());
    position_ += count;
    return count;
  }

  std::expected<void, Error> seek(std::uint64_t offset) override {
    if (offset > bytes_.size()) return std::unexpected(Error{"seek past the end"});
    position_ = static_cast<std::size_t>(offset);
    return {};
  }

  std::uint64_t position() const override { return position_; }
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  std::vector<std::byte> bytes_;
  std::size_t position_ = 0;
};

// Keeps its own copy of the bytes.
inline std::unique_ptr<ByteSource> memory_source(std::span<const std::byte> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

}  // namespace quorveen::test
