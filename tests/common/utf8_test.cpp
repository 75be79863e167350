#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quorveen {
namespace {

// On POSIX this check alone keeps a path out of the file that the reader would
// refuse on the next load; the reader leans on it for the whole file too.
struct Sequence {
  const char* name;
  std::string bytes;
  bool valid;
};

const Sequence sequences[] = {
    {"U+0080, the first two-byte", "\xC2\x80", true},
    {"U+07FF, the last two-byte", "\xDF\xBF", true},
    {"U+0800, the first three-byte", "\xE0\xA0\x80", true},
    {"中", "\xE4\xB8\xAD", true},
    {"U+D7FF, just below the surrogates", "\xED\x9F\xBF", true},
    {"U+E000, just above the surrogates", "\xEE\x80\x80", true},
    {"U+FFFF", "\xEF\xBF\xBF", true},
    {"U+10000, the first four-byte", "\xF0\x90\x80\x80", true},
    {"🎉", "\xF0\x9F\x8E\x89", true},
    {"U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF", true},

    {"overlong NUL", "\xC0\x80", false},
    {"overlong U+007F", "\xC1\xBF", false},
    {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", false},
    {"overlong NUL in three bytes", "\xE0\x80\x80", false},
    {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", false},
    {"overlong NUL in four bytes", "\xF0\x80\x80\x80", false},
    {"the first high surrogate", "\xED\xA0\x80", false},
    {"the last low surrogate", "\xED\xBF\xBF", false},
    {"a surrogate pair spelt as two sequences", "\xED\xA0\xBD\xED\xB8\x80", false},
    {"U+110000", "\xF4\x90\x80\x80", false},
    {"a lead byte beyond U+10FFFF", "\xF5\x80\x80\x80", false},
    {"a five-byte lead", "\xF8\x88\x80\x80\x80", false},
    {"0xFF", "\xFF", false},
    {"a lone continuation byte", "\x80", false},
    {"a two-byte lead with ASCII after it",
     "\xC3"
     "A",
     false},
    {"a three-byte sequence with ASCII in its third byte",
     "\xE4\xB8"
     "A",
     false},
    {"a four-byte sequence with a new lead in its fourth byte", "\xF0\x9F\x8E\xC2", false},
};

// The check skips eight ASCII bytes at a time. Whatever ASCII surrounds a
// sequence, it must be judged alike: wherever it starts within a word, when it
// straddles two words, and when it is cut off at the very end of the text.
TEST(Utf8, EverySequenceIsJudgedAlikeWhereverItSitsAroundTheEightByteSteps) {
  const std::string ascii = "abcdefghijklmnopq";
  for (const Sequence& s : sequences) {
    for (std::size_t before = 0; before <= 16; ++before) {
      for (std::size_t after = 0; after <= 9; ++after) {
        const std::string text = ascii.substr(0, before) + s.bytes + ascii.substr(0, after);
        EXPECT_EQ(is_valid_utf8(text), s.valid)
            << s.name << " after " << before << " and before " << after << " ASCII bytes";
      }
    }
  }
}

// The text is a view into a longer buffer whose next bytes would complete the
// sequence: nothing past the view's end may be read.
TEST(Utf8, ASequenceCutShortAtTheEndIsRefused) {
  const std::string whole[] = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x8E\x89", "\xF4\x8F\xBF\xBF"};
  for (const std::string& sequence : whole) {
    for (const std::string& before : {std::string(), std::string("a"), std::string("abcdefgh"),
                                      std::string("abcdefgh\xE4\xB8\xAD"
                                                  "abcdefg")}) {
      const std::string buffer = before + sequence + "abcdefgh";
      ASSERT_TRUE(is_valid_utf8(buffer));
      for (std::size_t kept = 1; kept < sequence.size(); ++kept) {
        EXPECT_FALSE(is_valid_utf8(std::string_view(buffer).substr(0, before.size() + kept)))
            << kept << " of " << sequence.size() << " bytes after " << before.size();
      }
    }
  }
}

TEST(Utf8, MixedTextIsValidAndOneBadByteAnywhereSpoilsIt) {
  const std::string text = "right_sound_file = '/home/玩家/声音/🎉 ding.wav'\nthéme = \"Ferra\"\n";
  ASSERT_TRUE(is_valid_utf8(text));
  EXPECT_TRUE(is_valid_utf8(""));
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::string spoiled = text;
    spoiled[at] = '\xFF';
    EXPECT_FALSE(is_valid_utf8(spoiled)) << "0xFF at byte " << at;
  }
}

}  // namespace
}  // namespace quorveen
