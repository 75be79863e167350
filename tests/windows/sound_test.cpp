// The cue file and the audio output through the Windows calls: files past
// MAX_PATH, devices and other things that are not files, and the cap on
// streams open at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sound/byte_source.h"
#include "sound/output_stream.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

bool write_file(const std::wstring& path, const std::string& bytes) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool done =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  return done;
}

std::optional<std::string> read_all(ByteSource& source) {
  std::string bytes;
  std::array<std::byte, 7> chunk{};  // odd, so reads end mid-file
  for (;;) {
    const auto got = source.read(chunk);
    if (!got) return std::nullopt;
    if (*got == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(chunk.data()), *got);
  }
}

// A scratch folder of the test's own, made and removed through \\?\ paths so
// that its depth is no trouble for the test itself; the working directory is
// set to it.
class WindowsCueFile : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = fs::current_path();
    scratch_ = fs::temp_directory_path() / (L"quorveen-cue-" + std::to_wstring(GetCurrentProcessId()));
    ASSERT_TRUE(CreateDirectoryW(scratch_.c_str(), nullptr)) << GetLastError();
    made_.push_back(scratch_);
    ASSERT_TRUE(SetCurrentDirectoryW(scratch_.c_str())) << GetLastError();
  }
  void TearDown() override {
    SetCurrentDirectoryW(original_.c_str());
    for (auto at = files_.rbegin(); at != files_.rend(); ++at) DeleteFileW((LR"(\\?\)" + at->native()).c_str());
    for (auto at = made_.rbegin(); at != made_.rend(); ++at) RemoveDirectoryW((LR"(\\?\)" + at->native()).c_str());
  }

  fs::path folder(const fs::path& path) {
    EXPECT_TRUE(CreateDirectoryW((LR"(\\?\)" + path.native()).c_str(), nullptr)) << GetLastError();
    made_.push_back(path);
    return path;
  }
  fs::path file(const fs::path& path, const std::string& bytes) {
    EXPECT_TRUE(write_file(LR"(\\?\)" + path.native(), bytes)) << GetLastError();
    files_.push_back(path);
    return path;
  }

  fs::path scratch_;

 private:
  fs::path original_;
  std::vector<fs::path> made_;
  std::vector<fs::path> files_;
};

// The file is read whole and sought in, wherever it lies and however its path
// is written: deeper than MAX_PATH, relative with "/" and "..".
TEST_F(WindowsCueFile, AFileIsReadWholeWhereverItLiesAndHoweverItsPathIsWritten) {
  fs::path deep = scratch_;
  while (deep.native().size() <= MAX_PATH + 40) deep = folder(deep / L"a-folder-of-thirty-characters-");
  const std::string bytes = "RIFF and some bytes that are not really a sound";
  const fs::path deep_file = file(deep / L"right_sound.wav", bytes);
  folder(scratch_ / L"sound");
  file(scratch_ / L"sound" / L"right_sound.wav", bytes);

  for (const fs::path& path : {deep_file, fs::path(L"./cues/../sound/right_sound.wav")}) {
    SCOPED_TRACE(path.string());
    auto source = open_file_source(path);
    ASSERT_TRUE(source.has_value()) << source.error().message;
    EXPECT_EQ((*source)->size(), bytes.size());
    EXPECT_EQ(read_all(**source), bytes);
    ASSERT_TRUE((*source)->seek(5).has_value());
    EXPECT_EQ((*source)->position(), 5u);
    EXPECT_EQ(read_all(**source), bytes.substr(5));
  }
}

// Each refused at once with one reason, none read from: a device named as
// such, whatever else is no file on a disk, and a directory.
TEST_F(WindowsCueFile, DevicesAndWhatIsNoFileAreRefusedAtOnce) {
  folder(scratch_ / L"sound");
  struct Case {
    fs::path path;
    const char* reason;
  };
  std::vector<Case> cases{
      {L"NUL", "names a device, not a file"},         {L"CON", "names a device, not a file"},
      {LR"(\\.\COM1)", "names a device, not a file"}, {LR"(sound\nul.wav)", "names a device, not a file"},
      {scratch_ / L"sound", "not a regular file"},
  };
  if (under_wine()) {
    // The host's own devices, whose names Windows does not reserve: an endless
    // stream of zeros, and a sink that reads as empty.
    cases.push_back({LR"(Z:\dev\zero)", "not a regular file"});
    cases.push_back({LR"(Z:\dev\null)", "not a regular file"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto started = std::chrono::steady_clock::now();
    const auto source = open_file_source(c.path);
    ASSERT_FALSE(source.has_value());
    EXPECT_EQ(source.error().message, c.reason);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "it waited on the device";
  }
  const auto missing = open_file_source(scratch_ / L"sound" / L"missing.wav");
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().message.empty());
}

// SDL has one place in its device table more than the cap; the stream beyond
// the cap is refused before SDL is asked, and a closed one frees its place.
// SDL's disk driver, writing to NUL, needs no sound server and, unlike its
// dummy one, opens more than one device.
TEST(WindowsOutputStream, StreamsBeyondTheCapAreRefusedUntilOneCloses) {
  ASSERT_EQ(_putenv_s("SDL_AUDIODRIVER", "disk"), 0);
  ASSERT_EQ(_putenv_s("SDL_DISKAUDIOFILE", "NUL"), 0);
  std::vector<OutputStream> open;
  for (int i = 0; i < OutputStream::max_open_streams; ++i) {
    auto stream = OutputStream::open_default();
    ASSERT_TRUE(stream.has_value()) << i << ": " << stream.error().message;
    open.push_back(std::move(*stream));
  }
  const auto beyond = OutputStream::open_default();
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().message, "open default audio stream: too many streams open at once");

  open.pop_back();
  auto again = OutputStream::open_default();
  EXPECT_TRUE(again.has_value()) << again.error().message;
}

}  // namespace
}  // namespace quorveen
