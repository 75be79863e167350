/*
 * Validates text in one forward pass without building code points: the lead byte fixes the length
 * of a sequence and the range of its second byte, and later bytes need only be continuations.
 * Empty input is valid.
 */
#include "settings/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorveen {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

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
      // One set high bit among the eight bytes sends this round to the bytewise path below.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char lead = data[i];
    if (lead < 0x80U) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80U;
    unsigned char high = 0xBFU;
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
      // 80 to BF cannot lead, C0 and C1 would be overlong, and F5 upwards lies beyond U+10FFFF.
      return false;
    }
    // A sequence cut short by the end is invalid, and this test keeps the reads below in bounds.
    if (size - i < length) {
      return false;
    }
    const unsigned char second = data[i + 1];
    // With E0 9F 80, low is A0, so the 9F is refused here although it is a continuation byte.
    if (second < low || second > high) {
      return false;
    }
    for (std::size_t k = 2; k < length; ++k) {
      if (!is_continuation(data[i + k])) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

}  // namespace quorveen
