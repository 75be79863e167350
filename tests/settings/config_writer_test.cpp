/*
 * Checks the text write_config_text makes from a record: layout, quoting of paths, number ranges
 * and refusals. Most checks look for exact pieces of the text, and some read it back with
 * read_config_text to show that nothing was lost. The last test does so for random records, which
 * covers mixtures the listed cases do not. No files are touched, as writer and reader both work on
 * strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "config_samples.h"
#include "settings/config_format.h"

namespace quorveen {
namespace {

using testing::score;
using testing::wall_time;

// A refusal marks the test failed and gives an empty text, so the caller's own checks still run.
std::string written(const UserConfig& config) {
  const auto text = write_config_text(config);
  EXPECT_TRUE(text.has_value()) << text.error().message;
  return text.value_or("");
}

// Goes through char8_t so that the bytes are taken as UTF-8. On Windows a path made from a plain
// string would be read in the system's code page.
std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

TEST(ConfigWriter, WritesTheWindowsExampleByteForByte) {
  EXPECT_EQ(written(testing::windows_example_config()), testing::windows_example_text);
}

TEST(ConfigWriter, DefaultRecordIsTenLines) {
  const UserConfig config = default_config(utf8_path("/home/player/grid/sound/"));
  EXPECT_EQ(written(config),
            "right_sound_file = \"/home/player/grid/sound/right_sound.wav\"\n"
            "wrong_sound_file = \"/home/player/grid/sound/wrong_sound.wav\"\n"
            "failed_sound_file = \"/home/player/grid/sound/failed_sound.wav\"\n"
            "success_sound_file = \"/home/player/grid/sound/success_sound.wav\"\n"
            "grid_size = \"Size5x5\"\n"
            "theme = \"KanagawaDragon\"\n"
            "scores_3x3 = []\n"
            "scores_4x4 = []\n"
            "scores_5x5 = []\n"
            "scores_6x6 = []\n");
}

TEST(ConfigWriter, ListsWithScoresFollowAllPlainValuesInFieldOrder) {
  UserConfig config = default_config(utf8_path("/s/"));
  // Filled in the opposite order to the fields, with 3x3 and 6x6 swapped.
  config.scores_6x6 = {score(60, 0, 1'700'000'006, 0)};
  config.scores_3x3 = {score(3, 1, 1'700'000'003, 2)};
  const std::string text = written(config);

  // In TOML a plain key after a table header belongs to that table, so the empty lists must come
  // before the first score.
  EXPECT_NE(text.find("scores_4x4 = []\nscores_5x5 = []\n\n[[scores_3x3]]\n"), std::string::npos) << text;
  EXPECT_LT(text.find("[[scores_3x3]]"), text.find("[[scores_6x6]]"));
  EXPECT_EQ(text.find("scores_3x3 = []"), std::string::npos);
  // Eight plain lines, as two lists moved below, and ten for each score.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8 + 2 * 10);
  // The file ends with the last score's last line, with no blank line after it.
  EXPECT_TRUE(text.ends_with("secs_since_epoch = 1700000006\nnanos_since_epoch = 0\n")) << text;
}

// The first TOML form that holds the text unchanged, escapes only when none does.
TEST(ConfigWriter, ChoosesTheFirstStringFormThatFits) {
  struct Case {
    std::string path;
    std::string value;
  };
  // The forms are tried in the order "…", '…', """…""", '''…''', and last "…" with escapes. A path
  // with a backslash and a single quote rules out the first three and gets '''…'''. With three
  // single quotes in a row as well, that fails too and the backslash is doubled. Control
  // characters go straight to escapes, while other non-ASCII letters stay as they are. The NUL
  // case passes its length, 9, because the string would otherwise end at the NUL.
  const Case cases[] = {
      {"/games/grid/sound/right.wav", "\"/games/grid/sound/right.wav\""},
      {"C:\\Games\\Grid\\sound\\right_sound.wav", "'C:\\Games\\Grid\\sound\\right_sound.wav'"},
      {"/games/say \"hi\".wav", "'/games/say \"hi\".wav'"},
      {"C:\\Games\\Kid's Grid\\sound\\right_sound.wav", "'''C:\\Games\\Kid's Grid\\sound\\right_sound.wav'''"},
      {"/games/kid's \"best\".wav", "\"\"\"/games/kid's \"best\".wav\"\"\""},
      {"/games/it's \"x\"", "\"\"\"/games/it's \"x\"\"\"\""},
      {"\"\"/it's", "\"\"\"\"\"/it's\"\"\""},
      {"/games/it's \"\"\"x", "'''/games/it's \"\"\"x'''"},
      {"C:\\it's \"x\".wav", "'''C:\\it's \"x\".wav'''"},
      {"C:\\it'''s.wav", "\"C:\\\\it'''s.wav\""},
      {"/line\nbreak.wav", "\"/line\\nbreak.wav\""},
      {"/tab\there\r.wav", "\"/tab\\there\\r.wav\""},
      {std::string("/nul\0.wav", 9), "\"/nul\\u0000.wav\""},
      {"/del\x7f.wav", "\"/del\\u007F.wav\""},
      {"/c1\xc2\x85.wav", "\"/c1\\u0085.wav\""},
      {"/音乐/é.wav", "\"/音乐/é.wav\""},
  };
  for (const Case& c : cases) {
    UserConfig config = default_config(utf8_path("/s/"));
    config.wrong_sound_file = utf8_path(c.path);
    const std::string text = written(config);
    // Looks for the line break before the key and the key that follows, so the value must match as
    // a whole and not just at its start.
    EXPECT_NE(text.find("\nwrong_sound_file = " + c.value + "\nfailed_sound_file"), std::string::npos)
        << "path: " << c.path << "\nfile:\n"
        << text;
    const auto back = read_config_text(text);
    ASSERT_TRUE(back.has_value()) << c.path << ": " << back.error().message;
    EXPECT_EQ(back->wrong_sound_file, config.wrong_sound_file) << c.path;
  }
}

// Windows paths are 16-bit units, where a lone surrogate is not valid Unicode; elsewhere they are
// bytes, and 0xFF never occurs in UTF-8.
std::filesystem::path invalid_unicode_path() {
#ifdef _WIN32
  return std::filesystem::path(std::wstring(L"C:\\sound\\") + wchar_t(0xD800) + L".wav");
#else
  return std::filesystem::path(std::string("/sound/\xff.wav"));
#endif
}

TEST(ConfigWriter, RefusesWhatTheFileCannotHold) {
  struct Case {
    const char* what;
    void (*spoil)(UserConfig&);
    std::string message;
  };
  // Each case spoils one thing in a default record. The two limits are reached differently:
  // 9223372036854775808 is one past the largest signed 64-bit value, given directly or made by a
  // carry of 1'000'000'000 nanoseconds.
  const Case cases[] = {
      {"cue path that is not Unicode", [](UserConfig& c) { c.success_sound_file = invalid_unicode_path(); },
       "path contains invalid UTF-8 characters"},
      {"time before the epoch", [](UserConfig& c) { c.scores_5x5.push_back(score(1, 0, 0, -1)); },
       "SystemTime must be later than UNIX_EPOCH"},
      {"seconds beyond a TOML integer",
       [](UserConfig& c) { c.scores_3x3.push_back(score(9'223'372'036'854'775'808ULL, 0, 0, 0)); },
       "out-of-range value for a TOML integer: 9223372036854775808"},
      {"carry beyond a TOML integer",
       [](UserConfig& c) { c.scores_3x3.push_back(score(9'223'372'036'854'775'807ULL, 1'000'000'000, 0, 0)); },
       "out-of-range value for a TOML integer: 9223372036854775808"},
      {"carry beyond 64 bits",
       [](UserConfig& c) {
         // Four seconds carried onto the largest 64-bit count would wrap round to 3, which looks
         // valid. The expected message shows the sum held at the maximum instead.
         c.scores_3x3.push_back(score(std::numeric_limits<std::uint64_t>::max(), 4'000'000'000U, 0, 0));
       },
       "out-of-range value for a TOML integer: 18446744073709551615"},
  };
  for (const Case& c : cases) {
    UserConfig config = default_config(utf8_path("/s/"));
    c.spoil(config);
    const auto text = write_config_text(config);
    ASSERT_FALSE(text.has_value()) << c.what;
    EXPECT_EQ(text.error().message, c.message) << c.what;
  }
}

// How a score's numbers land in the file: a duration in its normalised form,
// and the epoch and the largest values a TOML integer holds, unchanged.
TEST(ConfigWriter, ScoresAreWrittenWithTheirExactNumbers) {
  struct Case {
    const char* what;
    std::vector<Score> scores;
    std::vector<std::string> lines;
  };
  // 2'500'000'000 nanoseconds are 2 seconds and 500'000'000, so 7 seconds become 9. The last time
  // is 2^63 - 1 nanoseconds after the epoch, the most a signed 64-bit count of nanoseconds holds.
  const Case cases[] = {
      {"nanoseconds beyond a second carry into the seconds",
       {score(7, 2'500'000'000U, 0, 0)},
       {"[scores_4x4.duration]\nsecs = 9\nnanos = 500000000\n"}},
      {"the epoch",
       {score(0, 0, 0, 0)},
       {"secs = 0\nnanos = 0\n\n[scores_4x4.time]\nsecs_since_epoch = 0\nnanos_since_epoch = 0\n"}},
      {"the extremes",
       {score(9'223'372'036'854'775'807ULL, 999'999'999, 9'223'372'036, 854'775'807)},
       {"secs = 9223372036854775807\nnanos = 999999999\n",
        "secs_since_epoch = 9223372036\nnanos_since_epoch = 854775807\n"}},
  };
  for (const Case& c : cases) {
    UserConfig config = default_config(utf8_path("/s/"));
    config.scores_4x4 = c.scores;
    const std::string text = written(config);
    for (const std::string& line : c.lines) {
      EXPECT_NE(text.find(line), std::string::npos) << c.what << ": no\n" << line << "in\n" << text;
    }
  }
}

// Any record the program can hold comes back equal from its own file.
TEST(ConfigWriter, EveryRecordReadsBackEqual) {
  // A fixed seed, so a failing round comes up again on the next run of the same build.
  std::mt19937_64 random(20240611);
  const std::string pieces[] = {"a",  "Z",  "/",  "\\",  "'",      "\"", " ",    "音",   "é", "🎉",
                                "\t", "\n", "''", "'''", "\"\"\"", "C:", ".wav", "\x7f", "#", "="};
  // The bound itself can be drawn, hence the `- 1` where it serves as an index.
  const auto pick = [&](std::uint64_t bound) { return std::uniform_int_distribution<std::uint64_t>(0, bound)(random); };
  const auto random_path = [&] {
    std::string text;
    for (std::uint64_t n = pick(12); n > 0; --n) {
      text += pieces[pick(std::size(pieces) - 1)];
    }
    return utf8_path(text);
  };
  // Zero and the largest value each come up a quarter of the time, since an even draw over so wide
  // a range would hardly ever hit them.
  const auto random_u64 = [&](std::uint64_t largest) {
    switch (pick(3)) {
      case 0: return std::uint64_t{0};
      case 1: return largest;
      default: return pick(largest);
    }
  };
  const auto random_score = [&] {
    // One second below the limit, since up to 999'999'999 nanoseconds are added: at 9'223'372'036
    // seconds only 854'775'807 would still fit in 64 bits.
    constexpr std::uint64_t largest_time_secs = 9'223'372'035;
    // The duration's nanoseconds stay below one second, because the writer carries any excess and
    // the record would then read back different.
    return score(
        random_u64(std::numeric_limits<std::int64_t>::max()), static_cast<std::uint32_t>(random_u64(999'999'999)),
        static_cast<std::int64_t>(random_u64(largest_time_secs)), static_cast<std::int64_t>(random_u64(999'999'999)));
  };

  for (int round = 0; round < 300; ++round) {
    UserConfig config;
    config.right_sound_file = random_path();
    config.wrong_sound_file = random_path();
    config.failed_sound_file = random_path();
    config.success_sound_file = random_path();
    // Draws an index from 0 to 3, so a fifth grid size or theme would not be tried until the bound
    // is raised.
    config.grid_size = all_grid_sizes[pick(3)];
    config.theme = all_theme_choices[pick(3)];
    for (auto* list : {&config.scores_3x3, &config.scores_4x4, &config.scores_5x5, &config.scores_6x6}) {
      for (std::uint64_t n = pick(4); n > 0; --n) {
        list->push_back(random_score());
      }
    }
    const std::string text = written(config);
    const auto back = read_config_text(text);
    ASSERT_TRUE(back.has_value()) << back.error().message << "\n" << text;
    ASSERT_EQ(*back, config) << text;
  }
}

}  // namespace
}  // namespace quorveen
