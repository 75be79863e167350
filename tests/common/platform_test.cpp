#include "common/platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/utf8.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

// A name that is not valid Unicode still reads in a message, with the rest of
// it kept; a valid one comes out exactly as UTF-8.
TEST(PathText, IsTheUtf8NameWithWhatIsNotUnicodeReplaced) {
  struct Case {
    const char* name;
    fs::path path;
    std::string text;
  };
  const Case cases[] = {
      {"empty", fs::path(), ""},
      {"Chinese and emoji", fs::path(u8"声音/🎉 ding.wav"), "声音/🎉 ding.wav"},
#ifdef _WIN32
      {"a lone surrogate", fs::path(std::wstring(L"C:\\a") + wchar_t(0xD800) + L".wav"), "C:\\a\uFFFD.wav"},
#else
      {"a byte that starts no sequence", fs::path(std::string("/a\xFF.wav")), "/a\uFFFD.wav"},
      {"a sequence cut short", fs::path(std::string("/a\xE4\xB8.wav")), "/a\uFFFD\uFFFD.wav"},
      {"a surrogate spelt in UTF-8", fs::path(std::string("/\xED\xA0\x80")), "/\uFFFD\uFFFD\uFFFD"},
#endif
  };
  for (const Case& c : cases) {
    const std::string text = platform::path_text(c.path);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_TRUE(is_valid_utf8(text)) << c.name;
  }
}

}  // namespace
}  // namespace quorveen
