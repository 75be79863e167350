/*
 * Checks the version resource embedded in the running test executable against the constants from
 * common/version.h. The fixture loads the whole record into a buffer before each test, and the
 * query helpers copy values out of it by sub-block path. The translation entry comes first in any
 * string lookup, because its language and code page form part of the path to the strings.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/version.h"

namespace quorveen {
namespace {

std::wstring widen(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// The version record of this very executable, read the way the shell reads it
// for the file's properties.
class VersionResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    ASSERT_GT(length, 0u);
    // On truncation GetModuleFileNameW returns the full buffer size, so only a strictly smaller
    // length proves the path is complete.
    ASSERT_LT(length, path.size());
    path.resize(length);

    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &unused);
    ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
    record_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, record_.data()));
  }

  // Binary values: the length VerQueryValueW reports is in bytes.
  template <typename T>
  std::vector<T> query(const std::wstring& sub_block) {
    void* data = nullptr;
    UINT bytes = 0;
    if (!VerQueryValueW(record_.data(), sub_block.c_str(), &data, &bytes)) {
      return {};
    }
    const auto* first = static_cast<const T*>(data);
    // Whole elements only: 4 bytes read as Translation give one entry, and a remainder smaller
    // than T is dropped.
    return {first, first + bytes / sizeof(T)};
  }

  // Strings: the length is in characters and counts the terminating zero.
  std::optional<std::wstring> query_string(const std::wstring& sub_block) {
    void* data = nullptr;
    UINT characters = 0;
    if (!VerQueryValueW(record_.data(), sub_block.c_str(), &data, &characters) || characters == 0) {
      return std::nullopt;
    }
    const auto* first = static_cast<const wchar_t*>(data);
    // Drops the terminating zero, which would otherwise make comparisons fail: "1.2.3" is reported
    // as 6 characters and returned as 5.
    return std::wstring(first, first + characters - 1);
  }

  std::vector<std::uint8_t> record_;
};

// Overlays the raw resource bytes, so field order and the 4-byte size must stay as they are.
struct Translation {
  WORD language;
  WORD code_page;
};

TEST_F(VersionResourceTest, HasOneLanguageNeutralUnicodeTranslation) {
  const auto translations = query<Translation>(L"\\VarFileInfo\\Translation");
  ASSERT_EQ(translations.size(), 1u);
  EXPECT_EQ(translations[0].language, 0x0000);
  EXPECT_EQ(translations[0].code_page, 0x04b0);
}

TEST_F(VersionResourceTest, StringsUnderTheTranslationNameTheProductAndVersion) {
  const auto translations = query<Translation>(L"\\VarFileInfo\\Translation");
  ASSERT_FALSE(translations.empty());
  std::wostringstream block;
  // The width resets after each insertion and is set twice, while hex and the fill persist.
  // Language 0 and code page 0x04b0 give "000004b0".
  block << L"\\StringFileInfo\\" << std::hex << std::setfill(L'0') << std::setw(4) << translations[0].language
        << std::setw(4) << translations[0].code_page << L"\\";

  struct Case {
    std::wstring name;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"FileDescription", widen(product_id)},
      {L"ProductName", widen(product_id)},
      {L"FileVersion", widen(version_text)},
      {L"ProductVersion", widen(version_text)},
      {L"OriginalFilename", widen(product_id) + L".exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    // A missing string yields nullopt, which never equals the expected text, so it fails here
    // without stopping the remaining cases.
    EXPECT_EQ(query_string(block.str() + c.name), c.expected);
  }
}

TEST_F(VersionResourceTest, NumericVersionsMatchTheVersionText) {
  const auto fixed = query<VS_FIXEDFILEINFO>(L"\\");
  ASSERT_EQ(fixed.size(), 1u);
  EXPECT_EQ(fixed[0].dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed[0].dwFileType, static_cast<DWORD>(VFT_APP));

  // Each DWORD packs two 16-bit parts: 1.2.3 gives high 0x00010002 and low 0x00030000, with the
  // fourth part required to be zero.
  const DWORD high = static_cast<DWORD>(version_major) << 16 | static_cast<DWORD>(version_minor);
  const DWORD low = static_cast<DWORD>(version_patch) << 16;
  EXPECT_EQ(fixed[0].dwFileVersionMS, high);
  EXPECT_EQ(fixed[0].dwFileVersionLS, low);
  EXPECT_EQ(fixed[0].dwProductVersionMS, high);
  EXPECT_EQ(fixed[0].dwProductVersionLS, low);
}

}  // namespace
}  // namespace quorveen
