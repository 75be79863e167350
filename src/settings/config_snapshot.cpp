/*
 * Packs a parsed configuration into a binary record tied to the text it came from, and unpacks it
 * while that text is unchanged. Encoding runs content_of through a Writer, then puts a header with
 * both lengths and both hashes in front. Decoding checks that header against the caller's seal
 * before config_from reads the content through a Reader. The content carries no field names, so
 * content_of and config_from must go through the same fields in the same order. A load seals the
 * configuration file first, because its length limits how much of the snapshot file is read.
 */
#include "settings/config_snapshot.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>

#include "common/platform/platform.h"
#include "common/utf8.h"
#include "settings/config_fields.h"
#include "settings/leftovers.h"
#include "settings/platform/platform.h"

// Compiled into this file alone: nothing else hashes, and no shared object
// is mapped for it before the first frame.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace quorveen {

namespace {

namespace fs = std::filesystem;

constexpr std::array<char, 8> magic = {'Q', 'V', 'S', 'N', 'A', 'P', '\r', '\n'};
// Raised whenever the content below changes shape, so an older snapshot is a miss.
constexpr std::uint32_t format_version = 1;
constexpr std::size_t hash_size = 16;
// magic, version, text length, text hash, content length, content hash
constexpr std::size_t header_size = magic.size() + 4 + 8 + hash_size + 8 + hash_size;
// secs, nanos, time since the epoch in the clock's own ticks
constexpr std::size_t score_size = 8 + 4 + 8;

using Hash = decltype(TextSeal::hash);
// header_size reserves hash_size bytes per hash while Reader::hash copies out.size() of them, so
// the two must stay equal.
static_assert(std::tuple_size_v<Hash> == hash_size);

// The canonical form has a fixed byte order, so a hash written to disk compares equal on a machine
// of either endianness.
Hash canonical(XXH128_hash_t hash) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  Hash out;
  std::memcpy(out.data(), canonical.digest, out.size());
  return out;
}

Hash hash_of(std::string_view bytes) { return canonical(XXH3_128bits(bytes.data(), bytes.size())); }

}  // namespace

std::expected<TextSeal, Error> seal_of_file(const fs::path& file) {
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  std::uint64_t length = 0;
  auto read = platform::read_file_in_parts(file, [&](const platform::FilePart& part) {
    // A part at offset 0 drops whatever was hashed before it. If the reading starts over, the seal
    // covers just the last pass and not a mix of two.
    if (part.offset == 0) {
      XXH3_128bits_reset(&state);
      length = 0;
    }
    XXH3_128bits_update(&state, part.bytes.data(), part.bytes.size());
    length += part.bytes.size();
  });
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  // XXH3 gives the same result in parts as in one call, so this seal equals seal_of for the same
  // bytes. Snapshots stored with one are checked against the other.
  return TextSeal{.length = length, .hash = canonical(XXH3_128bits_digest(&state))};
}

namespace {

// Fixed-width little-endian integers, whatever the machine's own order.
class Writer {
 public:
  void bytes(std::string_view data) { out_.append(data); }
  void hash(const Hash& h) { out_.append(reinterpret_cast<const char*>(h.data()), h.size()); }

  template <typename Unsigned>
  void number(Unsigned value) {
    // Lowest byte first: the 32-bit value 0x01020304 goes out as 04 03 02 01, and Reader::number
    // puts it together the same way.
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
      out_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
  }

  void text(std::string_view value) {
    number(static_cast<std::uint32_t>(value.size()));
    bytes(value);
  }

  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  std::size_t left() const { return in_.size(); }

  // Gives a view into the input, not a copy, so it must not outlive the snapshot's bytes. When too
  // few are left it takes nothing.
  std::optional<std::string_view> bytes(std::size_t count) {
    if (count > in_.size()) {
      return std::nullopt;
    }
    const auto taken = in_.substr(0, count);
    in_.remove_prefix(count);
    return taken;
  }

  template <typename Unsigned>
  std::optional<Unsigned> number() {
    const auto raw = bytes(sizeof(Unsigned));
    if (!raw) {
      return std::nullopt;
    }
    Unsigned value = 0;
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
      value |= static_cast<Unsigned>(static_cast<unsigned char>((*raw)[i])) << (8 * i);
    }
    return value;
  }

  std::optional<Hash> hash() {
    const auto raw = bytes(hash_size);
    if (!raw) {
      return std::nullopt;
    }
    Hash out;
    std::memcpy(out.data(), raw->data(), out.size());
    return out;
  }

  std::optional<std::string_view> text() {
    const auto length = number<std::uint32_t>();
    return length ? bytes(*length) : std::nullopt;
  }

 private:
  std::string_view in_;
};

std::string content_of(const UserConfig& config) {
  Writer out;
  for (const fs::path* path : config_fields::sound_files(config)) {
    // A parsed path was UTF-8 text in the file, so this always has a value.
    out.text(platform::path_to_utf8(*path).value_or(std::string()));
  }
  // Stored as the enumerator's own number, which config_from uses as an index into all_grid_sizes.
  // The enumerators must therefore be numbered in that array's order; the theme and
  // all_theme_choices are bound in the same way.
  out.number(static_cast<std::uint8_t>(config.grid_size));
  out.number(static_cast<std::uint8_t>(config.theme));
  for (const GridSize size : all_grid_sizes) {
    const auto& scores = scores_for(config, size);
    out.number(static_cast<std::uint64_t>(scores.size()));
    for (const Score& score : scores) {
      out.number(score.duration.secs);
      out.number(score.duration.nanos);
      // The tick count can be negative, for a time before the epoch. The cast keeps its bits, so
      // -1 goes out as eight 0xff bytes and the cast in config_from makes it -1 again.
      out.number(static_cast<std::uint64_t>(score.time.time_since_epoch().count()));
    }
  }
  return out.take();
}

std::optional<fs::path> path_from(Reader& in) {
  const auto text = in.text();
  if (!text || !is_valid_utf8(*text)) {
    return std::nullopt;
  }
  return platform::path_from_utf8(*text);
}

std::optional<UserConfig> config_from(std::string_view content) {
  Reader in(content);
  UserConfig config;
  for (fs::path* path : config_fields::sound_files(config)) {
    auto read = path_from(in);
    if (!read) {
      return std::nullopt;
    }
    *path = std::move(*read);
  }
  const auto size = in.number<std::uint8_t>();
  const auto theme = in.number<std::uint8_t>();
  // The missing-value tests come first, since the comparisons dereference both optionals. The
  // bounds keep the two array lookups below in range.
  if (!size || !theme || *size >= all_grid_sizes.size() || *theme >= all_theme_choices.size()) {
    return std::nullopt;
  }
  config.grid_size = all_grid_sizes[*size];
  config.theme = all_theme_choices[*theme];
  for (const GridSize grid : all_grid_sizes) {
    const auto count = in.number<std::uint64_t>();
    // Dividing what is left avoids the overflow that multiplying a huge count could cause, and
    // bounds the reserve below by the real input. With 45 bytes left, 45 / 20 allows 2 scores, so
    // a count of 3 is refused.
    if (!count || *count > in.left() / score_size) {
      return std::nullopt;
    }
    auto& scores = scores_for(config, grid);
    scores.reserve(static_cast<std::size_t>(*count));
    for (std::uint64_t i = 0; i < *count; ++i) {
      const auto secs = in.number<std::uint64_t>();
      const auto nanos = in.number<std::uint32_t>();
      const auto ticks = in.number<std::uint64_t>();
      // Nanoseconds are the part below one full second, so 1'000'000'000 is already out of range.
      if (!secs || !nanos || !ticks || *nanos > 999'999'999) {
        return std::nullopt;
      }
      scores.push_back(Score{.duration = {.secs = *secs, .nanos = *nanos},
                             .time = WallTime{WallTime::duration{static_cast<WallTime::rep>(*ticks)}}});
    }
  }
  // Bytes left after the last score mean that the content is not laid out as content_of writes it,
  // so it is a miss even though every field could be read.
  if (in.left() != 0) {
    return std::nullopt;
  }
  return config;
}

}  // namespace

// Every part of the content stands in the text at no fewer bytes: a path's
// UTF-8 is never longer than its TOML string, and the shortest score TOML
// allows ("[[0,0],[0,0]],") takes 14 bytes of text for its 20 here. Twice the
// text is therefore room enough, with the fixed fields on top.
std::uint64_t snapshot_size_bound(std::uint64_t text_length) {
  // The header takes 60 bytes, four path lengths 16, grid size and theme 2, and four score counts
  // 32: 110 in all. A text of 1000 bytes thus gives a bound of 2110. A field added to content_of
  // has to be counted here too, or a valid snapshot could go over the bound and be refused.
  constexpr std::uint64_t fixed = header_size + 4 * 4 + 2 + 4 * 8;
  // The comparison comes before the doubling, so a length too large to double gives UINT64_MAX
  // instead of wrapping round to a small bound.
  return text_length > (UINT64_MAX - fixed) / 2 ? UINT64_MAX : fixed + 2 * text_length;
}

TextSeal seal_of(std::string_view text) { return {.length = text.size(), .hash = hash_of(text)}; }

std::string encode_config_snapshot(const UserConfig& config, std::string_view text) {
  return encode_config_snapshot(config, seal_of(text));
}

std::string encode_config_snapshot(const UserConfig& config, const TextSeal& seal) {
  const std::string content = content_of(config);
  Writer out;
  out.bytes(std::string_view(magic.data(), magic.size()));
  out.number(format_version);
  out.number(seal.length);
  out.hash(seal.hash);
  out.number(static_cast<std::uint64_t>(content.size()));
  out.hash(hash_of(content));
  out.bytes(content);
  return out.take();
}

std::optional<UserConfig> decode_config_snapshot(std::string_view snapshot, const TextSeal& seal) {
  // With a full header present, none of the six reads below can fail, which is what allows their
  // results to be dereferenced unchecked.
  if (snapshot.size() < header_size) {
    return std::nullopt;
  }
  Reader in(snapshot);
  const auto head = in.bytes(magic.size());
  const auto version = in.number<std::uint32_t>();
  const auto text_size = in.number<std::uint64_t>();
  const auto text_hash = in.hash();
  const auto content_size = in.number<std::uint64_t>();
  const auto content_hash = in.hash();
  // These cheap comparisons settle most misses before anything is hashed. Requiring the content
  // length to equal what is left refuses both a cut-off snapshot and one with bytes added.
  if (*head != std::string_view(magic.data(), magic.size()) || *version != format_version ||
      *text_size != seal.length || *content_size != in.left()) {
    return std::nullopt;
  }
  const auto content = in.bytes(in.left());
  if (*text_hash != seal.hash || *content_hash != hash_of(*content)) {
    return std::nullopt;
  }
  return config_from(*content);
}

std::optional<fs::path> config_snapshot_file() {
  const auto folder = platform::cache_folder();
  if (!folder) {
    return std::nullopt;
  }
  return *folder / "config.snapshot";
}

std::expected<std::optional<UserConfig>, Error> load_config_snapshot(const fs::path& file, const fs::path& config_file,
                                                                     TextSeal* seal_out) {
  const auto seal = seal_of_file(config_file);
  if (!seal) {
    return std::unexpected(seal.error());
  }
  // Filled before the snapshot is looked at, so the caller has the seal on a miss as well as on a
  // hit.
  if (seal_out != nullptr) {
    *seal_out = *seal;
  }
  // Only a regular file, opened without waiting, and no longer than a
  // snapshot of this text can be: a FIFO, a device or a huge file there is a
  // miss at once, whatever it would have given.
  const auto bytes = platform::read_file(file, snapshot_size_bound(seal->length));
  if (!bytes) {
    return std::nullopt;
  }
  return decode_config_snapshot(*bytes, *seal);
}

void store_config_snapshot(const fs::path& file, const UserConfig& config, std::string_view text) {
  store_config_snapshot(file, config, seal_of(text));
}

void store_config_snapshot(const fs::path& file, const UserConfig& config, const TextSeal& seal) {
  try {
    // The encoding happens inside the try, so running out of memory there is as quiet as a failed
    // write. Unflushed is enough here: a snapshot whose bytes did not all reach the disk fails the
    // length or hash check and is a miss.
    [[maybe_unused]] const auto ignored =
        platform::replace_file(file, encode_config_snapshot(config, seal), platform::Flush::Unflushed);
    remove_stale_temporaries(file);
  } catch (...) {
  }
}

}  // namespace quorveen
