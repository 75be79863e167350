#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// The application manifest as Windows itself reads it: this executable carries
// the program's resources, so the process runs under the same manifest as
// quorveen.exe. (check_manifest_resource compares the program's own copy.)

namespace quorveen {
namespace {

const auto manifest_type = MAKEINTRESOURCEW(24);  // RT_MANIFEST

std::vector<ULONG_PTR> manifest_names() {
  std::vector<ULONG_PTR> names;
  EnumResourceNamesW(
      nullptr, manifest_type,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) -> BOOL {
        reinterpret_cast<std::vector<ULONG_PTR>*>(found)->push_back(reinterpret_cast<ULONG_PTR>(name));
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&names));
  return names;
}

int languages_of(ULONG_PTR name) {
  int count = 0;
  EnumResourceLanguagesW(
      nullptr, manifest_type, reinterpret_cast<LPCWSTR>(name),
      [](HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR found) -> BOOL {
        ++*reinterpret_cast<int*>(found);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&count));
  return count;
}

// Number 1 is the manifest Windows applies to a process started from the file;
// a second one (mingw can link a default of its own) would go unread or clash.
TEST(ManifestResource, TheExecutableCarriesExactlyOneManifestNumberOne) {
  const auto names = manifest_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], 1u);
  EXPECT_EQ(languages_of(names[0]), 1);
}

std::wstring setting(const wchar_t* schema, const wchar_t* name) {
  wchar_t value[64] = {};
  SIZE_T written = 0;
  if (!QueryActCtxSettingsW(0, nullptr, schema, name, value, std::size(value), &written)) {
    return L"(not set, error " + std::to_wstring(GetLastError()) + L")";
  }
  return value;
}

// Each setting under the schema that the systems reading it know: one in
// another schema is silently ignored.
TEST(ManifestResource, TheWindowsSettingsAreReadUnderTheirSchemas) {
  struct Case {
    const wchar_t* schema;
    const wchar_t* name;
    const wchar_t* value;
  };
  const Case cases[] = {
      {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true/pm"},
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness", L"PerMonitorV2"},
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware", L"true"},
      {L"http://schemas.microsoft.com/SMI/2019/WindowsSettings", L"activeCodePage", L"UTF-8"},
  };
  for (const Case& c : cases) {
    const std::wstring name = c.name;
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    EXPECT_EQ(setting(c.schema, c.name), c.value);
  }
  // What the code page setting is for: the narrow calls of this process speak UTF-8.
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

TEST(ManifestResource, TheProgramRunsAsItsInvokerWithoutElevation) {
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run_level{};
  SIZE_T written = 0;
  ASSERT_TRUE(
      QueryActCtxW(0, nullptr, nullptr, RunlevelInformationInActivationContext, &run_level, sizeof run_level, &written))
      << GetLastError();
  EXPECT_EQ(run_level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(run_level.UiAccess, 0u);
}

// The element's layout grew over the years (MaxVersionTested), so the
// Windows 10 and 11 identifier is looked for in the answer with the type
// that follows it.
TEST(ManifestResource, WindowsTenAndElevenAreNamedAsSupportedSystems) {
  std::vector<unsigned char> answer(1024);
  SIZE_T written = 0;
  ASSERT_TRUE(QueryActCtxW(0, nullptr, nullptr, CompatibilityInformationInActivationContext, answer.data(),
                           answer.size(), &written))
      << GetLastError();
  ASSERT_LE(written, answer.size());
  const GUID windows_10{0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  const DWORD os_type = ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS;
  bool found = false;
  for (std::size_t at = 0; at + sizeof windows_10 + sizeof os_type <= written && !found; at += 4) {
    found = std::memcmp(answer.data() + at, &windows_10, sizeof windows_10) == 0 &&
            std::memcmp(answer.data() + at + sizeof windows_10, &os_type, sizeof os_type) == 0;
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace quorveen
