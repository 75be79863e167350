// Saving through a symbolic link on Windows: the link's target gets the new
// content and the link stays a link, as on POSIX.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "settings/config_format.h"
#include "settings/config_store.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Wine's own name for a file on the host.
std::optional<std::string> host_path(const fs::path& path) {
  using Convert = char*(CDECL*)(LPCWSTR);
  // Through a function type that carries none, as GCC asks of such casts.
  const auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return std::nullopt;
  char* name = convert(path.c_str());
  if (name == nullptr) return std::nullopt;
  std::string text = name;
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

// Starts a host program; wine runs host executables as well as its own, but
// gives no handle to wait on them with, nor their exit status.
bool start_host(const std::wstring& program, std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  return CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process) != FALSE;
}

std::wstring wide(const std::string& text) { return {text.begin(), text.end()}; }

// A symbolic link at `link` to `target`, a path relative to the link's folder
// that must exist. Wine 8 makes no link itself (CreateSymbolicLinkW reports
// success and creates nothing, and reparse points cannot be set) but follows
// links made on the host, so under wine the link is made there; wine shows such
// a link as a plain file, not as a reparse point. Nothing when it was made,
// otherwise why not.
std::optional<std::string> make_link(const fs::path& link, const std::string& target) {
  if (!under_wine()) {
    std::wstring windows_target = wide(target);
    std::ranges::replace(windows_target, L'/', L'\\');
    if (!CreateSymbolicLinkW(link.c_str(), windows_target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      return "this user may not create symbolic links (error " + std::to_string(GetLastError()) + ")";
    }
    return std::nullopt;
  }
  const auto host_link = host_path(link);
  if (!host_link) return "wine gave no host name for the link";
  if (!start_host(L"Z:\\bin\\ln", L"ln -s " + wide(target) + L" " + wide(*host_link))) {
    return "the host's ln did not start (error " + std::to_string(GetLastError()) + ")";
  }
  // The link is there once its target can be reached through it.
  for (int tries = 0; tries < 1000; ++tries) {
    if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return std::nullopt;
    Sleep(10);
  }
  return "the host's ln made no " + *host_link;
}

std::optional<std::string> read_bytes(const fs::path& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

bool write_bytes(const fs::path& path, const std::string& bytes) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool done =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  return done;
}

std::set<std::wstring> names_in(const fs::path& dir) {
  std::set<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().native());
  return names;
}

class WindowsLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() /
               (L"quorveen-link-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()));
    ASSERT_TRUE(CreateDirectoryW(scratch_.c_str(), nullptr)) << GetLastError();
  }
  void TearDown() override {
    // Wine deletes a host link's target, not the link, so under wine the host
    // removes what it made.
    if (const auto host = under_wine() ? host_path(scratch_) : std::nullopt;
        host && start_host(L"Z:\\bin\\rm", L"rm -rf " + wide(*host))) {
      for (int tries = 0; tries < 1000 && GetFileAttributesW(scratch_.c_str()) != INVALID_FILE_ATTRIBUTES; ++tries) {
        Sleep(10);
      }
      return;
    }
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  fs::path scratch_;
};

TEST_F(WindowsLinkTest, ALinkIsWrittenThroughAndStaysALink) {
  const fs::path real = scratch_ / L"real";
  const fs::path config = scratch_ / L"config";
  ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(config.c_str(), nullptr));
  const fs::path target = real / L"scores.toml";
  const fs::path link = config / L"config.toml";
  const fs::path chained = config / L"chained.toml";
  ASSERT_TRUE(write_bytes(target, "old"));
  if (const auto refused = make_link(link, "../real/scores.toml")) GTEST_SKIP() << *refused;
  const auto chain_refused = make_link(chained, "config.toml");
  ASSERT_FALSE(chain_refused.has_value()) << *chain_refused;
  ASSERT_EQ(read_bytes(chained), "old") << "the links do not lead to the file";

  UserConfig example = default_config(scratch_ / L"sound\\");
  example.theme = ThemeChoice::Ferra;
  example.scores_4x4 = {Score{.duration = {.secs = 31, .nanos = 250}, .time = WallTime{std::chrono::hours(1)}}};
  const std::string text = write_config_text(example).value();
  for (const fs::path& path : {link, chained}) {
    SCOPED_TRACE(path.filename().string());
    ASSERT_TRUE(write_bytes(target, "old"));
    const auto saved = save_config(example, path);
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_TRUE(read_bytes(target) == text) << "the target did not get the new content";

    // Still a link: what the target gets next shows through both names.
    ASSERT_TRUE(write_bytes(target, text + "# later\n"));
    EXPECT_TRUE(read_bytes(link) == text + "# later\n") << "the link was replaced by a file";
    EXPECT_TRUE(read_bytes(chained) == text + "# later\n") << "the chained link was replaced by a file";

    const auto loaded = load_config(path, scratch_ / L"sound\\");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_TRUE(*loaded == example);
  }
  EXPECT_EQ(names_in(real), std::set<std::wstring>{L"scores.toml"}) << "a temporary file was left";
  EXPECT_EQ(names_in(config), (std::set<std::wstring>{L"chained.toml", L"config.toml"}));
}

}  // namespace
}  // namespace quorveen
