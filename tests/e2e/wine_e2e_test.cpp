#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "screens/theme.h"
#include "settings/config_format.h"
#include "support/fixtures.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/grid_reading.h"
#include "tests/e2e/x_session.h"

// quorveen.exe, cross-built for Windows, started under wine on a private Xvfb
// and played with the X server's own pointer, as a player on Linux would run
// the Windows download. Nothing inside the program knows it is watched.

namespace quorveen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::caption;
using testing::CellLook;
using testing::Child;
using testing::GridView;
using testing::hex;
using testing::Picture;
using testing::read_all;
using testing::Rect;
using testing::WindowInfo;
using testing::XClient;
using testing::XServer;

// Generous bounds on waits for something that must happen; they never measure speed.
constexpr auto patience = 60s;

template <class Pred>
bool wait_for(Pred pred) {
  return testing::wait_until(pred, patience);
}

std::string without_cr(std::string text) {
  std::erase(text, '\r');
  return text;
}

// How a Windows program under wine sees a folder of this machine.
std::string windows_path(const fs::path& unix_path) {
  std::string text = "Z:" + unix_path.string();
  std::ranges::replace(text, '/', '\\');
  return text;
}

// One wine prefix, booted once, for the whole suite: a first boot takes far
// longer than a game.
class WineE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<XServer>();
    scratch = fs::temp_directory_path() / ("quorveen-wine-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    for (const char* sub : {"prefix", "home", "tmp", "boot"}) fs::create_directories(scratch / sub);
    // A persistent server owns wine's helper processes, which would otherwise
    // outlive each run holding its output files.
    run_wine_tool({"wineserver", "-p"}, 30s);
    booted = run_wine_tool({"wine", "wineboot", "--init"}, 300s);
    if (!booted) {
      // A first boot now and then ends at once with no word, while the same
      // boot succeeds when asked again; the program is not running yet, so a
      // second try hides nothing of it.
      run_wine_tool({"wineserver", "-k"}, 30s);
      run_wine_tool({"wineserver", "-w"}, 30s);
      run_wine_tool({"wineserver", "-p"}, 30s);
      booted = run_wine_tool({"wine", "wineboot", "--init"}, 300s);
    }
  }

  static void TearDownTestSuite() {
    run_wine_tool({"wineserver", "-k"}, 30s);
    run_wine_tool({"wineserver", "-w"}, 30s);
    server.reset();
    fs::remove_all(scratch);
  }

  static std::map<std::string, std::string> wine_environment() {
    return {
        {"HOME", (scratch / "home").string()},
        {"TMPDIR", (scratch / "tmp").string()},
        {"PATH", "/usr/bin:/bin"},
        {"WINEPREFIX", (scratch / "prefix").string()},
        {"WINEARCH", "win64"},
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"},
        {"DISPLAY", server->display()},
    };
  }

  static bool run_wine_tool(const std::vector<std::string>& command, std::chrono::seconds limit) {
    Child tool("/usr/bin/env", scratch / "boot", wine_environment(), std::nullopt, command);
    const auto status = tool.wait(limit);
    if (status != 0) std::cerr << command[0] << " " << command[1] << ": " << tool.err() << '\n';
    return status == 0;
  }

  void SetUp() override {
    ASSERT_TRUE(booted) << "wineboot failed";
    work = scratch / ("work-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(work);
    fs::create_directories(work);
    fs::remove_all(config_dir());
    x = std::make_unique<XClient>(server->display());
  }
  void TearDown() override { x.reset(); }

  // The roaming application-data folder of wine's user.
  static fs::path roaming() {
    for (const auto& entry : fs::directory_iterator(scratch / "prefix" / "drive_c" / "users")) {
      if (entry.path().filename() != "Public") return entry.path() / "AppData" / "Roaming";
    }
    return {};
  }
  static fs::path config_dir() { return roaming() / "quorveen"; }
  static fs::path config_file() { return config_dir() / "config.toml"; }
  std::string sound_dir() const { return windows_path(work / "sound") + "\\"; }

  std::unique_ptr<Child> start(const std::map<std::string, std::string>& extra = {}) {
    auto env = wine_environment();
    env.insert(extra.begin(), extra.end());
    return std::make_unique<Child>("/usr/bin/wine", work, env, std::nullopt,
                                   std::vector<std::string>{QUORVEEN_WINDOWS_EXECUTABLE});
  }

  // The top-level window with the caption; wine names its windows after the
  // Windows process, which is the launcher's own.
  std::optional<WindowInfo> wait_for_window(const Child& game) {
    return x->wait_for_window(game.pid(), caption, patience);
  }

  Picture picture(const WindowInfo& window) { return {window.width, window.height, x->image(window)}; }

  // A click with the X server's pointer (XTest), the way a mouse reaches wine.
  void click(const WindowInfo& window, int x_in_window, int y_in_window) {
    const std::string command = "DISPLAY=" + server->display() + " xdotool mousemove --window " +
                                std::to_string(window.id) + " " + std::to_string(x_in_window) + " " +
                                std::to_string(y_in_window) + " sleep 0.05 click 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void click(const WindowInfo& window, const Rect& where) { click(window, where.centre_x(), where.centre_y()); }

  void store(const UserConfig& config) {
    fs::create_directories(config_dir());
    std::ofstream(config_file(), std::ios::binary) << *write_config_text(config);
  }

  UserConfig windows_defaults() const {
    UserConfig config;
    config.right_sound_file = sound_dir() + "right_sound.wav";
    config.wrong_sound_file = sound_dir() + "wrong_sound.wav";
    config.failed_sound_file = sound_dir() + "failed_sound.wav";
    config.success_sound_file = sound_dir() + "success_sound.wav";
    return config;
  }

  static std::unique_ptr<XServer> server;
  static fs::path scratch;
  static bool booted;
  fs::path work;
  std::unique_ptr<XClient> x;
};

std::unique_ptr<XServer> WineE2E::server;
fs::path WineE2E::scratch;
bool WineE2E::booted = false;

TEST_F(WineE2E, TheCaptionedWindowShowsTheStoredThemeFromItsFirstFrameAndClosesWithStatusZero) {
  UserConfig stored = windows_defaults();
  stored.theme = ThemeChoice::Light;
  stored.grid_size = GridSize::Size3x3;
  store(stored);
  const std::string stored_text = read_all(config_file());

  const auto started = std::chrono::steady_clock::now();
  auto game = start();
  const auto window = wait_for_window(*game);
  ASSERT_TRUE(window) << game->err();
  EXPECT_EQ(window->width, 500);
  EXPECT_EQ(window->height, 600);

  // Every colour the corner showed from the window's mapping until it settled:
  // black before the first paint, then only the stored theme's background.
  std::vector<std::uint32_t> seen;
  std::optional<std::chrono::steady_clock::time_point> first_frame;
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    if (const auto p = x->pixel(window->id, 5, 5); p && (seen.empty() || seen.back() != *p)) {
      seen.push_back(*p);
      if (*p != 0 && !first_frame) first_frame = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(1ms);
  }
  std::set<std::uint32_t> painted(seen.begin(), seen.end());
  painted.erase(0);
  EXPECT_EQ(painted, std::set<std::uint32_t>{hex(theme_palette(ThemeChoice::Light).background)});
  ASSERT_TRUE(first_frame);
  std::cout << "wine start-up to first frame: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(*first_frame - started).count() << " ms\n";

  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0) << game->err();
  // A GUI-subsystem program writes its report lines to a redirected stream.
  EXPECT_EQ(without_cr(game->out()), "the image dir is build complete!\nthe sound dir is build complete!\n");
  EXPECT_TRUE(fs::is_directory(work / "image"));
  EXPECT_TRUE(fs::is_directory(work / "sound"));
  EXPECT_EQ(read_all(config_file()), stored_text) << "nothing is saved at exit";
}

// A 3 x 3 game read off the screen and played with the pointer, its cues
// heard on the sound server and its score saved. The stored file is rewritten
// by the program's own writer from the paths it read through Windows' calls.
TEST_F(WineE2E, AThreeByThreeGameIsPlayedWithThePointerHeardAndSaved) {
  const test::TempDir sound_server_dir;
  const auto sound_server = test::PulseServer::start(sound_server_dir.path());
  ASSERT_TRUE(sound_server) << "the test's PulseAudio server did not start";
  fs::create_directories(work / "sound");
  struct Cue {
    const char* file;
    double frequency;
  };
  const std::vector<Cue> cues{{"right_sound.wav", 440.0},
                              {"wrong_sound.wav", 587.0},
                              {"failed_sound.wav", 330.0},
                              {"success_sound.wav", 880.0}};
  for (const auto& cue : cues) {
    ASSERT_TRUE(test::write_ffmpeg_tone({.frequency = cue.frequency, .amplitude = 0.3, .seconds = 0.4},
                                        {"-c:a", "pcm_s16le"}, work / "sound" / cue.file));
  }
  const ThemeChoice theme = ThemeChoice::KanagawaDragon;
  UserConfig stored = windows_defaults();
  stored.grid_size = GridSize::Size3x3;
  stored.theme = theme;
  store(stored);

  auto game = start(
      {{"PULSE_SERVER", "unix:" + (sound_server_dir.path() / "native").string()}, {"SDL_AUDIODRIVER", "directsound"}});
  const auto window = wait_for_window(*game);
  ASSERT_TRUE(window) << game->err();

  // Wine resolves the program's sans-serif request among the host's faces by
  // its own rules.
  const GridView three(theme, GridSize::Size3x3, {"DejaVu Sans", "DejaVu Serif", "Noto Sans CJK SC"});
  std::optional<std::vector<int>> numbers;
  std::vector<Rect> cells;
  ASSERT_TRUE(wait_for([&] {
    const Picture shown = picture(*window);
    numbers = three.numbers(shown);
    if (numbers) cells = *three.cells(shown);
    return numbers.has_value();
  })) << "no fresh 3 x 3 grid on the screen";

  const fs::path recording = sound_server_dir.path() / "recording.wav";
  test::Recorder recorder(recording);
  ASSERT_TRUE(recorder.wait_until_recording());
  for (int number = 1; number <= 9; ++number) {
    const Rect cell = cells[static_cast<std::size_t>(std::ranges::find(*numbers, number) - numbers->begin())];
    click(*window, cell);
    ASSERT_TRUE(wait_for([&] { return three.look(picture(*window), cell) == CellLook::Cleared; }))
        << "the cell read as " << number << " did not clear when pressed";
  }
  ASSERT_TRUE(wait_for([&] { return read_all(config_file()).find("[[scores_3x3]]") != std::string::npos; }))
      << "the score was not saved";
  std::this_thread::sleep_for(1500ms);  // the last cue's end
  const auto heard = recorder.stop();

  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0) << game->err();

  // The file the program wrote: the Windows paths single-quoted with single
  // backslashes, and the one score.
  const std::string text = read_all(config_file());
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The three empty lists one line each, the list with the score ten.
  ASSERT_EQ(lines.size(), 19U) << text;
  const std::vector<std::string> head(lines.begin(), lines.begin() + 6);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "right_sound_file = '" + sound_dir() + "right_sound.wav'",
                      "wrong_sound_file = '" + sound_dir() + "wrong_sound.wav'",
                      "failed_sound_file = '" + sound_dir() + "failed_sound.wav'",
                      "success_sound_file = '" + sound_dir() + "success_sound.wav'",
                      "grid_size = \"Size3x3\"",
                      "theme = \"KanagawaDragon\"",
                  }));
  EXPECT_EQ(std::ranges::count(lines, std::string("[[scores_3x3]]")), 1) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << "the file has Windows line ends";

  // Eight right cues, then the success cue; nothing wrong.
  ASSERT_TRUE(heard) << "nothing was recorded";
  const auto right = test::tone_span(*heard, 0, 440.0, 0.05);
  const auto success = test::tone_span(*heard, 0, 880.0, 0.05);
  ASSERT_TRUE(right) << "the right cue was not heard";
  ASSERT_TRUE(success) << "the success cue was not heard";
  EXPECT_LT(right->begin, success->begin);
  // The right cues overlap and start and stop without a fade, so their
  // spectrum spills some way into the wrong cue's pitch; a wrong cue itself
  // comes at its full 0.3.
  EXPECT_FALSE(test::tone_span(*heard, 0, 587.0, 0.15)) << "a wrong cue was heard";
}

}  // namespace
}  // namespace quorveen
