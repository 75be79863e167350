#include <toml++/toml.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "settings/config_fields.h"
#include "settings/config_format.h"
#include "settings/platform/platform.h"

namespace quorveen {

namespace {

template <typename T>
using Read = std::expected<T, Error>;

constexpr std::uint64_t nanos_per_second = 1'000'000'000;

std::string position(const toml::source_region& source) {
  return " at line " + std::to_string(source.begin.line) + " column " +
         std::to_string(source.begin.column);
}

std::string_view type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    case toml::node_type::none: break;
  }
  return "nothing";
}

std::unexpected<Error> wrong_type(const toml::node& node, std::string_view expected) {
  return std::unexpected(Error{"invalid type: " + std::string(type_name(node)) + ", expected " +
                               std::string(expected) + position(node.source())});
}

std::unexpected<Error> missing_field(std::string_view key) {
  return std::unexpected(Error{"missing field `" + std::string(key) + "`"});
}

Read<const toml::node*> field(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    return missing_field(key);
  }
  return node;
}

Read<std::string_view> read_string(const toml::node& node) {
  const auto* value = node.as_string();
  if (value == nullptr) {
    return wrong_type(node, "a string");
  }
  return std::string_view(value->get());
}

Read<std::string_view> read_string_field(const toml::table& root, std::string_view key) {
  const auto node = field(root, key);
  if (!node) {
    return std::unexpected(node.error());
  }
  return read_string(**node);
}

template <typename Variant, std::size_t N>
Read<Variant> read_variant(const toml::table& root, std::string_view key,
                           const std::array<Variant, N>& variants, std::string_view (*name_of)(Variant)) {
  const auto text = read_string_field(root, key);
  if (!text) {
    return std::unexpected(text.error());
  }
  std::string allowed;
  for (const Variant variant : variants) {
    if (name_of(variant) == *text) {
      return variant;
    }
    allowed += allowed.empty() ? "`" : ", `";
    allowed += name_of(variant);
    allowed += '`';
  }
  return std::unexpected(
      Error{"unknown variant `" + std::string(*text) + "`, expected one of " + allowed});
}

Read<std::uint64_t> read_unsigned(const toml::node& node, std::uint64_t largest) {
  const auto* value = node.as_integer();
  if (value == nullptr) {
    return wrong_type(node, "an integer");
  }
  const std::int64_t number = value->get();
  if (number < 0 || static_cast<std::uint64_t>(number) > largest) {
    return std::unexpected(Error{"invalid value: integer `" + std::to_string(number) +
                                 "`, expected an integer from 0 to " + std::to_string(largest) +
                                 position(node.source())});
  }
  return static_cast<std::uint64_t>(number);
}

struct SecondsAndNanos {
  std::uint64_t secs = 0;
  std::uint64_t nanos = 0;
};

// A duration or a time: a table with exactly these two keys, or an array of
// the two values in this order.
Read<SecondsAndNanos> read_pair(const toml::node& node, std::string_view secs_key,
                                std::string_view nanos_key) {
  const toml::node* secs_node = nullptr;
  const toml::node* nanos_node = nullptr;
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) {
      if (key.str() != secs_key && key.str() != nanos_key) {
        return std::unexpected(Error{"unknown field `" + std::string(key.str()) + "`, expected `" +
                                     std::string(secs_key) + "` or `" + std::string(nanos_key) + "`"});
      }
    }
    secs_node = table->get(secs_key);
    if (secs_node == nullptr) {
      return missing_field(secs_key);
    }
    nanos_node = table->get(nanos_key);
    if (nanos_node == nullptr) {
      return missing_field(nanos_key);
    }
  } else if (const auto* array = node.as_array()) {
    if (array->size() != 2) {
      return std::unexpected(Error{"invalid length " + std::to_string(array->size()) +
                                   ", expected an array of 2 integers" + position(node.source())});
    }
    secs_node = array->get(0);
    nanos_node = array->get(1);
  } else {
    return wrong_type(node, "a table or an array");
  }

  const auto secs = read_unsigned(*secs_node, std::numeric_limits<std::uint64_t>::max());
  if (!secs) {
    return std::unexpected(secs.error());
  }
  const auto nanos = read_unsigned(*nanos_node, std::numeric_limits<std::uint32_t>::max());
  if (!nanos) {
    return std::unexpected(nanos.error());
  }
  return SecondsAndNanos{*secs, *nanos};
}

// Moves whole seconds out of the nanoseconds; fails when the seconds grow
// past a TOML integer, since a record holding them could be read but never
// written again, and every later save, with its new score, would fail.
bool carry_nanos(SecondsAndNanos& pair) {
  const std::uint64_t carry = pair.nanos / nanos_per_second;
  if (pair.secs > config_fields::largest_integer - carry) {
    return false;
  }
  pair.secs += carry;
  pair.nanos %= nanos_per_second;
  return true;
}

Read<Duration> read_duration(const toml::node& node) {
  auto pair = read_pair(node, "secs", "nanos");
  if (!pair) {
    return std::unexpected(pair.error());
  }
  if (!carry_nanos(*pair)) {
    return std::unexpected(Error{"overflow deserializing Duration"});
  }
  return Duration{.secs = pair->secs, .nanos = static_cast<std::uint32_t>(pair->nanos)};
}

Read<WallTime> read_time(const toml::node& node) {
  auto pair = read_pair(node, "secs_since_epoch", "nanos_since_epoch");
  if (!pair) {
    return std::unexpected(pair.error());
  }
  const std::unexpected<Error> overflow(Error{"overflow deserializing SystemTime"});
  using Tick = WallTime::duration;
  constexpr auto largest_secs =
      static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(Tick::max()).count());
  if (!carry_nanos(*pair) || pair->secs > largest_secs) {
    return overflow;
  }
  // A clock coarser than a nanosecond keeps what it can hold.
  const auto whole = std::chrono::duration_cast<Tick>(
      std::chrono::seconds(static_cast<std::chrono::seconds::rep>(pair->secs)));
  const auto part = std::chrono::duration_cast<Tick>(
      std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(pair->nanos)));
  if (whole > Tick::max() - part) {
    return overflow;
  }
  return WallTime(whole + part);
}

Read<Score> read_score(const toml::node& node) {
  const toml::node* duration_node = nullptr;
  const toml::node* time_node = nullptr;
  if (const auto* table = node.as_table()) {
    duration_node = table->get("duration");
    if (duration_node == nullptr) {
      return missing_field("duration");
    }
    time_node = table->get("time");
    if (time_node == nullptr) {
      return missing_field("time");
    }
  } else if (const auto* array = node.as_array()) {
    if (array->size() != 2) {
      return std::unexpected(Error{"invalid length " + std::to_string(array->size()) +
                                   ", expected an array of a duration and a time" +
                                   position(node.source())});
    }
    duration_node = array->get(0);
    time_node = array->get(1);
  } else {
    return wrong_type(node, "a score table");
  }
  const auto duration = read_duration(*duration_node);
  if (!duration) {
    return std::unexpected(duration.error());
  }
  const auto time = read_time(*time_node);
  if (!time) {
    return std::unexpected(time.error());
  }
  return Score{.duration = *duration, .time = *time};
}

Read<std::vector<Score>> read_scores(const toml::table& root, std::string_view key) {
  const auto node = field(root, key);
  if (!node) {
    return std::unexpected(node.error());
  }
  const auto* array = (*node)->as_array();
  if (array == nullptr) {
    return wrong_type(**node, "an array of scores");
  }
  std::vector<Score> scores;
  scores.reserve(array->size());
  for (const toml::node& element : *array) {
    auto score = read_score(element);
    if (!score) {
      return std::unexpected(score.error());
    }
    scores.push_back(*score);
  }
  return scores;
}

Read<std::filesystem::path> read_path(const toml::table& root, std::string_view key) {
  const auto text = read_string_field(root, key);
  if (!text) {
    return std::unexpected(text.error());
  }
  return platform::path_from_utf8(*text);
}

Read<UserConfig> read_config(const toml::table& root) {
  UserConfig config;
  const auto sounds = config_fields::sound_files(config);
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    auto path = read_path(root, config_fields::sound_keys[i]);
    if (!path) {
      return std::unexpected(path.error());
    }
    *sounds[i] = std::move(*path);
  }

  const auto grid_size = read_variant(root, "grid_size", all_grid_sizes, grid_size_name);
  if (!grid_size) {
    return std::unexpected(grid_size.error());
  }
  config.grid_size = *grid_size;
  const auto theme = read_variant(root, "theme", all_theme_choices, theme_name);
  if (!theme) {
    return std::unexpected(theme.error());
  }
  config.theme = *theme;

  const auto lists = config_fields::score_lists(config);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    auto scores = read_scores(root, config_fields::score_list_keys[i]);
    if (!scores) {
      return std::unexpected(scores.error());
    }
    *lists[i] = std::move(*scores);
  }
  return config;
}

}  // namespace

std::expected<UserConfig, Error> read_config_text(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(Error{std::string(error.description()) + position(error.source())});
  }
  return read_config(root);
}

}  // namespace quorveen
