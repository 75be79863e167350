// The settings layer on Windows: where the files go, how paths are written
// into the configuration file, and loading and saving through the Win32 calls.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/update.h"
#include "settings/config_format.h"
#include "settings/config_store.h"
#include "settings/data_paths.h"
#include "settings/platform/platform.h"
#include "settings/platform/replace_step.h"
#include "settings/save_tasks.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

// Conversions of our own, so the tests do not lean on the layer's.
std::string utf8(const std::wstring& wide) {
  // WideCharToMultiByte counts a source length of 0 as an error, so empty text is answered before
  // the call.
  if (wide.empty()) {
    return {};
  }
  // The first call has no output buffer and only measures; the second fills a string of exactly
  // that size. Because the source length is given, no terminating null is counted. "配" is one wide
  // character and gives a size of 3.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

// On success GetCurrentDirectoryW returns the length without the terminating null, so pointer and
// length together make exactly the path. It has no trailing backslash except at a drive root,
// where it is "C:\".
std::wstring current_directory() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, buffer);
  return {buffer, length};
}

// An empty result means the folder could not be found, which SetUp turns into a failure. The
// system allocates the path, and CoTaskMemFree is called on both outcomes: it accepts the null
// that a failed call leaves.
std::wstring roaming_folder() {
  PWSTR raw = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw))) {
    folder = raw;
  }
  CoTaskMemFree(raw);
  return folder;
}

// INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit included, so it must be ruled
// out first or a missing path would pass as a directory.
bool is_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// True for a directory as well as a file. Any failure to read the attributes counts as not there.
bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// No value means the file could not be opened, while an empty file gives an empty string. The
// bytes come back untranslated, so the tests can compare line ends as well as text. Only reading
// is shared, so the open fails while another handle has write access.
std::optional<std::string> read_bytes(const std::wstring& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  // At the end of a file ReadFile succeeds with 0 bytes, so both conditions are needed to stop the
  // loop.
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    bytes.append(chunk, got);
  }
  CloseHandle(file);
  return bytes;
}

// Only the LF is dropped. A CR would stay at the end of its line and fail the comparisons, and a
// final LF adds no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The expected messages are asked of the system, so the tests hold in whatever language it speaks.
// With ALLOCATE_BUFFER the function stores a pointer to its own allocation in `buffer`, hence the
// cast and the LocalFree; IGNORE_INSERTS is needed because no arguments are passed for
// placeholders. The line end and spaces that close system messages are trimmed.
std::string system_message(DWORD code) {
  LPWSTR buffer = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text = buffer != nullptr ? buffer : L"";
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return utf8(text);
}

// Each test works in a scratch directory of its own. The configuration folder
// under the roaming folder is the real one: a test that writes the file there
// leaves a user's existing file alone, and whatever a test created there is
// removed afterwards.
class WindowsSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    roaming_ = roaming_folder();
    ASSERT_FALSE(roaming_.empty()) << "no roaming application-data folder";
    config_dir_ = roaming_ + L"\\quorveen";
    config_file_ = config_dir_ + L"\\config.toml";
    // Both answers must be taken before a test runs, because build_data_paths makes the directory.
    // TearDown decides by them what it may remove, and some tests skip themselves by them.
    config_dir_existed_ = exists(config_dir_);
    config_file_existed_ = exists(config_file_);

    original_directory_ = current_directory();
    // The process id keeps simultaneous runs apart, and the tick count separates this process's
    // tests from one another.
    scratch_ = fs::temp_directory_path() /
               (L"quorveen-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()));
    ASSERT_TRUE(CreateDirectoryW(scratch_.c_str(), nullptr)) << GetLastError();
    // The image and sound directories are made in the working directory, so moving here keeps them
    // out of the folder the tests were started from.
    ASSERT_TRUE(SetCurrentDirectoryW(scratch_.c_str())) << GetLastError();
  }

  void TearDown() override {
    // Windows does not remove a directory that is a process's current one, so the process has to
    // leave the scratch directory before it is deleted.
    SetCurrentDirectoryW(original_directory_.c_str());
    std::error_code ignored;
    // A test may leave a read-only file behind, as the refused save does, and DeleteFileW refuses
    // such files. The attribute is therefore cleared on everything before the removal.
    for (const auto& entry : fs::recursive_directory_iterator(scratch_, ignored)) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(scratch_, ignored);
    // A directory that was not there before goes with all its contents. If the directory was there
    // but the file was not, just the file goes; if both were there, nothing is removed.
    if (!config_dir_existed_) {
      fs::remove_all(config_dir_, ignored);
    } else if (!config_file_existed_) {
      DeleteFileW(config_file_.c_str());
    }
  }

  std::wstring scratch() const { return scratch_.native(); }

  std::wstring roaming_;
  std::wstring config_dir_;
  std::wstring config_file_;
  bool config_dir_existed_ = false;
  bool config_file_existed_ = false;
  // Takes the lines build_data_paths writes about directories it made. The fixture is new for each
  // test, so it starts empty.
  std::ostringstream report_;

 private:
  std::wstring original_directory_;
  fs::path scratch_;
};

TEST_F(WindowsSettingsTest, TheConfigurationDirectoryIsQuorveenUnderTheRoamingFolder) {
  const auto paths = build_data_paths(report_);
  ASSERT_TRUE(paths.has_value()) << paths.error().message;

  EXPECT_EQ(paths->config_dir.native(), roaming_ + L"\\quorveen");
  EXPECT_EQ(paths->config_file.native(), roaming_ + L"\\quorveen\\config.toml");
  EXPECT_TRUE(is_directory(config_dir_));
  if (!config_file_existed_) {
    EXPECT_FALSE(exists(config_file_)) << "the file is not made here";
  }

  // Under wine the folder is C:\users\<user>\AppData\Roaming.
  const std::wstring& roaming = roaming_;
  const auto user_end = roaming.find(L'\\', 9);
  ASSERT_NE(user_end, std::wstring::npos) << utf8(roaming);
  // Case is ignored, since Windows itself spells the folder "Users". The backslash found at
  // position 9 or later guarantees that nine characters are there to compare.
  EXPECT_EQ(CompareStringOrdinal(roaming.c_str(), 9, L"C:\\users\\", 9, TRUE), CSTR_EQUAL) << utf8(roaming);
  EXPECT_EQ(roaming.substr(user_end), L"\\AppData\\Roaming") << utf8(roaming);
}

TEST_F(WindowsSettingsTest, TheResourceDirectoriesAreInTheWorkingDirectoryAndEndInABackslash) {
  const std::wstring working = current_directory();
  const auto paths = build_data_paths(report_);
  ASSERT_TRUE(paths.has_value()) << paths.error().message;

  // The trailing backslash is part of the contract: the check on default_config below has
  // "right_sound.wav" follow it with no separator added.
  EXPECT_EQ(paths->image_dir.native(), working + L"\\image\\");
  EXPECT_EQ(paths->sound_dir.native(), working + L"\\sound\\");
  EXPECT_TRUE(is_directory(working + L"\\image"));
  EXPECT_TRUE(is_directory(working + L"\\sound"));
  // A file name joins the directory directly.
  EXPECT_EQ(default_config(paths->sound_dir).right_sound_file.native(), working + L"\\sound\\right_sound.wav");
}

TEST_F(WindowsSettingsTest, EachCreatedDirectoryIsReportedOnceInOrder) {
  // The first expected line appears just when the configuration directory is really made, so the
  // exact text can be checked only where it was missing.
  if (config_dir_existed_) {
    GTEST_SKIP() << "the configuration directory existed before the test";
  }
  ASSERT_TRUE(build_data_paths(report_).has_value());
  EXPECT_EQ(report_.str(),
            "the config root dir is build complete!\n"
            "the image dir is build complete!\n"
            "the sound dir is build complete!\n");

  // A second stream is used because report_ still holds the three lines. All three directories
  // exist by now, so the second call has nothing to report.
  std::ostringstream again;
  ASSERT_TRUE(build_data_paths(again).has_value());
  EXPECT_EQ(again.str(), "");
}

TEST_F(WindowsSettingsTest, AWorkingDirectoryAtADriveRootGivesTheDirectoriesRightUnderIt) {
  // Remembered so that the clean-up below removes only what this test made. RemoveDirectoryW takes
  // empty directories only, so one with contents would survive in any case.
  const bool image_existed = exists(L"C:\\image");
  const bool sound_existed = exists(L"C:\\sound");
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\")) << GetLastError();
  const auto paths = build_data_paths(report_);
  // The clean-up comes before the first assertion on `paths`, because a failed ASSERT returns from
  // the test and would leave the directories at the drive root.
  if (!image_existed) {
    RemoveDirectoryW(L"C:\\image");
  }
  if (!sound_existed) {
    RemoveDirectoryW(L"C:\\sound");
  }
  ASSERT_TRUE(paths.has_value()) << paths.error().message;
  EXPECT_EQ(paths->image_dir.native(), L"C:\\image\\");
  EXPECT_EQ(paths->sound_dir.native(), L"C:\\sound\\");
}

TEST_F(WindowsSettingsTest, ChineseDirectoryNamesRoundTrip) {
  const std::wstring game = scratch() + L"\\注意力训练";
  ASSERT_TRUE(CreateDirectoryW(game.c_str(), nullptr)) << GetLastError();
  ASSERT_TRUE(SetCurrentDirectoryW(game.c_str())) << GetLastError();

  const auto paths = build_data_paths(report_);
  ASSERT_TRUE(paths.has_value()) << paths.error().message;
  EXPECT_EQ(paths->image_dir.native(), game + L"\\image\\");
  EXPECT_TRUE(is_directory(game + L"\\image"));
  EXPECT_TRUE(is_directory(game + L"\\sound"));

  const std::wstring folder = scratch() + L"\\配置";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
  const std::wstring file = folder + L"\\config.toml";
  UserConfig config = default_config(paths->sound_dir);
  // The default is Size5x5, so a load that fell back to the defaults would fail the comparison at
  // the end.
  config.grid_size = GridSize::Size3x3;
  ASSERT_TRUE(save_config(config, file).has_value());

  const auto bytes = read_bytes(file);
  ASSERT_TRUE(bytes.has_value());
  const auto lines = lines_of(*bytes);
  ASSERT_FALSE(lines.empty());
  // The name is in the file as UTF-8, and inside single quotes TOML takes backslashes literally,
  // so none is doubled.
  EXPECT_EQ(lines[0], "right_sound_file = '" + utf8(game) + "\\sound\\right_sound.wav'");

  const auto loaded = load_config(file, paths->sound_dir);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->right_sound_file.native(), game + L"\\sound\\right_sound.wav");
  EXPECT_TRUE(*loaded == config);
}

// What the first theme change of a fresh installation leaves in the roaming folder.
TEST_F(WindowsSettingsTest, TheDefaultFileHasItsPathsInSingleQuotesWithSingleBackslashes) {
  if (config_file_existed_) {
    GTEST_SKIP() << "a configuration file exists already and is left alone";
  }
  std::ostringstream diagnostics;
  // Takes no path: the save goes to the real configuration file in the roaming folder, which is
  // why the test steps aside when one exists.
  const auto saved = run_theme_save(ThemeChoice::Light, {.report = &report_, .diagnostics = &diagnostics});
  EXPECT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(diagnostics.str(), "");

  const auto bytes = read_bytes(config_file_);
  ASSERT_TRUE(bytes.has_value()) << "no " << utf8(config_file_);
  EXPECT_EQ(bytes->find('\r'), std::string::npos) << "line ends are LF only";
  // The C++ literal stands for two backslashes in the file, as an escaped, double-quoted path
  // would have.
  EXPECT_EQ(bytes->find("\\\\"), std::string::npos) << "no doubled backslash";

  const std::string sound = utf8(current_directory()) + "\\sound\\";
  // The whole file in its order, so an added, missing or moved key fails too. The theme is the one
  // just chosen; the other values are the defaults.
  const std::vector<std::string> expected = {
      "right_sound_file = '" + sound + "right_sound.wav'",
      "wrong_sound_file = '" + sound + "wrong_sound.wav'",
      "failed_sound_file = '" + sound + "failed_sound.wav'",
      "success_sound_file = '" + sound + "success_sound.wav'",
      "grid_size = \"Size5x5\"",
      "theme = \"Light\"",
      "scores_3x3 = []",
      "scores_4x4 = []",
      "scores_5x5 = []",
      "scores_6x6 = []",
  };
  EXPECT_EQ(lines_of(*bytes), expected);
}

TEST_F(WindowsSettingsTest, AFileWhereADirectoryBelongsFailsWithTheSystemsMessage) {
  // An ordinary file takes the name of the image directory. The directories are made in the order
  // configuration, image, sound, so the failure falls in the middle and both sides of it can be
  // checked.
  const std::wstring blocker = scratch() + L"\\image";
  const HANDLE file =
      CreateFileW(blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  const auto paths = build_data_paths(report_);
  ASSERT_FALSE(paths.has_value());
  EXPECT_EQ(paths.error().message, system_message(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(is_directory(config_dir_)) << "the configuration directory comes first";
  EXPECT_FALSE(exists(scratch() + L"\\sound")) << "nothing after the failure";
}

TEST_F(WindowsSettingsTest, SavesReplaceTheFileAndARefusedSaveLeavesItAsItWas) {
  const std::wstring file = scratch() + L"\\config.toml";
  UserConfig first = default_config(scratch() + L"\\sound\\");
  UserConfig second = first;
  second.theme = ThemeChoice::Ferra;
  // One score is enough to make the second text differ in its scores as well as its theme, so old
  // and new content cannot be confused.
  second.scores_4x4 = {Score{}};

  ASSERT_TRUE(save_config(first, file).has_value());
  ASSERT_TRUE(save_config(second, file).has_value());
  EXPECT_EQ(read_bytes(file), write_config_text(second).value());

  // The read-only attribute makes the system refuse the replacement. Content and attribute must
  // both survive: a save that cleared the attribute to get its way would fail here.
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  const auto refused = save_config(first, file);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("配置保存失败：")) << refused.error().message;
  EXPECT_EQ(read_bytes(file), write_config_text(second).value());
  EXPECT_EQ(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));

  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(scratch())) {
    names.push_back(entry.path().filename().native());
  }
  // The complete listing is compared, so a leftover of either the two good saves or the refused
  // one shows up as a second name.
  EXPECT_EQ(names, std::vector<std::wstring>{L"config.toml"}) << "no temporary file is left behind";

  const auto loaded = load_config(file, scratch() + L"\\sound\\");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_TRUE(*loaded == second);
}

// Wide names and Windows file times: a copy left by an earlier run goes with
// the next successful save, one made since this program started stays.
TEST_F(WindowsSettingsTest, ASuccessfulSaveClearsOnlyTheTemporariesOfEarlierRuns) {
  const std::wstring file = scratch() + L"\\config.toml";
  const std::wstring stale = scratch() + L"\\.config.toml.tmp-4242-0";
  const std::wstring fresh = scratch() + L"\\.config.toml.tmp-31337-0";
  // Each stream is a temporary and closes at the end of its statement, so no later write can
  // disturb the time set on the stale file below.
  std::ofstream(fs::path(stale)) << "half a record";
  std::ofstream(fs::path(fresh)) << "in flight";
  // Puts this copy an hour back, before this program started. The other keeps the present time and
  // so counts as one that may still be in use.
  fs::last_write_time(fs::path(stale), fs::file_time_type::clock::now() - std::chrono::hours(1));

  ASSERT_TRUE(save_config(default_config(scratch() + L"\\sound\\"), file).has_value());
  EXPECT_FALSE(exists(stale));
  EXPECT_TRUE(exists(fresh));
  EXPECT_TRUE(exists(file));
}

TEST_F(WindowsSettingsTest, ADirectoryAtTheFilesPathGivesTheDefaultsAndCannotBeSavedOver) {
  const std::wstring file = scratch() + L"\\config.toml";
  ASSERT_TRUE(CreateDirectoryW(file.c_str(), nullptr));
  const fs::path sound = scratch() + L"\\sound\\";

  // A directory at the path reads as having no settings yet, unlike the devices and pipes of the
  // next test, which make the load fail.
  const auto loaded = load_config(file, sound);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_TRUE(*loaded == default_config(sound));

  EXPECT_FALSE(save_config(*loaded, file).has_value());
  EXPECT_TRUE(is_directory(file));
}

// Something that is no file at the path, a device or a pipe, is told apart,
// refused at once by the load and every save, and left as it is; a read is
// never longer than its bound.
TEST_F(WindowsSettingsTest, WhatIsNoFileIsRefusedAndAReadKeepsToItsBound) {
  const fs::path sound = scratch() + L"\\sound\\";
  const std::wstring pipe_name = L"\\\\.\\pipe\\quorveen-settings-" + std::to_wstring(GetCurrentProcessId());
  // Every open of a pipe takes one of its instances.
  std::vector<HANDLE> pipes;
  // Opening a pipe with no free instance fails with ERROR_PIPE_BUSY, a different refusal from the
  // one tested. Eight leave room for the look, the load, the read and the save, even if one of
  // them opens the name more than once.
  for (int i = 0; i < 8; ++i) {
    // Nothing is written to these pipes, so code that tried to read one would wait instead of
    // returning an error.
    pipes.push_back(CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES,
                                     4096, 4096, 0, nullptr));
    ASSERT_NE(pipes.back(), INVALID_HANDLE_VALUE);
  }
  struct Case {
    const char* what;
    std::wstring path;
    platform::Found found;
    std::string message;
  };
  const Case cases[] = {
      {"the null device", L"\\\\.\\NUL", platform::Found::CharacterDevice, "它不是普通文件，而是一个字符设备"},
      {"a named pipe", pipe_name, platform::Found::Fifo, "它不是普通文件，而是一个命名管道"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = platform::look_at(c.path);
    ASSERT_TRUE(found.has_value()) << found.error().message;
    EXPECT_EQ(*found, c.found);
    const auto loaded = load_config(c.path, sound);
    ASSERT_FALSE(loaded.has_value());
    // Kind and message are compared together: the refusal must be Unreadable and must also say
    // what was found at the path.
    EXPECT_TRUE(loaded.error() == (LoadError{LoadError::Kind::Unreadable, c.message})) << loaded.error().message;
    const auto read = platform::read_file(c.path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.message);
    // Refused before anything is written, with the system's word on the name.
    const auto saved = save_config(default_config(sound), c.path);
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().message.starts_with("配置保存失败：")) << saved.error().message;
  }
  for (const HANDLE pipe : pipes) {
    CloseHandle(pipe);
  }

  const std::wstring folder = scratch() + L"\\folder.toml";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  // A failed look becomes Other, which is not Directory, so it fails the comparison without an
  // access to a missing value.
  EXPECT_EQ(platform::look_at(folder).value_or(platform::Found::Other), platform::Found::Directory);

  const std::wstring file = scratch() + L"\\long.snapshot";
  std::ofstream(fs::path(file), std::ios::binary) << std::string(3000, 'x');
  // Adds up what the callback receives. A read that hits its bound may hand over some parts before
  // it fails, but together they may not pass the bound: at most 1000 of the 3000 bytes here.
  std::uint64_t handed = 0;
  const auto cut = platform::read_file_in_parts(
      file, [&](const platform::FilePart& part) { handed += part.bytes.size(); }, 1000);
  EXPECT_FALSE(cut.has_value());
  EXPECT_LE(handed, 1000u);
  // The bound is inclusive: a file of exactly 3000 bytes passes a limit of 3000.
  const auto whole = platform::read_file(file, 3000);
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(whole->size(), 3000u);
}

// Only "no such file" and "no such folder" mean a first start; a name the
// system refuses is a failure to look, and the file is not taken for absent.
TEST_F(WindowsSettingsTest, OnlyAMissingFileOrFolderGivesTheDefaults) {
  struct Case {
    const char* what;
    std::wstring path;
    std::optional<DWORD> error;  // none: the defaults
  };
  const fs::path sound = scratch() + L"\\sound\\";
  // Windows tells the first two apart, as ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND, and both
  // must count as absent. A question mark is not allowed in a name, so the third gives
  // ERROR_INVALID_NAME and must reach the caller as an error.
  const Case cases[] = {
      {"no file", scratch() + L"\\config.toml", std::nullopt},
      {"no folder", scratch() + L"\\missing\\config.toml", std::nullopt},
      {"a name the system refuses", scratch() + L"\\con?fig.toml", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto loaded = load_config(c.path, sound);
    if (!c.error) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
      EXPECT_TRUE(*loaded == default_config(sound));
      continue;
    }
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(loaded.error() == (LoadError{LoadError::Kind::Unreadable, system_message(*c.error)}))
        << loaded.error().message;
  }
}

// A virus scanner, an indexer or a sync tool opens a file that has just
// changed, often without sharing its deletion (which a replace needs) or even
// its reading. Held for half a second, the file is still saved and read.
TEST_F(WindowsSettingsTest, ABriefHoldByAnotherProgramIsWaitedOut) {
  struct Case {
    const char* what;
    DWORD holder_shares;
    DWORD refused_access;  // what the hold refuses at once
    bool saving;
  };
  const Case cases[] = {
      {"a save, the file held without delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE, DELETE, true},
      {"a load, the file held without read sharing", 0, GENERIC_READ, false},
  };
  const std::wstring file = scratch() + L"\\config.toml";
  const fs::path sound = scratch() + L"\\sound\\";
  UserConfig first = default_config(sound);
  UserConfig second = first;
  second.scores_3x3 = {Score{}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the first content back each round, since the saving case leaves the second one in the
    // file.
    ASSERT_TRUE(save_config(first, file).has_value());
    const HANDLE holder = CreateFileW(file.c_str(), GENERIC_READ, c.holder_shares, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
    // The probe shares everything itself, so a refusal can come only from the holder's share mode.
    // That proves the hold would really stop a save or load that tried just once.
    const HANDLE probe =
        CreateFileW(file.c_str(), c.refused_access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Read straight after the open, before another call such as CloseHandle can change the
    // thread's last error.
    const DWORD probe_error = GetLastError();
    if (probe != INVALID_HANDLE_VALUE) {
      CloseHandle(probe);
    }
    // The hold ends on another thread while this one is already inside save_config or load_config.
    // Success below therefore means that the call kept trying for about half a second.
    std::thread release([holder] {
      Sleep(500);
      CloseHandle(holder);
    });
    ASSERT_EQ(probe, INVALID_HANDLE_VALUE) << "the hold refuses nothing";
    EXPECT_EQ(probe_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    if (c.saving) {
      const auto saved = save_config(second, file);
      EXPECT_TRUE(saved.has_value()) << saved.error().message;
      EXPECT_EQ(read_bytes(file), write_config_text(second).value());
    } else {
      const auto loaded = load_config(file, sound);
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
      EXPECT_TRUE(*loaded == first);
    }
    // After the join the holder's handle is closed, so the next round's first save meets no hold
    // left over from this one.
    release.join();
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(scratch())) {
      names.push_back(entry.path().filename().native());
    }
    // Attempts that failed while the file was held must not leave their temporary copies behind.
    EXPECT_EQ(names, std::vector<std::wstring>{L"config.toml"});
  }
}

// ReplaceFileW can stop halfway: with 1176 the new file could not take the
// old one's name (and the old one may be gone), with 1177 the old one is
// already under the backup name and nothing is at the path. Steps of the
// test's own leave the files as Windows does and report the failure; the new
// content must end at the path and, after 1177, the old under its backup
// name. When even the move into place then fails, neither copy is deleted.
std::wstring given_backup;

// The worse form of 1176: the old content is gone and the new exists only under its temporary
// name, so deleting the temporary on failure would lose both.
unsigned long old_removed_1176(const wchar_t* replaced, const wchar_t*, const wchar_t* backup) {
  given_backup = backup;
  DeleteFileW(replaced);
  return ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

// The same code with nothing moved. The error alone does not tell the two forms apart, so the
// caller has to cope with the old file being there or not.
unsigned long both_kept_1176(const wchar_t*, const wchar_t*, const wchar_t* backup) {
  given_backup = backup;
  return ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

// Really moves the old file, so the path is empty and the backup name holds its content when the
// error is returned.
unsigned long old_at_backup_1177(const wchar_t* replaced, const wchar_t*, const wchar_t* backup) {
  given_backup = backup;
  MoveFileW(replaced, backup);
  return ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
}

// The folder takes the freed path, so the caller's own move of the new file into place fails as
// well. That is the one case here in which the replace must report failure.
unsigned long old_at_backup_and_path_taken_1177(const wchar_t* replaced, const wchar_t* replacement,
                                                const wchar_t* backup) {
  const unsigned long error = old_at_backup_1177(replaced, replacement, backup);
  CreateDirectoryW(replaced, nullptr);
  return error;
}

TEST_F(WindowsSettingsTest, AReplaceThatStopsHalfwayLosesNeitherContent) {
  // `old_at_backup` says whether the old content must be found under the backup name afterwards,
  // `saved` whether the replace must succeed in spite of the step's error.
  struct Case {
    const char* what;
    platform::ReplaceStep step;
    bool old_at_backup;
    bool saved;
  };
  const Case cases[] = {
      {"1176, the old file removed", old_removed_1176, false, true},
      {"1176, both files under their own names", both_kept_1176, false, true},
      {"1177, the old file under the backup name", old_at_backup_1177, true, true},
      {"1177, and then a folder at the path", old_at_backup_and_path_taken_1177, true, false},
  };
  const fs::path sound = scratch() + L"\\sound\\";
  UserConfig old_config = default_config(sound);
  UserConfig new_config = old_config;
  new_config.scores_3x3 = {Score{}};
  const std::string old_text = write_config_text(old_config).value();
  const std::string new_text = write_config_text(new_config).value();
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a numbered folder of its own, because backups and temporaries stay behind on
    // purpose and would otherwise be counted in the next case.
    const std::wstring folder = scratch() + L"\\" + std::to_wstring(++round);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring file = folder + L"\\config.toml";
    // Written before the test's step is installed, so the old file gets there by the normal
    // replace.
    ASSERT_TRUE(save_config(old_config, file).has_value());
    // Cleared so that a name found below can only come from this round's step.
    given_backup.clear();

    // The platform's replace alone: a save would go on to write the start-up
    // snapshot through the same step.
    platform::set_replace_step_for_tests(c.step);
    const auto saved = platform::replace_file(file, new_text);
    // Put back before any assertion: a failed ASSERT leaves the test at once, and later tests
    // would go on with the faked step.
    platform::set_replace_step_for_tests(nullptr);

    ASSERT_FALSE(given_backup.empty()) << "the step was not taken";
    // Compares the directories themselves, not their spelling, so a prefixed or differently
    // written form of the same path passes.
    EXPECT_TRUE(fs::equivalent(fs::path(given_backup).parent_path(), fs::path(folder)))
        << "the backup lies beside the file: " << utf8(given_backup);
    std::vector<std::wstring> temporaries;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().native().starts_with(L".config.toml.tmp-")) {
        temporaries.push_back(entry.path().native());
      }
    }
    // On success the temporary has become the file at the path, so none may remain under its old
    // name.
    if (c.saved) {
      EXPECT_TRUE(saved.has_value()) << saved.error().message;
      EXPECT_EQ(read_bytes(file), new_text);
      EXPECT_TRUE(temporaries.empty());
    } else {
      ASSERT_FALSE(saved.has_value());
      ASSERT_EQ(temporaries.size(), 1U) << "the only copy of the new content went";
      EXPECT_EQ(read_bytes(temporaries[0]), new_text);
      // The error has to name the temporary, since that is the only place where the user can still
      // find the new content.
      EXPECT_NE(saved.error().message.find(utf8(temporaries[0])), std::string::npos) << saved.error().message;
    }
    if (c.old_at_backup) {
      EXPECT_EQ(read_bytes(given_backup), old_text) << "the old content went";
    } else {
      EXPECT_FALSE(exists(given_backup));
    }
  }
}

// OneDrive syncs the roaming folder, and puts another computer's diverged
// file beside ours as config-<COMPUTERNAME>.toml. Its games join the history
// once each, the next save writes them, and the copy is renamed, not deleted.
TEST_F(WindowsSettingsTest, AConflictCopyInTheRoamingFolderIsFoldedIn) {
  if (config_file_existed_) {
    GTEST_SKIP() << "a configuration file exists already and is left alone";
  }
  const auto paths = build_data_paths(report_);
  ASSERT_TRUE(paths.has_value()) << paths.error().message;
  // This game is in both files and must come out once. The other computer's game was played later
  // but is faster, so order by time and order by duration differ.
  const Score shared{.duration = {.secs = 20, .nanos = 500}, .time = WallTime{std::chrono::hours(1)}};
  const Score theirs{.duration = {.secs = 15, .nanos = 700}, .time = WallTime{std::chrono::hours(2)}};
  UserConfig ours = default_config(paths->sound_dir);
  ours.scores_4x4 = {shared};
  // The save returns a seal of what it wrote. It is given to the state below, so that the later
  // save starts from the file as this one left it.
  const auto sealed = save_sealed_config(ours, paths->config_file);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
  UserConfig other = ours;
  other.scores_4x4.push_back(theirs);
  const std::wstring copy = config_dir_ + L"\\config-DESKTOP-7Q2.toml";
  // Binary mode keeps the LF line ends, which the byte comparison with the renamed copy at the end
  // relies on.
  std::ofstream(fs::path(copy), std::ios::binary) << *write_config_text(other);

  std::ostringstream diagnostics;
  const SaveStreams streams{.report = &report_, .diagnostics = &diagnostics};
  const auto found = run_conflict_copy_search(streams);
  ASSERT_TRUE(found.has_value()) << found.error().message;
  ASSERT_EQ(found->copies.size(), 1U);
  EXPECT_EQ(found->copies[0].native(), copy);

  AppState state = make_initial_state("1.0", ours, system_environment());
  state.file_seal = *sealed;
  // The search only finds the copy; this step merges its games into the state. Nothing is written
  // until the save that closing_tasks then owes has run.
  update(state, *found);
  const Tasks owed = closing_tasks(state);
  // Exactly one task is owed, the save; std::get below throws if it is of another kind.
  ASSERT_EQ(owed.size(), 1U);
  const auto written = run_config_save(std::get<SaveConfig>(owed[0]), streams);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(diagnostics.str(), "");

  const auto loaded = load_config(paths->config_file, paths->sound_dir);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  // Two files with one and two games give two scores, not three. The faster game, at 15 s, stands
  // before the one at 20 s.
  EXPECT_EQ(loaded->scores_4x4, (std::vector{theirs, shared}));
  EXPECT_FALSE(exists(copy));
  // The copy keeps its exact bytes under the added ending, so the other computer's file can still
  // be recovered.
  EXPECT_EQ(read_bytes(copy + L".folded"), *write_config_text(other));
}

}  // namespace
}  // namespace quorveen
