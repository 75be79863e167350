#pragma once

#include <array>
#include <cstdint>

namespace quorveen {

// Names one exact text of the configuration file: its length and a 128-bit
// hash of it. Two seals are equal only when the texts are, short of a
// collision no one will meet.
struct FileSeal {
  std::uint64_t length = 0;
  std::array<unsigned char, 16> hash{};
  friend bool operator==(const FileSeal&, const FileSeal&) = default;
};

}  // namespace quorveen
