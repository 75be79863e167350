/*
 * Feeds TOML texts to read_config_text and checks the UserConfig or the error message that comes
 * back. Short documents grow out of base_lines: with_line swaps or drops a setting, with_scores
 * fills the 4x4 list, and base_config and base_with_4x4 build the records to expect. The last test
 * takes long histories from write_config_text, edits them as text and holds read_config_text to
 * the result of config_reader::read_as_one_document. The tests share nothing but constants, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config_samples.h"
#include "sandbox.h"
#include "settings/config_format.h"
#include "settings/config_reader.h"
#include "settings/config_store.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;
using testing::score;

const std::vector<std::string> base_lines{
    "right_sound_file = '/s/r.wav'",
    "wrong_sound_file = '/s/w.wav'",
    "failed_sound_file = '/s/f.wav'",
    "success_sound_file = '/s/s.wav'",
    "grid_size = \"Size4x4\"",
    "theme = \"Light\"",
    "scores_3x3 = []",
    "scores_4x4 = []",
    "scores_5x5 = []",
    "scores_6x6 = []",
};

// The base document with the line of `key` replaced (or dropped when `line` is empty).
std::string with_line(const std::string& key, const std::string& line) {
  std::string text;
  for (const std::string& base : base_lines) {
    // The " = " makes the match cover the whole key. It also means that an empty key matches none
    // of the lines, which base_text relies on.
    if (base.starts_with(key + " = ")) {
      if (!line.empty()) {
        // The replacement stands where the old line stood, so the lines before it keep their
        // numbers. `line` may itself hold several lines, as the case with a second grid_size does.
        text += line + "\n";
      }
    } else {
      text += base + "\n";
    }
  }
  return text;
}

// No line starts with " = ", so nothing is replaced and the base lines come out as they are.
std::string base_text() { return with_line("", ""); }

std::string with_scores(const std::string& inline_array) {
  return with_line("scores_4x4", "scores_4x4 = " + inline_array);
}

// The record that base_text spells out, so a change to base_lines needs the same change here. The
// score lists stay empty, like the `[]` in the text.
UserConfig base_config() {
  UserConfig config;
  config.right_sound_file = "/s/r.wav";
  config.wrong_sound_file = "/s/w.wav";
  config.failed_sound_file = "/s/f.wav";
  config.success_sound_file = "/s/s.wav";
  config.grid_size = GridSize::Size4x4;
  config.theme = ThemeChoice::Light;
  return config;
}

UserConfig base_with_4x4(std::vector<Score> scores) {
  UserConfig config = base_config();
  config.scores_4x4 = std::move(scores);
  return config;
}

// A game of 9.871 seconds, with a time of 1700000000 seconds and 5 nanoseconds after the epoch.
// Several cases below write this one score in different TOML forms and must all read back as it.
const Score fast = score(9, 871'000'000, 1'700'000'000, 5);

// Key order, quoting, line ends and the choice between tables and arrays must not change the
// record. Unknown keys are skipped at the root and in a score, but inside a duration or a time
// they are an error, as the rejecting test shows.
TEST(ConfigReader, AcceptsAnyLayoutOfTheSameStructure) {
  struct Case {
    const char* what;
    std::string text;
    UserConfig expected;
  };
  // Two rows hold worked numbers. Nanoseconds of a second or more carry over: 1 s and 1500000000
  // ns become 2 s and 500000000 ns, and 4294967295 ns add 4 s to 1700000000 and leave 294967295.
  // The last row is the upper limit: 2^63 - 1 seconds for a duration, and for a time 9223372036 s
  // and 854775807 ns, which together make 2^63 - 1 nanoseconds.
  const Case cases[] = {
      {"the program's own layout", testing::windows_example_text, testing::windows_example_config()},
      {"the base document", base_text(), base_config()},
      {"keys in any order, comments, CRLF, every string form, inline tables",
       "# edited by hand\r\n"
       "theme = \"Light\" # the light one\r\n"
       "scores_6x6 = []\r\n"
       "grid_size = \"Size4x4\"\r\n"
       "success_sound_file = \"/s/s.wav\"\r\n"
       "failed_sound_file = '/s/f.wav'\r\n"
       "wrong_sound_file = \"\"\"/s/w.wav\"\"\"\r\n"
       "right_sound_file = '''/s/r.wav'''\r\n"
       "scores_5x5 = [ ]\r\n"
       "scores_3x3 = []\r\n"
       "\r\n"
       "[[scores_4x4]]\r\n"
       "time = { nanos_since_epoch = 5, secs_since_epoch = 1700000000 }\r\n"
       "duration = { nanos = 871000000, secs = 9 }\r\n",
       base_with_4x4({fast})},
      {"an inline array of inline tables",
       with_scores("[{ duration = { secs = 9, nanos = 871000000 }, time = { secs_since_epoch = "
                   "1700000000, nanos_since_epoch = 5 } }]"),
       base_with_4x4({fast})},
      {"dotted keys in place of sub-table headers",
       with_line("scores_4x4", "") + "[[scores_4x4]]\nduration.secs = 9\nduration.nanos = 871000000\n"
                                     "time.secs_since_epoch = 1700000000\ntime.nanos_since_epoch = 5\n",
       base_with_4x4({fast})},
      {"arrays in place of tables", with_scores("[[[9, 871000000], [1700000000, 5]]]"), base_with_4x4({fast})},
      {"tables and arrays mixed",
       with_scores("[[{ secs = 9, nanos = 871000000 }, [1700000000, 5]], "
                   "{ duration = [9, 871000000], time = { secs_since_epoch = 1700000000, "
                   "nanos_since_epoch = 5 } }]"),
       base_with_4x4({fast, fast})},
      {"unknown keys at the root and in a score",
       "volume = 3\n" + with_line("scores_4x4", "") +
           "[[scores_4x4]]\nnote = \"personal best\"\n"
           "duration = { secs = 9, nanos = 871000000 }\n"
           "time = { secs_since_epoch = 1700000000, nanos_since_epoch = 5 }\n"
           "[extra]\nkey = 1.5\n",
       base_with_4x4({fast})},
      {"nanoseconds of a second or more are carried",
       with_scores("[{ duration = { secs = 1, nanos = 1500000000 }, time = { secs_since_epoch = "
                   "1700000000, nanos_since_epoch = 4294967295 } }]"),
       base_with_4x4({score(2, 500'000'000, 1'700'000'004, 294'967'295)})},
      {"lists keep the file's order", with_scores("[[[30, 0], [3, 0]], [[9, 5], [1, 0]], [[12, 0], [2, 0]]]"),
       base_with_4x4({score(30, 0, 3, 0), score(9, 5, 1, 0), score(12, 0, 2, 0)})},
      {"the epoch and the last representable time",
       with_scores("[[[0, 0], [0, 0]], [[9223372036854775807, 999999999], [9223372036, 854775807]]]"),
       base_with_4x4(
           {score(0, 0, 0, 0), score(9'223'372'036'854'775'807ULL, 999'999'999, 9'223'372'036, 854'775'807)})},
  };
  for (const Case& c : cases) {
    const auto config = read_config_text(c.text);
    // Stops the test before the value is used when there is none. The streamed error() is
    // evaluated only if the check fails, which is when an error exists.
    ASSERT_TRUE(config.has_value()) << c.what << ": " << config.error().message << "\n" << c.text;
    EXPECT_EQ(*config, c.expected) << c.what;
  }
}

// Takes the names from grid_size_name and theme_name, so the reader is held to the same spelling
// as those functions, for each size paired with each theme.
TEST(ConfigReader, ReadsEveryVariantName) {
  for (const GridSize size : all_grid_sizes) {
    for (const ThemeChoice theme : all_theme_choices) {
      std::string text = with_line("grid_size", "grid_size = \"" + std::string(grid_size_name(size)) + "\"");
      // 7 is the length of "Light" with its two quotes. The base document has that theme, so the
      // search finds it.
      text.replace(text.find("\"Light\""), 7, "\"" + std::string(theme_name(theme)) + "\"");
      const auto config = read_config_text(text);
      ASSERT_TRUE(config.has_value()) << config.error().message;
      EXPECT_EQ(config->grid_size, size);
      EXPECT_EQ(config->theme, theme);
    }
  }
}

const std::string valid_time = "time = { secs_since_epoch = 0, nanos_since_epoch = 0 }";
// Its length is part of an expected position: it starts at column 17 and has 34 characters, and
// after the 9 of ", time = " the next value stands at column 60.
const std::string valid_duration = "duration = { secs = 1, nanos = 0 }";

// Messages are compared whole, including line and column, both counted from 1. Some of the wording
// comes from toml++ itself, so a release of that library with other texts would fail here.
TEST(ConfigReader, RejectsWithAClearMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The overflow rows lie just past the limits accepted above. 9223372036854775807 s has no room
  // for the second carried from 1000000000 ns, and 9223372036854775806 s none for the 4 carried
  // from 4294967295 ns. For a time, 9223372036 s with 854775808 ns is one nanosecond too many.
  // Among the positions, `secs` has its value at column 37 and `nanos` at column 48 when `secs` is
  // one digit long. An empty text lacks all fields and names the first, `right_sound_file`.
  const Case cases[] = {
      {with_line("theme", ""), "missing field `theme`"},
      {with_line("right_sound_file", ""), "missing field `right_sound_file`"},
      {with_line("scores_6x6", ""), "missing field `scores_6x6`"},
      {"", "missing field `right_sound_file`"},
      {with_line("grid_size", "grid_size = \"size4x4\""),
       "unknown variant `size4x4`, expected one of `Size3x3`, `Size4x4`, `Size5x5`, `Size6x6`"},
      {with_line("theme", "theme = \"Dark\""),
       "unknown variant `Dark`, expected one of `Light`, `KanagawaDragon`, `CatppuccinMocha`, `Ferra`"},
      {with_line("grid_size", "grid_size = 4"), "invalid type: integer, expected a string at line 5 column 13"},
      {with_line("right_sound_file", "right_sound_file = true"),
       "invalid type: boolean, expected a string at line 1 column 20"},
      {with_line("scores_3x3", "scores_3x3 = {}"),
       "invalid type: table, expected an array of scores at line 7 column 14"},
      {with_scores("[1]"), "invalid type: integer, expected a score table at line 8 column 15"},
      {with_scores("[{ duration = { secs = 1, nanos = 0, x = 1 }, " + valid_time + " }]"),
       "unknown field `x`, expected `secs` or `nanos`"},
      {with_scores("[{ " + valid_duration + ", time = { secs = 0, secs_since_epoch = 0, nanos_since_epoch = 0 } }]"),
       "unknown field `secs`, expected `secs_since_epoch` or `nanos_since_epoch`"},
      {with_scores("[{ duration = { secs = 1 }, " + valid_time + " }]"), "missing field `nanos`"},
      {with_scores("[{ " + valid_duration + ", time = { nanos_since_epoch = 0 } }]"),
       "missing field `secs_since_epoch`"},
      {with_scores("[{ " + valid_duration + " }]"), "missing field `time`"},
      {with_scores("[{ " + valid_time + " }]"), "missing field `duration`"},
      {with_scores("[{ duration = { secs = -1, nanos = 0 }, " + valid_time + " }]"),
       "invalid value: integer `-1`, expected an integer from 0 to 18446744073709551615 at line 8 "
       "column 37"},
      {with_scores("[{ duration = { secs = 1, nanos = 4294967296 }, " + valid_time + " }]"),
       "invalid value: integer `4294967296`, expected an integer from 0 to 4294967295 at line 8 "
       "column 48"},
      {with_scores("[{ duration = { secs = 1, nanos = -5 }, " + valid_time + " }]"),
       "invalid value: integer `-5`, expected an integer from 0 to 4294967295 at line 8 column 48"},
      {with_scores("[{ duration = { secs = 1, nanos = 1.5 }, " + valid_time + " }]"),
       "invalid type: float, expected an integer at line 8 column 48"},
      {with_scores("[{ duration = { secs = \"9\", nanos = 0 }, " + valid_time + " }]"),
       "invalid type: string, expected an integer at line 8 column 37"},
      {with_scores("[{ " + valid_duration + ", time = 1979-05-27T07:32:00Z }]"),
       "invalid type: date-time, expected a table or an array at line 8 column 60"},
      {with_scores("[[[1], [0, 0]]]"), "invalid length 1, expected an array of 2 integers at line 8 column 16"},
      {with_scores("[[[1, 0, 0], [0, 0]]]"), "invalid length 3, expected an array of 2 integers at line 8 column 16"},
      {with_scores("[[[1, 0]]]"), "invalid length 1, expected an array of a duration and a time at line 8 column 15"},
      {with_scores("[[[9223372036854775807, 1000000000], [0, 0]]]"), "overflow deserializing Duration"},
      {with_scores("[[[9223372036854775806, 4294967295], [0, 0]]]"), "overflow deserializing Duration"},
      {with_scores("[[[1, 0], [9223372037, 0]]]"), "overflow deserializing SystemTime"},
      {with_scores("[[[1, 0], [9223372036, 854775808]]]"), "overflow deserializing SystemTime"},
      {with_line("theme", "theme = \"Light"),
       "Error while parsing string: unescaped control characters other than TAB (U+0009) are "
       "explicitly prohibited at line 6 column 15"},
      {with_line("theme", "theme = \"Light\"\ngrid_size = \"Size3x3\""),
       "Error while parsing key-value pair: cannot redefine existing string 'grid_size' at line 7 "
       "column 13"},
      {with_line("right_sound_file", "right_sound_file = '/s/\xff.wav'"),
       "Encountered invalid utf-8 sequence at line 1 column 23"},
      {with_line("grid_size", "grid_size = 99999999999999999999"),
       "Error while parsing decimal integer: '99999999999999999999' is not representable in 64 "
       "bits at line 5 column 33"},
      // A letter past U+00A0 where a blank may stand sends toml++ 3.3 down a
      // branch of its whitespace table that it marks unreachable.
      {with_line("theme", "theme = \"Light\" \u00e9"),
       "Error while parsing key-value pair: expected a comment or whitespace, saw '\u00e9' at line 6 column 17"},
      {with_line("theme", "theme =\u00e9\"Light\""),
       "Error while parsing value: could not determine value type at line 6 column 8"},
      // Two array headers left open: an assertion inside toml++ once aborted here.
      {"\n[[\n[[1\n",
       "Error while parsing key: expected bare key starting character or string delimiter, saw "
       "'\\n' at line 2 column 3"},
  };
  for (const Case& c : cases) {
    const auto config = read_config_text(c.text);
    ASSERT_FALSE(config.has_value()) << c.text;
    EXPECT_EQ(config.error().message, c.message) << c.text;
  }
}

// A long-played record: `count` scores dealt over the four lists in turn,
// each score distinct, so that any lost, doubled or reordered one shows.
UserConfig long_history(int count) {
  UserConfig config = base_config();
  // The list holds pointers into config, so the scores pushed through them land in the record that
  // is returned. An initializer_list has no index operator, hence the begin() + i % 4 below.
  const auto lists = {&config.scores_3x3, &config.scores_4x4, &config.scores_5x5, &config.scores_6x6};
  // Score 296, for example, goes to the 3x3 list as 296 % 4 is 0, with a duration of 51 s and
  // 296000 ns and a time of 1700000296 s and 2072 ns. The seconds of the time grow with i, which
  // keeps the scores distinct.
  for (int i = 0; i < count; ++i) {
    (*(lists.begin() + i % 4))
        ->push_back(score(5 + static_cast<std::uint64_t>(i % 50), 1000U * static_cast<std::uint32_t>(i),
                          1'700'000'000 + i, 7 * i));
  }
  return config;
}

// value() throws if the writer fails, so a test cannot go on with a text that was not written.
std::string long_history_text(int count) { return write_config_text(long_history(count)).value(); }

// Changes the first match only. A pattern that is not found fails the test but hands the text back
// unchanged, since a fatal ASSERT cannot be used in a function that returns a value.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Copies into a new string and goes on searching behind each match, so what was put in is not
// searched again. That is needed where `to` contains `from`, as when "\n" becomes "\r\n". `from`
// must not be empty, or `done` would stop moving. Unlike replaced, it does not report a pattern
// that is missing.
std::string replaced_all(const std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t done = 0;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
    out += text.substr(done, at - done) + to;
    done = at + from.size();
  }
  return out + text.substr(done);
}

// Where the line of the `n`-th (from 1) "[[...]]" header starts.
std::size_t section_line(const std::string& text, int n) {
  // Each search starts one past the last hit, so it finds the next header, and the final + 1 steps
  // from the line feed to the bracket. Sub-tables such as "[scores_3x3.time]" have a single
  // bracket and are not counted. The text must have at least n such headers: after a failed
  // search, npos + 1 wraps to 0 and the count starts over from the top.
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = text.find("\n[[", at + 1);
  }
  return at + 1;
}

// `lines` inserted right after the header line of the `n`-th section.
std::string inside_section(std::string text, int n, const std::string& lines) {
  // `lines` has to end with a line feed, or the line that follows would be joined to it.
  return text.insert(text.find('\n', section_line(text, n)) + 1, lines);
}

// A long history is read in parts, and whatever a text holds, the parts must
// give exactly what the whole document gives: the same record, or the same
// error with the same position. Most of these texts have lines that look
// like the start of a section where cutting would be wrong.
TEST(ConfigReader, ALongHistoryReadsAsTheWholeDocumentDoes) {
  struct Case {
    const char* what;
    std::string text;
    // What the whole document gives: a record, or else an error holding this text.
    std::optional<UserConfig> record;
    std::string error;
  };
  const std::string history = long_history_text(300);  // 75 sections per list
  // Seventy lines that look just like section headers. The cases put them inside multi-line
  // strings, where they are plain text and must not be taken for places to cut.
  std::string header_lines;
  for (int i = 0; i < 70; ++i) {
    header_lines += "[[scores_3x3]]\n";
  }
  // This is the time of score 296, the last of the 300 that goes to the 3x3 list: 1700000000 + 296
  // and 7 * 296 = 2072. It must match the writer's layout to the letter, because replaced searches
  // for it.
  const std::string last_3x3_time = "[scores_3x3.time]\nsecs_since_epoch = 1700000296\nnanos_since_epoch = 2072\n";
  // The sections stand list by list, 75 each, so number 20 is a 3x3 score, 100 a 4x4, 200 a 5x5
  // and 250 a 6x6. The value 1700000250 belongs to score 250, which is in the 5x5 list as 250 % 4
  // is 2. In the case of a table in two parts, sections 40 and 200 each get an [extra] that is
  // valid alone; the clash shows only when both are seen together.
  const Case cases[] = {
      {"the program's own layout", history, long_history(300), ""},
      {"long enough for two threads", long_history_text(2000), long_history(2000), ""},
      {"carriage returns before every line feed", replaced_all(history, "\n", "\r\n"), long_history(300), ""},
      {"a byte-order mark and no final line feed", "\xEF\xBB\xBF" + history.substr(0, history.size() - 1),
       long_history(300), ""},
      {"a score's time given three dozen sections later, among another list's",
       [&] {
         // The table is cut out first and the insertion point is looked up in the shortened text.
         // Section 112 is the 37th of the 4x4 list, yet the table still belongs to the last 3x3
         // score, because a TOML header path through an array of tables leads to its latest
         // element.
         std::string text = replaced(history, last_3x3_time, "");
         return text.insert(section_line(text, 112), last_3x3_time + "\n");
       }(),
       long_history(300), ""},
      {"header lines inside a multi-line string of a score",
       inside_section(history, 20, "note = \"\"\"\n" + header_lines + "\"\"\"\n"), long_history(300), ""},
      {"header lines inside a multi-line literal string at the root",
       replaced(history, "theme = ", "note = '''\n" + header_lines + "'''\ntheme = "), long_history(300), ""},
      {"other arrays of tables among the sections",
       replaced_all(history, "\n[[scores_5x5]]\n", "\n[[other]]\nx = 1\n\n[[scores_5x5]]\n"), long_history(300), ""},
      {"an array of tables begun before the sections and extended after them",
       replaced(history, "\n[[scores_3x3]]\n", "\n[[other]]\nx = 1\n\n[[scores_3x3]]\n") + "\n[[other]]\nx = 2\n",
       long_history(300), ""},
      {"a table among the sections", inside_section(history, 100, "[extra]\nkey = 1\n"), long_history(300), ""},
      {"the same table in two parts",
       inside_section(inside_section(history, 200, "[extra]\nkey = 2\n"), 40, "[extra]\nkey = 1\n"), std::nullopt,
       "cannot redefine existing table 'extra'"},
      {"quoted keys in some headers", replaced_all(history, "\n[[scores_6x6]]\n", "\n[[\"scores_6x6\"]]\n"),
       long_history(300), ""},
      {"a list written as an empty array and as sections", replaced(history, "theme = ", "scores_6x6 = []\ntheme = "),
       std::nullopt, "cannot redefine existing array 'scores_6x6' as array-of-tables"},
      {"a list missing altogether", replaced_all(history, "scores_5x5", "removed"), std::nullopt,
       "missing field `scores_5x5`"},
      {"a score table defined twice", inside_section(history, 250, "[scores_6x6.duration]\nsecs = 1\nnanos = 0\n"),
       std::nullopt, "cannot redefine existing table 'scores_6x6.duration'"},
      {"a bad value in a late part", replaced(history, "= 1700000250\n", "= -1700000250\n"), std::nullopt,
       "invalid value: integer `-1700000250`"},
      {"a broken line in a late part", replaced(history, "= 1700000250\n", "= 1700000250 1\n"), std::nullopt,
       "Error while parsing key-value pair"},
      {"a bad setting before many sections", replaced(history, "\"Light\"", "\"Dark\""), std::nullopt,
       "unknown variant `Dark`"},
  };
  for (const Case& c : cases) {
    // The whole-document reader is checked against the expected result first and then serves as
    // the measure for read_config_text. Without that step, both could agree on the same wrong
    // answer.
    const auto whole = config_reader::read_as_one_document(c.text);
    if (c.record) {
      ASSERT_TRUE(whole.has_value()) << c.what << ": " << whole.error().message;
      EXPECT_EQ(*whole, *c.record) << c.what;
    } else {
      ASSERT_FALSE(whole.has_value()) << c.what;
      // The cases give only a piece of the message, without its position. The full text is
      // compared further down, between the two readers.
      EXPECT_NE(whole.error().message.find(c.error), std::string::npos) << c.what << ": " << whole.error().message;
    }
    const auto read = read_config_text(c.text);
    // Once both are known to have a value, or both an error, either branch below can use the two
    // results.
    ASSERT_EQ(read.has_value(), whole.has_value()) << c.what;
    if (read) {
      EXPECT_EQ(*read, *whole) << c.what;
    } else {
      // The message includes the line and column, so an error met in a late part must be reported
      // at its place in the full text and not at its place in that part.
      EXPECT_EQ(read.error().message, whole.error().message) << c.what;
    }
  }
}

}  // namespace
}  // namespace quorveen
