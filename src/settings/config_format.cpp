/*
 * Turns a UserConfig into TOML text, and supplies the default record and the variant names that
 * the reader matches against. The writer appends to one string: cue paths, grid size and theme,
 * then the empty score lists, then a block for each score. That order is needed because TOML
 * assigns a key after a table header to that table, so root keys must come before the first
 * header. A failing helper may leave a partial block in the string, which the writer then drops by
 * returning only the error.
 */
#include "settings/config_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/platform/platform.h"
#include "settings/config_fields.h"
#include "settings/platform/platform.h"

namespace quorveen {

namespace {

constexpr std::uint64_t nanos_per_second = 1'000'000'000;

void append_number(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), result.ptr);
}

// C0, DEL and C1 controls: TOML forbids most of them raw, and the rest would
// be invisible in a file meant to be edited by hand.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20U || byte == 0x7FU) {
      return true;
    }
    // UTF-8 encodes U+0080 to U+009F as C2 followed by 80 to 9F: C2 85 is a control, while C2 A0,
    // the no-break space, is not.
    if (byte == 0xC2U && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80U && next <= 0x9FU) {
        return true;
      }
    }
  }
  return false;
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    unsigned code = 0;
    if (byte < 0x20U || byte == 0x7FU) {
      code = byte;
    } else if (byte == 0xC2U && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80U &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9FU) {
      code = static_cast<unsigned char>(text[++i]);
    } else {
      out += c;
      continue;
    }
    out += "\\u00";
    out += hex[code >> 4U];
    out += hex[code & 0xFU];
  }
  out += '"';
}

// The first form that holds the text unchanged and needs no escapes: so a
// Windows path keeps its single backslashes and a name its plain quotes.
void append_string(std::string& out, std::string_view text) {
  if (has_control_character(text)) {
    append_escaped(out, text);
    return;
  }
  const bool backslash = text.find('\\') != std::string_view::npos;
  const auto wrap = [&](std::string_view delimiter) {
    out += delimiter;
    out += text;
    out += delimiter;
  };
  if (!backslash && text.find('"') == std::string_view::npos) {
    wrap("\"");
  } else if (text.find('\'') == std::string_view::npos) {
    wrap("'");
  } else if (!backslash && text.find("\"\"\"") == std::string_view::npos) {
    wrap("\"\"\"");
  } else if (text.find("'''") == std::string_view::npos) {
    wrap("'''");
  } else {
    append_escaped(out, text);
  }
}

void append_key(std::string& out, std::string_view key) {
  out += key;
  out += " = ";
}

std::expected<void, Error> append_integer_line(std::string& out, std::string_view key, std::uint64_t value) {
  // Checked before anything is appended, so a refused value leaves no half line behind.
  if (value > config_fields::largest_integer) {
    std::string message = "out-of-range value for a TOML integer: ";
    append_number(message, value);
    return std::unexpected(Error{std::move(message)});
  }
  append_key(out, key);
  append_number(out, value);
  out += '\n';
  return {};
}

std::expected<void, Error> append_path_line(std::string& out, std::string_view key, const std::filesystem::path& path) {
  const auto text = platform::path_to_utf8(path);
  if (!text) {
    return std::unexpected(Error{"path contains invalid UTF-8 characters"});
  }
  append_key(out, key);
  append_string(out, *text);
  out += '\n';
  return {};
}

std::expected<void, Error> append_score(std::string& out, std::string_view key, const Score& score) {
  // A duration built by hand may hold a second or more in its nanoseconds;
  // the file always gets the normalised form.
  // Saturating: a sum that would wrap is out of TOML's range all the same.
  const std::uint64_t carry = score.duration.nanos / nanos_per_second;
  // 9 s with 1,500,000,000 ns gives a carry of 1 and is written as 10 s and 500,000,000 ns. A
  // saturated sum is then refused by append_integer_line.
  const std::uint64_t secs =
      score.duration.secs + std::min(carry, std::numeric_limits<std::uint64_t>::max() - score.duration.secs);
  const std::uint64_t nanos = score.duration.nanos % nanos_per_second;

  const auto since_epoch = score.time.time_since_epoch();
  // The casts to unsigned below rely on this: a negative count would wrap to a huge number.
  if (since_epoch < WallTime::duration::zero()) {
    return std::unexpected(Error{"SystemTime must be later than UNIX_EPOCH"});
  }
  const auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto time_secs = static_cast<std::uint64_t>(whole.count());
  const auto time_nanos =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - whole).count());

  // The double brackets open a new list element, and the two sub-tables below attach to the newest
  // one. The reader cuts long files at this exact spelling, alone on its line; another spelling
  // would send it to the slower one-document reading.
  out += "\n[[";
  out += key;
  out += "]]\n\n[";
  out += key;
  out += ".duration]\n";
  if (auto line = append_integer_line(out, "secs", secs); !line) {
    return line;
  }
  if (auto line = append_integer_line(out, "nanos", nanos); !line) {
    return line;
  }
  out += "\n[";
  out += key;
  out += ".time]\n";
  if (auto line = append_integer_line(out, "secs_since_epoch", time_secs); !line) {
    return line;
  }
  return append_integer_line(out, "nanos_since_epoch", time_nanos);
}

}  // namespace

std::string_view grid_size_name(GridSize size) {
  // Indexed by the enumerator's value, so the names must stay in declaration order; at() throws on
  // a value past the end. The reader compares with these same names, so a renamed entry makes
  // existing files that use it unreadable.
  static constexpr std::array<std::string_view, 4> names{"Size3x3", "Size4x4", "Size5x5", "Size6x6"};
  return names.at(static_cast<std::size_t>(size));
}

std::string_view theme_name(ThemeChoice theme) {
  static constexpr std::array<std::string_view, 4> names{"Light", "KanagawaDragon", "CatppuccinMocha", "Ferra"};
  return names.at(static_cast<std::size_t>(theme));
}

UserConfig default_config(const std::filesystem::path& sound_dir) {
  UserConfig config;
  config.right_sound_file = sound_dir / u8"right_sound.wav";
  config.wrong_sound_file = sound_dir / u8"wrong_sound.wav";
  config.failed_sound_file = sound_dir / u8"failed_sound.wav";
  config.success_sound_file = sound_dir / u8"success_sound.wav";
  config.grid_size = GridSize::Size5x5;
  config.theme = ThemeChoice::KanagawaDragon;
  return config;
}

std::expected<std::string, Error> write_config_text(const UserConfig& config) {
  const auto lists = config_fields::score_lists(config);
  std::size_t score_count = 0;
  for (const auto* list : lists) {
    score_count += list->size();
  }
  std::string out;
  // An estimate to save reallocations, not a limit: 100 scores reserve 16,512 bytes, and longer
  // text still grows the string.
  out.reserve(512 + score_count * 160);

  const auto sounds = config_fields::sound_files(config);
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    if (auto line = append_path_line(out, config_fields::sound_keys[i], *sounds[i]); !line) {
      return std::unexpected(line.error());
    }
  }
  append_key(out, "grid_size");
  append_string(out, grid_size_name(config.grid_size));
  out += '\n';
  append_key(out, "theme");
  append_string(out, theme_name(config.theme));
  out += '\n';
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // The reader demands all four list keys, so an empty list is spelled out. A list with scores
    // must not appear here, since TOML refuses to extend a plain array through a double-bracket
    // header.
    if (lists[i]->empty()) {
      append_key(out, config_fields::score_list_keys[i]);
      out += "[]\n";
    }
  }
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // Scores go out in stored order and the reader appends in file order, so the ranking survives
    // a save and a load.
    for (const Score& score : *lists[i]) {
      if (auto block = append_score(out, config_fields::score_list_keys[i], score); !block) {
        return std::unexpected(block.error());
      }
    }
  }
  return out;
}

}  // namespace quorveen
