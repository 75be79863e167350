#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/platform/platform.h"
#include "settings/config_fields.h"
#include "settings/config_format.h"
#include "settings/config_reader.h"
#include "settings/platform/platform.h"

namespace quorveen {

namespace {

template <typename T>
using Read = std::expected<T, Error>;

constexpr std::uint64_t nanos_per_second = 1'000'000'000;

std::string position(const toml::source_region& source) {
  return " at line " + std::to_string(source.begin.line) + " column " + std::to_string(source.begin.column);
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
  return std::unexpected(Error{"invalid type: " + std::string(type_name(node)) + ", expected " + std::string(expected) +
                               position(node.source())});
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
Read<Variant> read_variant(const toml::table& root, std::string_view key, const std::array<Variant, N>& variants,
                           std::string_view (*name_of)(Variant)) {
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
  return std::unexpected(Error{"unknown variant `" + std::string(*text) + "`, expected one of " + allowed});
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

// A record of two values: a table holding both keys, or an array of the two
// values in this order. `array_of` and `expected` name what was wanted.
Read<std::pair<const toml::node*, const toml::node*>> two_values(const toml::node& node, std::string_view first_key,
                                                                 std::string_view second_key, std::string_view array_of,
                                                                 std::string_view expected) {
  if (const auto* table = node.as_table()) {
    const toml::node* first = table->get(first_key);
    if (first == nullptr) {
      return missing_field(first_key);
    }
    const toml::node* second = table->get(second_key);
    if (second == nullptr) {
      return missing_field(second_key);
    }
    return std::pair{first, second};
  }
  if (const auto* array = node.as_array()) {
    if (array->size() != 2) {
      return std::unexpected(Error{"invalid length " + std::to_string(array->size()) + ", expected " +
                                   std::string(array_of) + position(node.source())});
    }
    return std::pair{array->get(0), array->get(1)};
  }
  return wrong_type(node, expected);
}

// A duration or a time: as two_values, and a table may hold no other key.
Read<SecondsAndNanos> read_pair(const toml::node& node, std::string_view secs_key, std::string_view nanos_key) {
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) {
      if (key.str() != secs_key && key.str() != nanos_key) {
        return std::unexpected(Error{"unknown field `" + std::string(key.str()) + "`, expected `" +
                                     std::string(secs_key) + "` or `" + std::string(nanos_key) + "`"});
      }
    }
  }
  const auto values = two_values(node, secs_key, nanos_key, "an array of 2 integers", "a table or an array");
  if (!values) {
    return std::unexpected(values.error());
  }
  const auto [secs_node, nanos_node] = *values;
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
  const auto whole =
      std::chrono::duration_cast<Tick>(std::chrono::seconds(static_cast<std::chrono::seconds::rep>(pair->secs)));
  const auto part = std::chrono::duration_cast<Tick>(
      std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(pair->nanos)));
  if (whole > Tick::max() - part) {
    return overflow;
  }
  return WallTime(whole + part);
}

Read<Score> read_score(const toml::node& node) {
  const auto values = two_values(node, "duration", "time", "an array of a duration and a time", "a score table");
  if (!values) {
    return std::unexpected(values.error());
  }
  const auto [duration_node, time_node] = *values;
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

// Appends in file order, so a list may arrive in several pieces.
Read<void> append_scores(const toml::node& node, std::vector<Score>& scores) {
  const auto* array = node.as_array();
  if (array == nullptr) {
    return wrong_type(node, "an array of scores");
  }
  // Only the first piece sizes the list: reserving the exact size for every
  // further piece would copy the whole list at each one.
  if (scores.empty()) {
    scores.reserve(array->size());
  }
  for (const toml::node& element : *array) {
    auto score = read_score(element);
    if (!score) {
      return std::unexpected(score.error());
    }
    scores.push_back(*score);
  }
  return {};
}

Read<std::filesystem::path> read_path(const toml::table& root, std::string_view key) {
  const auto text = read_string_field(root, key);
  if (!text) {
    return std::unexpected(text.error());
  }
  return platform::path_from_utf8(*text);
}

// Everything but the score lists: the four cue files, the grid size and the theme.
Read<void> read_settings(const toml::table& root, UserConfig& config) {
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
  return {};
}

Read<UserConfig> read_config(const toml::table& root) {
  UserConfig config;
  if (auto settings = read_settings(root, config); !settings) {
    return std::unexpected(settings.error());
  }
  const auto lists = config_fields::score_lists(config);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const auto node = field(root, config_fields::score_list_keys[i]);
    if (!node) {
      return std::unexpected(node.error());
    }
    if (auto scores = append_scores(**node, *lists[i]); !scores) {
      return std::unexpected(scores.error());
    }
  }
  return config;
}

// Reading a long history in pieces.
//
// Parsed as one document, every score costs toml++ a table of nodes, so a
// long history builds a tree that outgrows every cache, and freeing it makes
// the allocator sweep all of it again; the time per score then grows with
// the history. The file we write is mostly sections
// that each begin with a line "[[scores_NxN]]", so the text is cut before
// such lines into parts of a few dozen scores, and toml++ parses each part
// on its own: memory stays hot and the time per score stays flat.
//
// The parts must mean exactly what the whole document means. A part is a
// whole document of its own only if toml++ accepts it, so a cut can never
// fall inside a multi-line string or array (the part before it would not
// parse). Past its first line a part can only add to the root through
// headers, so each of its root keys must be an array of tables, which the
// whole document would extend the same way, and must not be a key of the
// part before the first section, where the whole document would refuse a
// second definition. Anything else, and every error, sends the text
// through the one-document reading, so its verdict and its message (with
// positions counted in the whole file) are the ones the user sees.
constexpr std::size_t scores_per_part = 32;

// Where each line "[[scores_NxN]]" starts, in the writer's own spelling.
std::vector<std::size_t> section_starts(std::string_view text) {
  constexpr std::string_view lead = "\n[[";
  std::vector<std::size_t> starts;
  for (std::size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1)) {
    const std::string_view rest = text.substr(at + lead.size());
    for (const std::string_view key : config_fields::score_list_keys) {
      if (rest.starts_with(key) && rest.substr(key.size()).starts_with("]]\n")) {
        starts.push_back(at + 1);
        break;
      }
    }
  }
  return starts;
}

std::optional<toml::table> parse_part(std::string_view part) {
  try {
    return toml::parse(part);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

struct Part {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The score lists that one part holds, each in file order.
struct PartScores {
  std::array<std::vector<Score>, config_fields::score_list_keys.size()> lists;
  std::array<bool, config_fields::score_list_keys.size()> present{};
};

bool read_part(std::string_view part_text, const toml::table& head, PartScores& read) {
  const auto part = parse_part(part_text);
  if (!part) {
    return false;
  }
  for (const auto& [key, node] : *part) {
    if (!node.is_array() || head.contains(key.str())) {
      return false;
    }
    const auto& keys = config_fields::score_list_keys;
    const auto list = static_cast<std::size_t>(std::ranges::find(keys, key.str()) - keys.begin());
    if (list == keys.size()) {
      continue;  // an unknown root key, ignored as in the whole document
    }
    read.present[list] = true;
    if (!append_scores(node, read.lists[list])) {
      return false;
    }
  }
  return true;
}

// Parts are handed out one at a time to whichever thread is free, so a thread
// that the machine's other work slows down holds up none of the others.
class PartReader {
 public:
  PartReader(std::string_view text, std::span<const Part> parts, const toml::table& head)
      : text_(text), parts_(parts), head_(head), read_(parts.size()) {}

  void work() {
    for (std::size_t i = next_++; i < parts_.size() && !failed_; i = next_++) {
      if (!read_part(text_.substr(parts_[i].begin, parts_[i].end - parts_[i].begin), head_, read_[i])) {
        failed_ = true;
      }
    }
  }

  // Every part's lists joined in file order, or nothing when a part failed.
  std::optional<PartScores> joined() {
    if (failed_) {
      return std::nullopt;
    }
    PartScores all;
    for (std::size_t list = 0; list < all.lists.size(); ++list) {
      std::size_t total = 0;
      for (const PartScores& part : read_) {
        total += part.lists[list].size();
        all.present[list] = all.present[list] || part.present[list];
      }
      all.lists[list].reserve(total);
      for (const PartScores& part : read_) {
        all.lists[list].insert(all.lists[list].end(), part.lists[list].begin(), part.lists[list].end());
      }
    }
    return all;
  }

 private:
  std::string_view text_;
  std::span<const Part> parts_;
  const toml::table& head_;
  std::vector<PartScores> read_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
};

// Below this many parts per thread another thread costs more than it saves.
constexpr std::size_t parts_worth_a_thread = 16;

// The record, or nothing when the text has no sections to cut at or the
// parts cannot be shown to mean what the whole document means.
std::optional<UserConfig> read_in_parts(std::string_view text) {
  const std::vector<std::size_t> starts = section_starts(text);
  if (starts.empty()) {
    return std::nullopt;
  }
  const auto head = parse_part(text.substr(0, starts.front()));
  if (!head) {
    return std::nullopt;
  }
  std::vector<Part> parts;
  for (std::size_t first = 0; first < starts.size(); first += scores_per_part) {
    const std::size_t next = first + scores_per_part;
    parts.push_back({starts[first], next < starts.size() ? starts[next] : text.size()});
  }

  // A long history uses every core: the file is read while the player waits.
  PartReader reader(text, parts, *head);
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min(cores, parts.size() / parts_worth_a_thread + 1) - 1;
  std::vector<std::future<void>> helping;
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      helping.push_back(std::async(std::launch::async, &PartReader::work, &reader));
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones there are read it all
    }
  }
  reader.work();
  for (auto& helper : helping) {
    helper.get();
  }
  auto read = reader.joined();
  if (!read) {
    return std::nullopt;
  }

  UserConfig config;
  if (!read_settings(*head, config)) {
    return std::nullopt;
  }
  const auto lists = config_fields::score_lists(config);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (read->present[i]) {
      *lists[i] = std::move(read->lists[i]);
      continue;
    }
    const toml::node* node = head->get(config_fields::score_list_keys[i]);
    if (node == nullptr || !append_scores(*node, *lists[i])) {
      return std::nullopt;
    }
  }
  return config;
}

}  // namespace

std::expected<UserConfig, Error> read_config_text(std::string_view text) {
  if (auto config = read_in_parts(text)) {
    return std::move(*config);
  }
  return config_reader::read_as_one_document(text);
}

std::expected<UserConfig, Error> config_reader::read_as_one_document(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(Error{std::string(error.description()) + position(error.source())});
  }
  return read_config(root);
}

}  // namespace quorveen
