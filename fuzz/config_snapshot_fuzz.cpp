// Any bytes as a snapshot file, and any bytes as the content of a snapshot
// whose seals (the text's length and hash, the content's length and hash) are
// right, which random bytes alone would never reach. Decoding never crashes,
// and what it accepts encodes back to the very same bytes, so nothing is
// taken loosely.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "settings/config_snapshot.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

constexpr std::string_view text = "theme = \"Ferra\"\n";
// What comes before the content's length in a snapshot: its mark, format
// version, and the text's length and hash.
constexpr std::size_t text_seal_end = 8 + 4 + 8 + 16;

std::string sealed(std::string_view content) {
  std::string snapshot = quorveen::encode_config_snapshot(quorveen::UserConfig{}, text).substr(0, text_seal_end);
  const std::uint64_t length = content.size();
  for (int i = 0; i < 8; ++i) {
    snapshot.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  }
  XXH128_canonical_t hash;
  XXH128_canonicalFromHash(&hash, XXH3_128bits(content.data(), content.size()));
  snapshot.append(reinterpret_cast<const char*>(hash.digest), sizeof hash.digest);
  snapshot.append(content);
  return snapshot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)quorveen::decode_config_snapshot(input, quorveen::seal_of(text));

  const std::string snapshot = sealed(input);
  const auto config = quorveen::decode_config_snapshot(snapshot, quorveen::seal_of(text));
  if (config && quorveen::encode_config_snapshot(*config, text) != snapshot) {
    std::fprintf(stderr, "an accepted snapshot does not encode back to itself\n");
    std::abort();
  }
  return 0;
}
