#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <QImage>
#include <QString>

#include "screens/main_screen.h"
#include "screens/theme.h"
#include "settings/config_format.h"
#include "support/fixtures.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/grid_reading.h"
#include "tests/e2e/window_likeness.h"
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
using testing::Fill;
using testing::GridView;
using testing::hex;
using testing::lines_with;
using testing::lowest_band;
using testing::names_in;
using testing::Picture;
using testing::read_all;
using testing::read_text;
using testing::Rect;
using testing::session_environment;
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
    // Room for the window at twice the usual DPI: wine keeps a window inside
    // the screen, and X reads back only what lies on it.
    server = std::make_unique<XServer>(2048, 1600);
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
        {"FONTCONFIG_FILE", QUORVEEN_TEST_FONTS_CONF},
    };
  }

  // A wine tool's exit status (nothing when it did not end in time) and what it printed.
  struct ToolRun {
    std::optional<int> status;
    std::string out;
    std::string err;
  };
  static ToolRun wine_tool(const std::vector<std::string>& command, std::chrono::seconds limit) {
    Child tool("/usr/bin/env", scratch / "boot", wine_environment(), std::nullopt, command);
    const auto status = tool.wait(limit);
    return {status, without_cr(tool.out()), tool.err()};
  }
  static bool run_wine_tool(const std::vector<std::string>& command, std::chrono::seconds limit) {
    const auto run = wine_tool(command, limit);
    if (run.status != 0) std::cerr << command[0] << " " << command[1] << ": " << run.err << '\n';
    return run.status == 0;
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

  std::unique_ptr<Child> start(const std::map<std::string, std::string>& extra = {},
                               const fs::path& program = QUORVEEN_WINDOWS_EXECUTABLE) {
    auto env = wine_environment();
    for (const auto& [key, value] : extra) env[key] = value;
    return std::make_unique<Child>("/usr/bin/wine", work, env, std::nullopt, std::vector<std::string>{program});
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

// The box that reports a broken file labels its button in Chinese under
// Windows too. Once it is closed, the size and theme lists show their labels
// 10 px in from their left edge (their first glyph's own bearing aside), as on Linux.
TEST_F(WineE2E, TheBrokenFileBoxSaysQueDingAndTheListsDrawTheirLabelsAtTheirInnerMargin) {
  fs::create_directories(config_dir());
  std::ofstream(config_file(), std::ios::binary) << "theme = \"Ferra\"\nscores_3x3 = oops\n";
  auto game = start();
  const auto window = wait_for_window(*game);
  ASSERT_TRUE(window) << game->err();
  const auto box = x->wait_for_window(game->pid(), "Quorveen", patience);
  ASSERT_TRUE(box) << "a message box tells the user";

  // The defaults: the dark theme and a 5 x 5 grid.
  const ui::ThemePalette dark = theme_palette(ThemeChoice::KanagawaDragon);
  Picture shown;
  std::optional<Rect> button;
  EXPECT_TRUE(wait_for([&] {
    shown = picture(*box);
    button = lowest_band(shown, hex(dark.background));
    return button && button->height < box->height / 4;
  })) << "the box is drawn";
  ASSERT_TRUE(button);
  // Windows gives the box the system's button font, whose size wine chooses.
  testing::TextMatch label;
  int size = 0;
  for (int pixels = 11; pixels <= 17; ++pixels) {
    const auto read = read_text(shown, *button, hex(dark.text), hex(dark.background), {"确定", "OK"}, pixels,
                                {"DejaVu Sans", "Noto Sans CJK SC"});
    if (read.likeness > label.likeness) {
      label = read;
      size = pixels;
    }
  }
  EXPECT_EQ(label.text, "确定") << label.likeness << " at " << size << " px";
  EXPECT_GT(label.likeness, 0.6);
  x->request_close(box->id);

  const GridView grid(ThemeChoice::KanagawaDragon, GridSize::Size5x5);
  std::optional<std::vector<Rect>> cells;
  ASSERT_TRUE(wait_for([&] {
    shown = picture(*window);
    cells = grid.cells(shown);
    return cells && std::ranges::all_of(*cells, [&](const Rect& c) { return grid.look(shown, c) == CellLook::Open; });
  })) << "the main screen, uncovered";
  constexpr int list_column = 280;
  const auto lists =
      testing::runs_down(shown, list_column, cells->back().y + cells->back().height + 1, hex(dark.background));
  ASSERT_EQ(lists.size(), 3U) << "the size list, the theme list and the buttons below them";
  for (std::size_t i = 0; i < 2; ++i) {
    const auto inset = testing::label_inset(shown, list_column, lists[i], 6, hex(dark.background), hex(dark.text));
    ASSERT_TRUE(inset) << i;
    EXPECT_GE(*inset, 10) << i;
    EXPECT_LE(*inset, 12) << i;
  }

  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0) << game->err();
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
  std::optional<std::vector<Rect>> by_number;
  ASSERT_TRUE(wait_for([&] { return (by_number = three.cells_by_number(picture(*window))).has_value(); }))
      << "no fresh 3 x 3 grid on the screen";

  const fs::path recording = sound_server_dir.path() / "recording.wav";
  test::Recorder recorder(recording);
  ASSERT_TRUE(recorder.wait_until_recording());
  for (int number = 1; number <= 9; ++number) {
    const Rect cell = (*by_number)[static_cast<std::size_t>(number - 1)];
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

// The main screen once it has settled: two pictures in a row with the same
// flat fills, among them a whole grid's cells (whatever their colour, which
// the callers judge) drawn `scale` times their size, and the pointer nowhere
// near a button.
std::optional<Picture> settled_main_screen(XClient& client, const std::string& display, const WindowInfo& window,
                                           GridSize size, int scale = 1) {
  // Onto the window's empty corner: a program whose window the pointer left
  // unseen (wine's, when it was mapped under the pointer) keeps the hover.
  const std::string away = "DISPLAY=" + display + " xdotool mousemove --window " + std::to_string(window.id) + " 2 2";
  if (std::system(away.c_str()) != 0) return std::nullopt;
  const int edge = cell_edge(size) * scale;
  std::optional<Picture> last;
  std::vector<Fill> last_fills;
  const bool settled = testing::wait_until(
      [&] {
        Picture now{window.width, window.height, client.image(window)};
        if (now.pixels.empty()) return false;
        auto fills = testing::flat_fills(now);
        const bool same = last && fills.size() == last_fills.size() &&
                          std::ranges::equal(fills, last_fills, [](const Fill& a, const Fill& b) {
                            return a.colour == b.colour && a.box.x == b.box.x && a.box.y == b.box.y &&
                                   a.box.width == b.box.width && a.box.height == b.box.height;
                          });
        last = std::move(now);
        last_fills = std::move(fills);
        return same && std::ranges::count_if(last_fills, [&](const Fill& f) {
                         return f.box.width == edge && f.box.height == edge;
                       }) >= cell_count(size);
      },
      patience);
  return settled ? last : std::nullopt;
}

// Each theme's main screen under wine against the Linux build's, both started
// on a stored configuration of that theme: the same flat fills in exactly the
// same colours, at the same places across, and down within what the other
// fonts explain (a text line here is a few pixels shorter than on Linux, which
// moves everything stacked below it). Label glyphs are not compared.
TEST_F(WineE2E, EveryThemeShowsTheMainScreenAsTheLinuxBuildDoes) {
  struct Case {
    ThemeChoice theme;
    GridSize size;  // each theme with another size, so every grid is seen once
  };
  const Case cases[] = {
      {ThemeChoice::Light, GridSize::Size3x3},
      {ThemeChoice::KanagawaDragon, GridSize::Size4x4},
      {ThemeChoice::CatppuccinMocha, GridSize::Size5x5},
      {ThemeChoice::Ferra, GridSize::Size6x6},
  };
  const XServer linux_server;
  XClient linux_x(linux_server.display());
  const fs::path linux_home = work / "linux-home";
  const fs::path linux_config = linux_home / ".config" / "quorveen" / "config.toml";
  fs::create_directories(linux_home / "runtime");
  fs::permissions(linux_home / "runtime", fs::perms::owner_all);
  auto linux_environment = session_environment(linux_home, linux_home / "runtime");
  linux_environment["DISPLAY"] = linux_server.display();
  // The same faces as wine's, whatever else this machine has installed.
  linux_environment["FONTCONFIG_FILE"] = QUORVEEN_TEST_FONTS_CONF;

  for (const Case& c : cases) {
    SCOPED_TRACE(theme_label(c.theme));
    UserConfig on_windows = windows_defaults();
    on_windows.theme = c.theme;
    on_windows.grid_size = c.size;
    store(on_windows);
    UserConfig on_linux = default_config(work / "sound/");
    on_linux.theme = c.theme;
    on_linux.grid_size = c.size;
    fs::create_directories(linux_config.parent_path());
    std::ofstream(linux_config, std::ios::binary) << *write_config_text(on_linux);

    // Both at once, each on its own X server, so neither window covers the other.
    auto windows_game = start();
    Child linux_game(QUORVEEN_EXECUTABLE, work, linux_environment);
    const auto linux_window = linux_x.wait_for_window(linux_game.pid(), caption, patience);
    const auto windows_window = wait_for_window(*windows_game);
    ASSERT_TRUE(linux_window) << linux_game.err();
    ASSERT_TRUE(windows_window) << windows_game->err();
    EXPECT_EQ(windows_window->width, linux_window->width);
    EXPECT_EQ(windows_window->height, linux_window->height);
    const auto on_linux_screen = settled_main_screen(linux_x, linux_server.display(), *linux_window, c.size);
    const auto under_wine = settled_main_screen(*x, server->display(), *windows_window, c.size);
    linux_x.request_close(linux_window->id);
    x->request_close(windows_window->id);
    EXPECT_EQ(linux_game.wait(patience), 0) << linux_game.err();
    EXPECT_EQ(windows_game->wait(patience), 0) << windows_game->err();
    ASSERT_TRUE(on_linux_screen) << "the Linux build's main screen did not settle";
    ASSERT_TRUE(under_wine) << "the main screen under wine did not settle";

    const auto linux_fills = testing::flat_fills(*on_linux_screen);
    const auto wine_fills = testing::flat_fills(*under_wine);
    ASSERT_FALSE(linux_fills.empty());
    const auto largest = [](const std::vector<Fill>& fills) { return std::ranges::max(fills, {}, &Fill::area).colour; };
    EXPECT_EQ(largest(linux_fills), hex(theme_palette(c.theme).background));
    EXPECT_EQ(largest(wine_fills), hex(theme_palette(c.theme).background));
    const auto edge = cell_edge(c.size);
    EXPECT_EQ(std::ranges::count_if(wine_fills,
                                    [&](const Fill& f) {
                                      return f.colour == hex(theme_palette(c.theme).primary) && f.box.width == edge &&
                                             f.box.height == edge;
                                    }),
              cell_count(c.size));
    std::string report;
    for (const auto& line : testing::fill_differences(linux_fills, wine_fills, {.vertical = 6, .height = 3})) {
      report += line + "\n";
    }
    EXPECT_TRUE(report.empty()) << "Linux build, then wine:\n" << report;

    // The grid itself is drawn by no text: its cells keep their places to
    // one another exactly, wherever the column put it.
    const auto cells = [&](const std::vector<Fill>& fills, int shift) {
      std::vector<Fill> found;
      for (Fill f : fills) {
        if (f.box.width != edge || f.box.height != edge) continue;
        f.box.y += shift;
        found.push_back(f);
      }
      return found;
    };
    const auto linux_cells = cells(linux_fills, 0);
    const auto wine_cells = cells(wine_fills, 0);
    ASSERT_FALSE(linux_cells.empty());
    ASSERT_FALSE(wine_cells.empty());
    EXPECT_TRUE(
        testing::fill_differences(cells(linux_fills, wine_cells[0].box.y - linux_cells[0].box.y), wine_cells, {})
            .empty())
        << "the grid's cells do not lie to one another as on Linux";
  }
}

// One call the program made to DwmSetWindowAttribute, as the recorder wrote it down.
struct DwmCall {
  std::string window;
  unsigned long attribute = 0;
  unsigned long value = 0;
};

std::vector<DwmCall> dwm_calls(const fs::path& record) {
  std::vector<DwmCall> calls;
  std::istringstream in(read_all(record));
  for (std::string line; std::getline(in, line);) {
    char window[40] = {};
    DwmCall call;
    if (std::sscanf(line.c_str(), "window=%39s attribute=%lu value=%lu", window, &call.attribute, &call.value) == 3) {
      call.window = window;
      calls.push_back(call);
    }
  }
  return calls;
}

// The title bar's calls: DWMWA_USE_IMMERSIVE_DARK_MODE, 20, or 19 as Windows
// 10 before 20H1 numbered it, made for the main window, the first window
// the program creates. Qt also asks it for each drop-down list it opens.
std::vector<unsigned long> title_bar_values(const std::vector<DwmCall>& calls) {
  std::vector<unsigned long> values;
  for (const DwmCall& call : calls) {
    if (call.window == calls.front().window && (call.attribute == 20 || call.attribute == 19)) {
      values.push_back(call.value);
    }
  }
  return values;
}

// Where the main screen's theme list is: the second drop-down list below the
// grid, found as the runs of non-background pixels down a column that crosses
// both lists.
std::optional<Rect> theme_list(const Picture& picture, ThemeChoice theme, GridSize size) {
  const std::uint32_t background = hex(theme_palette(theme).background);
  int grid_bottom = -1;
  for (const Fill& f : testing::flat_fills(picture)) {
    if (f.box.width == cell_edge(size)) grid_bottom = std::max(grid_bottom, f.box.y + f.box.height);
  }
  if (grid_bottom < 0) return std::nullopt;
  constexpr int column = 280;
  std::vector<Rect> runs;
  int run_start = -1;
  for (int y = grid_bottom; y < picture.height; ++y) {
    const bool drawn = picture.at(column, y) != background;
    if (drawn && run_start < 0) run_start = y;
    if (!drawn && run_start >= 0) {
      runs.push_back({column - 1, run_start, 2, y - run_start});
      run_start = -1;
    }
  }
  if (runs.size() < 2) return std::nullopt;
  return runs[1];
}

// The program asks DWM for a dark title bar under the three dark themes and a
// light one under the light theme: from the first frame on, for the theme the
// player stored, and then once per change through the window that crosses
// between dark and light, and never for a change between two dark themes.
// The calls are seen from outside by a recording dwmapi.dll placed beside a
// copy of the program, which wine loads in place of its own.
TEST_F(WineE2E, TheTitleBarIsAskedDarkOrLightOnceForEachChangeOfDarkness) {
  struct Step {
    ThemeChoice chosen;
    std::vector<unsigned long> new_calls;
  };
  struct Case {
    ThemeChoice stored;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {ThemeChoice::Ferra,
       {{ThemeChoice::CatppuccinMocha, {}},
        {ThemeChoice::Light, {0}},
        {ThemeChoice::KanagawaDragon, {1}},
        {ThemeChoice::Ferra, {}}}},
      {ThemeChoice::Light, {}},
  };
  fs::copy_file(QUORVEEN_WINDOWS_EXECUTABLE, work / "quorveen.exe");
  fs::copy_file(QUORVEEN_DWM_RECORDER, work / "dwmapi.dll");
  const fs::path record = work / "dwm-calls.txt";
  const std::map<std::string, std::string> recorded{
      {"WINEDLLOVERRIDES", wine_environment().at("WINEDLLOVERRIDES") + ";dwmapi=n,b"}};

  for (const Case& c : cases) {
    SCOPED_TRACE(theme_label(c.stored));
    fs::remove(record);
    UserConfig stored = windows_defaults();
    stored.theme = c.stored;
    stored.grid_size = GridSize::Size3x3;
    store(stored);
    auto game = start(recorded, work / "quorveen.exe");
    const auto window = wait_for_window(*game);
    ASSERT_TRUE(window) << game->err();
    const auto first = settled_main_screen(*x, server->display(), *window, GridSize::Size3x3);
    ASSERT_TRUE(first) << "the main screen did not settle";

    // Qt asks for the title bar of the system's own colour when it creates the
    // window (light under wine); what the first frame shows is the last word.
    const auto at_first_frame = title_bar_values(dwm_calls(record));
    ASSERT_FALSE(at_first_frame.empty()) << read_all(record);
    EXPECT_EQ(at_first_frame.back(), is_dark(theme_palette(c.stored)) ? 1UL : 0UL) << read_all(record);
    EXPECT_LE(at_first_frame.size(), 2U) << read_all(record);

    ThemeChoice shown = c.stored;
    std::size_t seen = at_first_frame.size();
    for (const Step& step : c.steps) {
      SCOPED_TRACE("to " + theme_label(step.chosen));
      const auto list = theme_list(picture(*window), shown, GridSize::Size3x3);
      ASSERT_TRUE(list) << "no theme list on the screen";
      // The list opens as a window of its own, its four entries in order.
      const auto before = x->windows_of(game->pid());
      click(*window, *list);
      std::optional<WindowInfo> popup;
      ASSERT_TRUE(wait_for([&] {
        for (const auto& w : x->windows_of(game->pid())) {
          if (w.id != window->id && w.height > 40 &&
              std::ranges::none_of(before, [&](const WindowInfo& b) { return b.id == w.id; })) {
            popup = w;
          }
        }
        return popup.has_value();
      })) << "the theme list did not open";
      const int entry_height = (popup->height - 2) / 4;
      click(*popup, popup->width / 2, 1 + entry_height * static_cast<int>(step.chosen) + entry_height / 2);
      const std::uint32_t background = hex(theme_palette(step.chosen).background);
      ASSERT_TRUE(wait_for([&] { return x->pixel(window->id, 5, 5) == background; }))
          << "the window did not take the chosen theme";
      shown = step.chosen;
      // A call made for this change comes before the frame that shows it;
      // a moment more lets a late one show too.
      std::this_thread::sleep_for(300ms);
      const auto values = title_bar_values(dwm_calls(record));
      const std::vector<unsigned long> added(values.begin() + static_cast<std::ptrdiff_t>(seen), values.end());
      EXPECT_EQ(added, step.new_calls) << read_all(record);
      seen = values.size();
    }

    x->request_close(window->id);
    EXPECT_EQ(game->wait(patience), 0) << game->err();
    EXPECT_EQ(title_bar_values(dwm_calls(record)).size(), seen) << "a call after the last change: " << read_all(record);
    EXPECT_EQ(read_all(record).find("unforwarded"), std::string::npos) << "wine's own dwmapi.dll was not reached";
  }
}

// At 192 DPI (Windows' 200 %), set the way a user sets it, in wine's
// registry, the window, every fill of the main screen and the text in it are
// twice as large as at the usual 96. The text is measured as drawn: the
// digits on the cells and the restart button's Chinese label.
TEST_F(WineE2E, AtTwiceTheDpiTheWindowItsFillsAndItsTextAreTwiceAsLarge) {
  UserConfig stored = windows_defaults();
  stored.theme = ThemeChoice::Light;
  stored.grid_size = GridSize::Size3x3;
  store(stored);
  const std::string dpi_key = "HKCU\\Control Panel\\Desktop";
  struct Seen {
    WindowInfo window;
    Picture picture;
  };
  const auto run = [&](int scale) -> std::optional<Seen> {
    auto game = start();
    const auto window = wait_for_window(*game);
    if (!window) return std::nullopt;
    const auto settled = settled_main_screen(*x, server->display(), *window, stored.grid_size, scale);
    x->request_close(window->id);
    EXPECT_EQ(game->wait(patience), 0) << game->err();
    if (!settled) return std::nullopt;
    return Seen{*window, *settled};
  };

  const auto usual = run(1);
  ASSERT_TRUE(usual) << "no main screen at 96 DPI";
  ASSERT_TRUE(
      run_wine_tool({"wine", "reg", "add", dpi_key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "192", "/f"}, 60s));
  const auto large = run(2);
  EXPECT_TRUE(run_wine_tool({"wine", "reg", "delete", dpi_key, "/v", "LogPixels", "/f"}, 60s));
  ASSERT_TRUE(large) << "no main screen at 192 DPI";

  EXPECT_EQ(large->window.width, 2 * usual->window.width);
  EXPECT_EQ(large->window.height, 2 * usual->window.height);
  auto doubled = testing::flat_fills(usual->picture);
  for (Fill& f : doubled) f.box = {2 * f.box.x, 2 * f.box.y, 2 * f.box.width, 2 * f.box.height};
  const auto at_192 = testing::flat_fills(large->picture);
  std::string report;
  for (const auto& line : testing::fill_differences(doubled, at_192, {.vertical = 2, .height = 2})) {
    report += line + "\n";
  }
  EXPECT_TRUE(report.empty()) << "96 DPI doubled, then 192 DPI:\n" << report;

  // The tallest ink over all cells is a digit's full height, the restart
  // button's a Chinese line's; rounding of the font's size and its hinting
  // may take a pixel or two off an exact 2.
  const std::uint32_t label = hex(ui::button_colors(theme_palette(stored.theme), ui::ButtonLook::Primary).label);
  const auto text_heights = [&](const Picture& picture) {
    int digits = 0;
    int restart = 0;
    const auto fills = testing::flat_fills(picture);
    const std::uint32_t background = std::ranges::max(fills, {}, &Fill::area).colour;
    for (const Fill& f : fills) {
      if (f.colour == background) continue;
      const int ink = testing::ink_height(picture, f.box, label);
      if (f.box.width == f.box.height) {
        digits = std::max(digits, ink);
      } else if (restart == 0) {
        restart = ink;  // the first wide button from the top
      }
    }
    return std::pair{digits, restart};
  };
  const auto [digits_96, restart_96] = text_heights(usual->picture);
  const auto [digits_192, restart_192] = text_heights(large->picture);
  std::cout << "text heights at 96 and 192 DPI: digits " << digits_96 << " and " << digits_192 << " px, restart "
            << restart_96 << " and " << restart_192 << " px\n";
  ASSERT_GT(digits_96, 10);
  ASSERT_GT(restart_96, 10);
  EXPECT_NEAR(digits_192, 2 * digits_96, 2);
  EXPECT_NEAR(restart_192, 2 * restart_96, 2);
}

// The tones of the four cues, each at a pitch of its own, as WAV files in
// `folder`; and a stored 3 x 3 game whose cue paths name them there, given
// as the program sees the folder.
bool write_cue_tones(const fs::path& folder) {
  const std::pair<const char*, double> tones[] = {{"right_sound.wav", 440.0},
                                                  {"wrong_sound.wav", 587.0},
                                                  {"failed_sound.wav", 330.0},
                                                  {"success_sound.wav", 880.0}};
  fs::create_directories(folder);
  return std::ranges::all_of(tones, [&](const auto& tone) {
    return test::write_ffmpeg_tone({.frequency = tone.second, .amplitude = 0.3, .seconds = 0.4}, {"-c:a", "pcm_s16le"},
                                   folder / tone.first);
  });
}
UserConfig three_by_three_with_cues_in(const std::string& windows_folder) {
  UserConfig config;
  config.right_sound_file = windows_folder + "\\right_sound.wav";
  config.wrong_sound_file = windows_folder + "\\wrong_sound.wav";
  config.failed_sound_file = windows_folder + "\\failed_sound.wav";
  config.success_sound_file = windows_folder + "\\success_sound.wav";
  config.grid_size = GridSize::Size3x3;
  return config;
}

// What the program is given to play its cues through the test's sound server.
std::map<std::string, std::string> sound_environment(const fs::path& sound_server_dir) {
  return {{"PULSE_SERVER", "unix:" + (sound_server_dir / "native").string()}, {"SDL_AUDIODRIVER", "directsound"}};
}

// Plays a fresh 3 x 3 grid from 1 to 9, each cell pressed once the one before
// has cleared, and records the sound server from the first press until the
// score is in `config` and the last cue has ended. `look` takes a picture of
// the window, `press` clicks a cell.
template <class Look, class Press>
::testing::AssertionResult play_heard(ThemeChoice theme, Look look, Press press, const fs::path& config,
                                      const fs::path& recording, std::optional<test::Signal>& heard) {
  const GridView three(theme, GridSize::Size3x3, {"DejaVu Sans", "DejaVu Serif", "Noto Sans CJK SC"});
  std::optional<std::vector<Rect>> by_number;
  if (!wait_for([&] { return (by_number = three.cells_by_number(look())).has_value(); })) {
    return ::testing::AssertionFailure() << "no fresh 3 x 3 grid on the screen";
  }
  test::Recorder recorder(recording);
  if (!recorder.wait_until_recording()) return ::testing::AssertionFailure() << "the recording did not start";
  for (std::size_t i = 0; i < by_number->size(); ++i) {
    press((*by_number)[i]);
    if (!wait_for([&] { return three.look(look(), (*by_number)[i]) == CellLook::Cleared; })) {
      return ::testing::AssertionFailure() << "the cell read as " << i + 1 << " did not clear when pressed";
    }
  }
  if (!wait_for([&] { return read_all(config).find("[[scores_3x3]]") != std::string::npos; })) {
    return ::testing::AssertionFailure() << "the score was not saved in " << config;
  }
  std::this_thread::sleep_for(1500ms);  // the last cue's end
  heard = recorder.stop();
  if (!heard) return ::testing::AssertionFailure() << "nothing was recorded";
  return ::testing::AssertionSuccess();
}

// A game folder deeper than Windows' old limit of 260 characters, holding the
// program and its cues. Wine, like Windows without its long-path setting,
// starts no process in a working directory that deep (it starts it in
// C:\windows instead), so the program is started there by its path from a
// shorter folder, and the stored cue paths name the deep folder's files.
TEST_F(WineE2E, FromAFolderPastTheOldPathLimitTheCuesPlayAndTheScoreIsSaved) {
  const test::TempDir sound_server_dir;
  const auto sound_server = test::PulseServer::start(sound_server_dir.path());
  ASSERT_TRUE(sound_server) << "the test's PulseAudio server did not start";
  fs::path deep = work / "game";
  while (windows_path(deep).size() <= 300) deep /= "a-folder-of-thirty-characters-";
  ASSERT_TRUE(write_cue_tones(deep / "sound"));
  fs::copy_file(QUORVEEN_WINDOWS_EXECUTABLE, deep / "quorveen.exe");
  const UserConfig stored = three_by_three_with_cues_in(windows_path(deep / "sound"));
  store(stored);

  auto game = start(sound_environment(sound_server_dir.path()), deep / "quorveen.exe");
  const auto window = wait_for_window(*game);
  ASSERT_TRUE(window) << game->err();
  std::optional<test::Signal> heard;
  ASSERT_TRUE(play_heard(
      stored.theme, [&] { return picture(*window); }, [&](const Rect& cell) { click(*window, cell); }, config_file(),
      sound_server_dir.path() / "recording.wav", heard));
  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0) << game->err();

  EXPECT_EQ(without_cr(game->err()).find("sound file"), std::string::npos) << game->err();
  EXPECT_TRUE(test::tone_span(*heard, 0, 440.0, 0.05)) << "the right cue was not heard";
  EXPECT_TRUE(test::tone_span(*heard, 0, 880.0, 0.05)) << "the success cue was not heard";
}

// Cue paths naming devices, which a C runtime's stat reports as regular files:
// NUL for the wrong cue, \\.\COM1 for the failed one, CON for the success cue;
// the right cue is a real file. Each refused cue is silent and leaves one line
// on standard error; the game goes on, and the right cue of the next press plays.
TEST_F(WineE2E, CueFilesNamingDevicesAreRefusedAndTheGameGoesOn) {
  const test::TempDir sound_server_dir;
  const auto sound_server = test::PulseServer::start(sound_server_dir.path());
  ASSERT_TRUE(sound_server) << "the test's PulseAudio server did not start";
  ASSERT_TRUE(write_cue_tones(work / "sound"));
  UserConfig stored = three_by_three_with_cues_in(windows_path(work / "sound"));
  stored.wrong_sound_file = "NUL";
  stored.failed_sound_file = R"(\\.\COM1)";
  stored.success_sound_file = "CON";
  store(stored);

  auto game = start(sound_environment(sound_server_dir.path()));
  const auto window = wait_for_window(*game);
  ASSERT_TRUE(window) << game->err();
  const GridView three(stored.theme, GridSize::Size3x3, {"DejaVu Sans", "DejaVu Serif", "Noto Sans CJK SC"});
  std::optional<std::vector<Rect>> by_number;
  ASSERT_TRUE(wait_for([&] { return (by_number = three.cells_by_number(picture(*window))).has_value(); }))
      << "no fresh 3 x 3 grid on the screen";
  const auto refusals = [&] {
    std::vector<std::string> lines;
    std::istringstream in(without_cr(game->err()));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("open sound file ")) lines.push_back(line);
    }
    return lines;
  };

  // 2, 3, 4 and 5 while 1 is due: three wrong cues, then the failed one.
  for (std::size_t wrong = 1; wrong <= 4; ++wrong) {
    click(*window, (*by_number)[wrong]);
    ASSERT_TRUE(wait_for([&] { return refusals().size() == wrong; }))
        << "wrong press " << wrong << " left no line of its own:\n"
        << game->err();
  }
  ASSERT_TRUE(wait_for([&] { return three.look(picture(*window), (*by_number)[0]) == CellLook::Other; }))
      << "the game did not fail";

  // The restart button: the first fill from the top that is wider than tall.
  std::optional<Rect> restart;
  ASSERT_TRUE(wait_for([&] {
    const std::uint32_t background = hex(theme_palette(stored.theme).background);
    for (const Fill& f : testing::flat_fills(picture(*window))) {
      if (f.colour != background && f.box.width > f.box.height && (!restart || f.box.y < restart->y)) restart = f.box;
    }
    return restart.has_value();
  }));
  click(*window, *restart);
  std::optional<test::Signal> heard;
  ASSERT_TRUE(play_heard(
      stored.theme, [&] { return picture(*window); }, [&](const Rect& cell) { click(*window, cell); }, config_file(),
      sound_server_dir.path() / "recording.wav", heard));
  EXPECT_TRUE(wait_for([&] { return refusals().size() == 5; })) << game->err();
  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0) << game->err();

  const std::string device = ": names a device, not a file";
  EXPECT_EQ(refusals(), (std::vector<std::string>{
                            "open sound file \"NUL\"" + device,
                            "open sound file \"NUL\"" + device,
                            "open sound file \"NUL\"" + device,
                            "open sound file \"\\\\.\\COM1\"" + device,
                            "open sound file \"CON\"" + device,
                        }));
  EXPECT_TRUE(test::tone_span(*heard, 0, 440.0, 0.05)) << "the right cue was not heard after the refused ones";
}

// Runs `undo` when the scope ends, however it ends.
template <class Undo>
struct Undone {
  Undo undo;
  ~Undone() { undo(); }
};

// A game folder and a roaming folder whose names hold Chinese characters; the
// roaming folder is moved the way Windows moves a user's folders, in the
// registry's User Shell Folders. Wine reads the host's file names, and the
// arguments it is given, as UTF-8 under a UTF-8 locale only.
TEST_F(WineE2E, FromAChineseGameFolderWithAChineseRoamingFolderTheGamePlaysAndSaves) {
  const test::TempDir sound_server_dir;
  const auto sound_server = test::PulseServer::start(sound_server_dir.path());
  ASSERT_TRUE(sound_server) << "the test's PulseAudio server did not start";
  const fs::path game_dir = work / "注意力训练";
  ASSERT_TRUE(write_cue_tones(game_dir / "sound"));
  const fs::path moved_roaming = work / "用户" / "漫游";
  fs::create_directories(moved_roaming / "quorveen");
  auto environment = wine_environment();
  environment["LANG"] = "C.UTF-8";
  const auto set_roaming = [&](const std::string& folder) {
    Child reg("/usr/bin/env", scratch / "boot", environment, std::nullopt,
              {"wine", "reg", "add", R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders)",
               "/v", "AppData", "/t", "REG_EXPAND_SZ", "/d", folder, "/f"});
    return reg.wait(60s) == 0;
  };
  ASSERT_TRUE(set_roaming(windows_path(moved_roaming)));
  const Undone back{[&] { EXPECT_TRUE(set_roaming(R"(%USERPROFILE%\AppData\Roaming)")); }};
  const UserConfig stored = three_by_three_with_cues_in(windows_path(game_dir / "sound"));
  const fs::path moved_config = moved_roaming / "quorveen" / "config.toml";
  std::ofstream(moved_config, std::ios::binary) << *write_config_text(stored);

  environment.merge(sound_environment(sound_server_dir.path()));
  Child game("/usr/bin/wine", game_dir, environment, std::nullopt, {QUORVEEN_WINDOWS_EXECUTABLE});
  const auto window = wait_for_window(game);
  ASSERT_TRUE(window) << game.err();
  std::optional<test::Signal> heard;
  ASSERT_TRUE(play_heard(
      stored.theme, [&] { return picture(*window); }, [&](const Rect& cell) { click(*window, cell); }, moved_config,
      sound_server_dir.path() / "recording.wav", heard));
  x->request_close(window->id);
  EXPECT_EQ(game.wait(patience), 0) << game.err();

  // The program's own writer wrote the Chinese paths back as it read them.
  const std::string text = read_all(moved_config);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "right_sound_file = '" + windows_path(game_dir / "sound") + "\\right_sound.wav'");
  EXPECT_TRUE(fs::is_directory(game_dir / "image")) << "the image directory was not made in the game folder";
  EXPECT_FALSE(fs::exists(config_file())) << "the file went to the usual roaming folder";
  EXPECT_TRUE(test::tone_span(*heard, 0, 440.0, 0.05)) << "the right cue was not heard";
  EXPECT_TRUE(test::tone_span(*heard, 0, 880.0, 0.05)) << "the success cue was not heard";
}

// Another Windows program of the tests' own holding `file` open with the
// given sharing until `release` exists.
class Holder {
 public:
  Holder(const fs::path& work, const std::map<std::string, std::string>& environment, const fs::path& file,
         const char* sharing)
      : release_(work / "release-the-file"),
        child_("/usr/bin/wine", work, environment, std::nullopt,
               {QUORVEEN_FILE_HOLDER, windows_path(file), sharing, windows_path(release_)}) {}
  ~Holder() { let_go(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  ::testing::AssertionResult holding() {
    if (wait_for([&] { return without_cr(child_.out()).starts_with("holding\n") || !child_.running(); }) &&
        without_cr(child_.out()).starts_with("holding\n")) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the holder did not take the file: " << child_.out() << child_.err();
  }
  void let_go() {
    if (!fs::exists(release_)) std::ofstream(release_) << "now\n";
  }
  ::testing::AssertionResult gone() {
    if (child_.wait(patience) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the holder did not end well: " << child_.out() << child_.err();
  }

 private:
  fs::path release_;
  Child child_;
};

// How many scores of the 3 x 3 grid the file holds.
std::size_t scores_3x3_in(const fs::path& file) { return lines_with(read_all(file), "[[scores_3x3]]").size(); }

// Presses 1 to 8 of a fresh 3 x 3 grid, each once the one before has cleared,
// and gives back where 9 is.
std::optional<Rect> press_all_but_the_last(ThemeChoice theme, const std::function<Picture()>& look,
                                           const std::function<void(const Rect&)>& press) {
  const GridView three(theme, GridSize::Size3x3, {"DejaVu Sans", "DejaVu Serif", "Noto Sans CJK SC"});
  std::optional<std::vector<Rect>> by_number;
  if (!wait_for([&] { return (by_number = three.cells_by_number(look())).has_value(); })) return std::nullopt;
  for (std::size_t i = 0; i + 1 < by_number->size(); ++i) {
    press((*by_number)[i]);
    if (!wait_for([&] { return three.look(look(), (*by_number)[i]) == CellLook::Cleared; })) return std::nullopt;
  }
  return by_number->back();
}

const std::string failed_save = "❌ 保存失败";

// A scanner or sync tool opens the file that has just changed, sharing reading
// and writing but not its removal, which is what replacing it needs. The hold
// begins before the last press. Let go after half a second, the save of the
// completed game gets through by itself. Held past the save's own waits, the
// score is owed, and closing the window writes it once the file is let go
// within the close's own waits; held through those too, it is lost with a
// line on standard error, and the file is as it was.
TEST_F(WineE2E, AScoreCompletedWhileAnotherProgramHoldsTheFileIsSavedOnceItLetsGo) {
  enum class LetGo { HalfASecondAfterThePress, OneSecondIntoTheClose, AfterTheClose };
  for (const LetGo let_go : {LetGo::HalfASecondAfterThePress, LetGo::OneSecondIntoTheClose, LetGo::AfterTheClose}) {
    SCOPED_TRACE(static_cast<int>(let_go));
    fs::remove_all(config_dir());
    fs::remove_all(work / "release-the-file");
    UserConfig stored = windows_defaults();
    stored.grid_size = GridSize::Size3x3;
    stored.scores_3x3.push_back(Score{.duration = {.secs = 31, .nanos = 0}, .time = WallTime{std::chrono::hours(1)}});
    store(stored);
    const std::string stored_text = read_all(config_file());

    auto game = start();
    const auto window = wait_for_window(*game);
    ASSERT_TRUE(window) << game->err();
    const auto last = press_all_but_the_last(
        stored.theme, [&] { return picture(*window); }, [&](const Rect& cell) { click(*window, cell); });
    ASSERT_TRUE(last) << "the first eight cells were not played";
    Holder holder(work, wine_environment(), config_file(), "read-write");
    ASSERT_TRUE(holder.holding());
    click(*window, *last);

    if (let_go == LetGo::HalfASecondAfterThePress) {
      std::this_thread::sleep_for(500ms);
      ASSERT_EQ(read_all(config_file()), stored_text) << "the hold did not keep the save out";
      holder.let_go();
      ASSERT_TRUE(holder.gone());
      EXPECT_TRUE(wait_for([&] { return scores_3x3_in(config_file()) == 2; }))
          << "the save did not get through once the file was let go: " << game->err();
      x->request_close(window->id);
      EXPECT_EQ(game->wait(patience), 0) << game->err();
      EXPECT_EQ(lines_with(game->err(), failed_save).size(), 0U) << game->err();
    } else {
      ASSERT_TRUE(wait_for([&] { return lines_with(game->err(), failed_save).size() == 1; }))
          << "the held save was not reported: " << game->err();
      ASSERT_EQ(read_all(config_file()), stored_text);
      x->request_close(window->id);
      if (let_go == LetGo::OneSecondIntoTheClose) {
        std::this_thread::sleep_for(1s);
        holder.let_go();
      }
      EXPECT_EQ(game->wait(patience), 0) << game->err();
      holder.let_go();
      ASSERT_TRUE(holder.gone());
      if (let_go == LetGo::OneSecondIntoTheClose) {
        EXPECT_EQ(scores_3x3_in(config_file()), 2U) << "the owed score was lost at closing";
        EXPECT_EQ(lines_with(game->err(), failed_save).size(), 1U) << game->err();
      } else {
        EXPECT_EQ(read_all(config_file()), stored_text);
        EXPECT_EQ(lines_with(game->err(), failed_save).size(), 2U) << "the lost score went unreported: " << game->err();
      }
    }
    EXPECT_EQ(names_in(config_dir()), (std::set<std::string>{"config.toml", "config.toml.lock"}))
        << "a temporary or backup file was left beside the configuration";
  }
}

// Another program holds the file without sharing even its reading as the game
// starts, and lets go half a second later: the game waits it out, reads the
// whole history, shows no notice, renames nothing, and saves the next score
// beside the old ones.
TEST_F(WineE2E, AFileHeldWithoutReadSharingAtStartIsReadOnceLetGo) {
  UserConfig stored = windows_defaults();
  stored.grid_size = GridSize::Size3x3;
  stored.scores_3x3.push_back(Score{.duration = {.secs = 31, .nanos = 0}, .time = WallTime{std::chrono::hours(1)}});
  stored.scores_3x3.push_back(Score{.duration = {.secs = 45, .nanos = 0}, .time = WallTime{std::chrono::hours(2)}});
  store(stored);
  Holder holder(work, wine_environment(), config_file(), "none");
  ASSERT_TRUE(holder.holding());

  auto game = start();
  // The game takes its lock beside the file right before it reads the file.
  ASSERT_TRUE(wait_for([&] { return fs::exists(config_dir() / "config.toml.lock") || !game->running(); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(x->windows_of(game->pid()).empty()) << "the window showed before the file could be read";
  holder.let_go();
  ASSERT_TRUE(holder.gone());

  const auto window = wait_for_window(*game);
  ASSERT_TRUE(window) << game->err();
  const auto last = press_all_but_the_last(
      stored.theme, [&] { return picture(*window); }, [&](const Rect& cell) { click(*window, cell); });
  ASSERT_TRUE(last) << "the first eight cells were not played";
  click(*window, *last);
  EXPECT_TRUE(wait_for([&] { return scores_3x3_in(config_file()) == 3; }))
      << "the history and the new score did not both reach the file: " << game->err();
  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0) << game->err();
  EXPECT_EQ(without_cr(game->err()).find("无法读取"), std::string::npos) << game->err();
  EXPECT_EQ(names_in(config_dir()), (std::set<std::string>{"config.toml", "config.toml.lock"}));
}

// A second start on the same configuration hands over to the running copy and
// ends at once without a window; a copy killed outright blocks no later start.
TEST_F(WineE2E, ASecondStartHandsOverAndAKilledCopyBlocksNoStart) {
  store(windows_defaults());
  auto first = start();
  const auto window = wait_for_window(*first);
  ASSERT_TRUE(window) << first->err();

  auto second = start();
  EXPECT_EQ(second->wait(patience), 0) << second->err();
  EXPECT_EQ(x->windows_made_by(second->pid()), 0);
  const std::string said = without_cr(second->out());
  EXPECT_NE(said.find("quorveen is already running"), std::string::npos) << said;
  EXPECT_TRUE(first->running()) << "the running copy went away";

  ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
  ASSERT_TRUE(wait_for([&] { return !first->running(); }));
  auto next = start();
  const auto next_window = wait_for_window(*next);
  ASSERT_TRUE(next_window) << next->out() << next->err();
  EXPECT_EQ(without_cr(next->out()).find("already running"), std::string::npos) << next->out();
  x->request_close(next_window->id);
  EXPECT_EQ(next->wait(patience), 0) << next->err();
}

// A folder where the lock file belongs: the second start still finds the
// first through the object keyed by the configuration's path and hands over,
// and the one window's game is in the file.
TEST_F(WineE2E, ADirectoryAtTheLockFilesPlaceStillLetsOneCopyRun) {
  UserConfig stored = windows_defaults();
  stored.grid_size = GridSize::Size3x3;
  store(stored);
  fs::create_directory(config_dir() / "config.toml.lock");
  auto first = start();
  const auto window = wait_for_window(*first);
  ASSERT_TRUE(window) << first->err();

  auto second = start();
  EXPECT_EQ(second->wait(patience), 0) << second->err();
  EXPECT_EQ(x->windows_made_by(second->pid()), 0);
  EXPECT_NE(without_cr(second->out()).find("its window was brought to the front"), std::string::npos) << second->out();

  const auto last = press_all_but_the_last(
      stored.theme, [&] { return picture(*window); }, [&](const Rect& cell) { click(*window, cell); });
  ASSERT_TRUE(last) << "the first eight cells were not played";
  click(*window, *last);
  EXPECT_TRUE(wait_for([&] { return scores_3x3_in(config_file()) == 1; })) << first->err();
  x->request_close(window->id);
  EXPECT_EQ(first->wait(patience), 0) << first->err();
  EXPECT_EQ(without_cr(first->err()).find("❌"), std::string::npos) << first->err();
}

// A running copy that takes no message (stopped) is not reported as brought
// forward: the second start says so in a box and fails, and the first, let go
// on, plays on.
TEST_F(WineE2E, ASecondStartToldOfACopyThatDoesNotAnswerSaysSoAndFails) {
  UserConfig stored = windows_defaults();
  stored.grid_size = GridSize::Size3x3;
  store(stored);
  auto first = start();
  const auto window = wait_for_window(*first);
  ASSERT_TRUE(window) << first->err();
  ASSERT_EQ(::kill(first->pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{first->pid()};

  auto second = start();
  // The box is closed as the user would.
  const auto box = x->wait_for_window(second->pid(), "Quorveen", 10s);
  ASSERT_TRUE(box) << "a message box tells the user: " << second->err();
  x->request_close(box->id);
  const auto status = second->wait(patience);
  ASSERT_TRUE(status.has_value()) << "the second start kept running";
  EXPECT_EQ(*status, 1) << second->err();
  EXPECT_EQ(without_cr(second->out()).find("brought to the front"), std::string::npos) << second->out();
  EXPECT_NE(without_cr(second->err()).find("没有响应"), std::string::npos) << second->err();

  ASSERT_EQ(::kill(first->pid(), SIGCONT), 0);
  const auto last = press_all_but_the_last(
      stored.theme, [&] { return picture(*window); }, [&](const Rect& cell) { click(*window, cell); });
  ASSERT_TRUE(last) << "the first eight cells were not played";
  click(*window, *last);
  EXPECT_TRUE(wait_for([&] { return scores_3x3_in(config_file()) == 1; })) << first->err();
  x->request_close(window->id);
  EXPECT_EQ(first->wait(patience), 0) << first->err();
}

// The keys of a `reg query /s` listing whose value `value_name` is `value`:
// one map per key, its values by name.
std::vector<std::map<std::string, std::string>> registry_keys_with(const std::string& listing,
                                                                   const std::string& value_name,
                                                                   const std::string& value) {
  std::vector<std::map<std::string, std::string>> keys;
  static const std::regex value_line(R"(^    (.+?)    REG_[A-Z_]+(?:    (.*))?$)");
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (line.starts_with("HKEY_")) {
      keys.push_back({{"", line}});
    } else if (!keys.empty() && std::regex_match(line, m, value_line)) {
      keys.back()[m[1]] = m[2];
    }
  }
  std::erase_if(keys, [&](const auto& values) {
    const auto found = values.find(value_name);
    return found == values.end() || found->second != value;
  });
  return keys;
}

// Every place in `screen` that shows exactly the pixels of `part`.
std::vector<Rect> places_of(const Picture& screen, const Picture& part) {
  std::vector<Rect> places;
  for (int y = 0; y + part.height <= screen.height; ++y) {
    for (int x = 0; x + part.width <= screen.width; ++x) {
      bool same = true;
      for (int py = 0; py < part.height && same; ++py) {
        for (int px = 0; px < part.width && same; ++px) same = screen.at(x + px, y + py) == part.at(px, py);
      }
      if (same) places.push_back({x, y, part.width, part.height});
    }
  }
  return places;
}

// Whether the process is there and not merely waiting to be reaped.
bool process_running(pid_t pid) {
  const std::string stat = read_all(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto state = stat.rfind(')');
  return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
}

std::optional<Picture> read_picture(const fs::path& file) {
  const QImage image = QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) return std::nullopt;
  Picture picture{image.width(), image.height(), {}};
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) picture.pixels.push_back(image.pixel(x, y) & 0xffffffU);
  }
  return picture;
}

// The Linux process of a program running under this suite's wine prefix, found
// by the Windows command line wine gives it; for a program that wine started
// on its own, such as one started through a shortcut.
std::optional<pid_t> wine_process(const std::string& windows_program, const fs::path& prefix) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (!std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (!read_all(entry.path() / "cmdline").starts_with(windows_program + '\0')) continue;
    if (read_all(entry.path() / "environ").find("WINEPREFIX=" + prefix.string() + '\0') == std::string::npos) continue;
    return static_cast<pid_t>(std::stol(name));
  }
  return std::nullopt;
}

// The installer, as a player on Windows meets it. Installed silently, it puts
// the game, image\ and sound\ into Program Files and a shortcut into the Start
// menu, and lists the game once among the installed programs. Started from
// another folder through that shortcut, the game runs in its install folder: a
// whole game played with the pointer sounds the installed right cue, and the
// donation dialog shows both installed pictures. An installer of the same
// files with a higher version replaces it; the older one is then refused; and
// removing the game takes the program and the shortcut and leaves the scores.
TEST_F(WineE2E, TheInstallerPutsTheGameInPlaceUpgradesRefusesADowngradeAndRemovesItKeepingTheScores) {
  const fs::path msi = QUORVEEN_WINDOWS_MSI;
  if (msi.empty()) GTEST_SKIP() << "no installer was given to the tests";
  const fs::path drive_c = scratch / "prefix" / "drive_c";
  const fs::path installed = drive_c / "Program Files" / "Quorveen";
  const std::string installed_text = R"(C:\Program Files\Quorveen)";
  const std::string uninstall_key = R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall)";
  const auto listed = [&] {
    return registry_keys_with(wine_tool({"wine", "reg", "query", uninstall_key, "/s"}, 60s).out, "DisplayName",
                              "Quorveen");
  };
  // Per machine, the shortcut belongs in the common Start menu; wine's
  // Windows Installer puts it into the user's.
  const std::vector<fs::path> start_menus{drive_c / "ProgramData/Microsoft/Windows/Start Menu/Programs",
                                          roaming() / "Microsoft/Windows/Start Menu/Programs"};
  const auto shortcuts = [&] {
    std::vector<fs::path> found;
    for (const auto& menu : start_menus) {
      if (fs::exists(menu / "Quorveen.lnk")) found.push_back(menu / "Quorveen.lnk");
    }
    return found;
  };
  const auto msiexec = [&](const std::string& action, const fs::path& package) {
    return wine_tool({"wine", "msiexec", action, windows_path(package), "/qn"}, 300s).status;
  };

  ASSERT_EQ(msiexec("/i", msi), 0);
  for (const char* file :
       {"quorveen.exe", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "image/z.png", "image/f.png", "sound/right_sound.wav",
        "sound/wrong_sound.wav", "sound/failed_sound.wav", "sound/success_sound.wav"}) {
    EXPECT_TRUE(fs::is_regular_file(installed / file)) << file << " is not installed";
  }
  auto entries = listed();
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0]["DisplayVersion"], "1.0.2");
  EXPECT_EQ(entries[0]["Publisher"], "The Quorveen developers");
  EXPECT_EQ(entries[0]["InstallLocation"], installed_text + "\\");
  // "Apps & features" shows the icon that Windows Installer keeps with the
  // product's registration.
  const auto products = wine_tool({"wine", "reg", "query", R"(HKLM\Software\Classes\Installer\Products)", "/s"}, 60s);
  const auto registered = registry_keys_with(products.out, "ProductName", "Quorveen");
  ASSERT_EQ(registered.size(), 1U) << products.out;
  const std::string icon = registered[0].at("ProductIcon");
  ASSERT_TRUE(icon.starts_with(R"(C:\)")) << icon;
  std::string icon_file = icon.substr(3);
  std::ranges::replace(icon_file, '\\', '/');
  EXPECT_EQ(read_all(drive_c / icon_file).substr(0, 4), std::string("\0\0\1\0", 4)) << icon << " is no icon";
  ASSERT_EQ(shortcuts().size(), 1U);

  // A whole 3 x 3 game on the installed cues, started by the shortcut from
  // the test's own folder.
  const test::TempDir sound_server_dir;
  const auto sound_server = test::PulseServer::start(sound_server_dir.path());
  ASSERT_TRUE(sound_server) << "the test's PulseAudio server did not start";
  const UserConfig stored = three_by_three_with_cues_in(installed_text + R"(\sound)");
  store(stored);
  Child through_shortcut("/usr/bin/wine", work,
                         [&] {
                           auto environment = wine_environment();
                           environment.merge(sound_environment(sound_server_dir.path()));
                           return environment;
                         }(),
                         std::nullopt, {"start", "/unix", shortcuts().front().string()});
  std::optional<pid_t> game;
  ASSERT_TRUE(wait_for([&] { return (game = wine_process(installed_text + R"(\quorveen.exe)", scratch / "prefix")); }))
      << "the shortcut started no game: " << through_shortcut.err();
  EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(*game) / "cwd"), installed);
  const auto window = x->wait_for_window(*game, caption, patience);
  ASSERT_TRUE(window) << "the game started through the shortcut shows no window";
  std::optional<test::Signal> heard;
  ASSERT_TRUE(play_heard(
      stored.theme, [&] { return picture(*window); }, [&](const Rect& cell) { click(*window, cell); }, config_file(),
      sound_server_dir.path() / "recording.wav", heard));
  // The installed right cue is a tick at G6, which the success cue's bells
  // also hold as an overtone; the first tick comes with the first press,
  // before the success cue's lowest note.
  const auto tick = test::tone_span(*heard, 0, 1567.98, 0.05);
  const auto success = test::tone_span(*heard, 0, 523.25, 0.05);
  ASSERT_TRUE(tick) << "the installed right cue was not heard";
  ASSERT_TRUE(success) << "the installed success cue was not heard";
  EXPECT_LT(tick->begin, success->begin);

  // The donation button is the right one of the two buttons at the bottom.
  std::optional<Rect> donation;
  const std::uint32_t background = hex(theme_palette(stored.theme).background);
  for (const Fill& f : testing::flat_fills(picture(*window))) {
    if (f.colour == background || f.box.width <= f.box.height) continue;
    if (!donation || f.box.y > donation->y + 5 || (f.box.y + 5 >= donation->y && f.box.x > donation->x)) {
      donation = f.box;
    }
  }
  ASSERT_TRUE(donation) << "no donation button";
  click(*window, *donation);
  const auto z = read_picture(installed / "image" / "z.png");
  const auto f = read_picture(installed / "image" / "f.png");
  ASSERT_TRUE(z && f);
  std::vector<Rect> left;
  std::vector<Rect> right;
  EXPECT_TRUE(wait_for([&] {
    const Picture now = picture(*window);
    left = places_of(now, *z);
    right = places_of(now, *f);
    return !left.empty() && !right.empty() && left.front().x < right.back().x;
  })) << "the donation dialog does not show z.png on the left and f.png on the right ("
      << left.size() << " and " << right.size() << " places)";
  x->request_close(window->id);
  EXPECT_TRUE(wait_for([&] { return !process_running(*game); })) << "the game did not end when its window was closed";
  const std::string scores = read_all(config_file());
  ASSERT_NE(scores.find("[[scores_3x3]]"), std::string::npos);

  // The same files as a later version, which replaces this one.
  const fs::path unpacked = work / "unpacked";
  ASSERT_EQ(std::system(("msiextract -C '" + unpacked.string() + "' '" + msi.string() + "' >/dev/null").c_str()), 0);
  const fs::path higher = work / "quorveen-1.0.3.msi";
  ASSERT_EQ(
      std::system(("'" QUORVEEN_MAKE_MSI "' '" + (unpacked / "Quorveen").string() + "' 1.0.3 '" + higher.string() + "'")
                      .c_str()),
      0);
  const std::string program = read_all(installed / "quorveen.exe");
  ASSERT_EQ(msiexec("/i", higher), 0);
  entries = listed();
  ASSERT_EQ(entries.size(), 1U) << "the older version was not replaced";
  EXPECT_EQ(entries[0]["DisplayVersion"], "1.0.3");
  EXPECT_EQ(read_all(installed / "quorveen.exe"), program);
  EXPECT_EQ(shortcuts().size(), 1U);

  const auto downgrade = msiexec("/i", msi);
  EXPECT_TRUE(downgrade && *downgrade != 0) << "the older version was installed over the newer one";
  entries = listed();
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0]["DisplayVersion"], "1.0.3");

  ASSERT_EQ(msiexec("/x", higher), 0);
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(fs::exists(installed)) << "the program's folder is left";
  EXPECT_TRUE(shortcuts().empty()) << "the shortcut is left";
  EXPECT_EQ(read_all(config_file()), scores) << "the scores did not survive the removal";
}

}  // namespace
}  // namespace quorveen
