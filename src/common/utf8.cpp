/*
 * Validates UTF-8 and makes damaged text readable. Both public functions step through the bytes
 * with sequence_length, which alone decides what is well formed: validation stops at its first 0,
 * while the readable form puts in a replacement and goes on.
 */
#include "common/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorveen {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// The length of the sequence at `i`, or 0 when none starts there.
std::size_t sequence_length(const unsigned char* data, std::size_t size, std::size_t i) {
  const unsigned char lead = data[i];
  if (lead < 0x80U) {
    return 1;
  }
  std::size_t length = 0;
  // The range allowed for the second byte, which some leads narrow: E0 80 80 fails because E0
  // raises the lower bound to A0.
  unsigned char low = 0x80U;
  unsigned char high = 0xBFU;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2U && lead <= 0xDFU) {
    length = 2;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    length = 3;
    if (lead == 0xE0U) {
      low = 0xA0U;  // overlong below U+0800
    } else if (lead == 0xEDU) {
      high = 0x9FU;  // UTF-16 surrogates
    }
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    length = 4;
    if (lead == 0xF0U) {
      low = 0x90U;  // overlong below U+10000
    } else if (lead == 0xF4U) {
      high = 0x8FU;  // above U+10FFFF
    }
  } else {
    return 0;
  }
  // Callers keep i below size, so the subtraction cannot wrap; testing the length first keeps
  // data[i + 1] in bounds.
  if (size - i < length || data[i + 1] < low || data[i + 1] > high) {
    return 0;
  }
  for (std::size_t k = 2; k < length; ++k) {
    if (!is_continuation(data[i + k])) {
      return 0;
    }
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // Score files are almost all ASCII: skip eight such bytes at a time.
    if (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      // Tests the top bit of all eight bytes at once, so byte order does not matter.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t length = sequence_length(data, size, i);
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string readable_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = sequence_length(data, bytes.size(), i);
    text += length == 0 ? std::string_view("\xEF\xBF\xBD") : bytes.substr(i, length);
    // A bad lead skips one byte only, so E4 BD 41 becomes two replacement characters followed by
    // "A".
    i += length == 0 ? 1 : length;
  }
  return text;
}

}  // namespace quorveen
