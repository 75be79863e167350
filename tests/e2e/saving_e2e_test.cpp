#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ranges>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "screens/theme.h"
#include "settings/config_format.h"
#include "settings/config_store.h"
#include "support/fixtures.h"
#include "support/pulse_server.h"
#include "support/signal_analysis.h"
#include "support/temp_dir.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/grid_reading.h"
#include "tests/e2e/x_session.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::caption;
using testing::CellLook;
using testing::Child;
using testing::GridView;
using testing::hex;
using testing::lines_with;
using testing::names_in;
using testing::Picture;
using testing::read_all;
using testing::Rect;
using testing::session_environment;
using testing::XClient;
using testing::XServer;

// Generous bounds on waits for something that must happen; they never measure speed.
constexpr auto patience = 30s;

constexpr std::uint32_t key_up = 0xff52;
constexpr std::uint32_t key_down = 0xff54;
constexpr std::uint32_t key_return = 0xff0d;

template <class Pred>
bool wait_for(Pred pred) {
  return testing::wait_until(pred, patience);
}

void own(const fs::path& path, const testing::User& user) {
  ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0) << path;
}

// The names in a folder that anybody opened, read, wrote, changed, made, moved
// or removed since the watch began, as inotify reports them.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_ALL_EVENTS), 0) << folder;
  }
  ~FolderWatch() { ::close(fd_); }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  std::set<std::string> touched() const {
    std::set<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (const char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        names.insert(event->len > 0 ? std::string(event->name) : std::string("."));
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_;
};

// The real executable on a private Xvfb, played through its window the way a
// player would: the cells' numbers are read from the screen and pressed in order.
class SavingE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<XServer>(); }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    dir = fs::temp_directory_path() / ("quorveen-saving-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "home" / ".config");
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "runtime");
    ::chmod((dir / "runtime").c_str(), 0700);
    x = std::make_unique<XClient>(server->display());
  }
  void TearDown() override {
    x.reset();
    fs::remove_all(dir);
  }

  fs::path config_dir() const { return dir / "home" / ".config" / "quorveen"; }
  fs::path config_file() const { return config_dir() / "config.toml"; }
  fs::path sound_dir() const { return dir / "work" / "sound/"; }

  std::map<std::string, std::string> environment() const {
    auto env = session_environment(dir / "home", dir / "runtime");
    env["DISPLAY"] = server->display();
    return env;
  }

  // The stored settings of a 3 x 3 game in the Light theme, whose grid the reader knows.
  UserConfig light_3x3() const {
    UserConfig config = default_config(sound_dir());
    config.theme = ThemeChoice::Light;
    config.grid_size = GridSize::Size3x3;
    return config;
  }

  void store(const UserConfig& config) const {
    fs::create_directories(config_dir());
    std::ofstream(config_file()) << *write_config_text(config);
  }

  // The program's environment with its cues going to the test's own PulseAudio server.
  std::map<std::string, std::string> environment_heard_by(const fs::path& sound_server_dir) const {
    auto env = environment();
    env["PULSE_SERVER"] = "unix:" + (sound_server_dir / "native").string();
    env["SDL_AUDIODRIVER"] = "pulseaudio";
    return env;
  }

  Picture picture(const testing::WindowInfo& window) { return {window.width, window.height, x->image(window)}; }

  void click(const testing::WindowInfo& window, const Rect& where) {
    x->click(window.id, where.centre_x(), where.centre_y());
  }

  // Opens a drop-down list and moves `steps` entries up (negative) or down from the current one.
  void choose(const testing::WindowInfo& window, testing::Rect list, int steps) {
    click(window, list);
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < std::abs(steps); ++i) x->key(window.id, steps < 0 ? key_up : key_down);
    x->key(window.id, key_return);
  }

  // The grid size and theme lists, below the grid, as the runs of drawn pixels
  // in a column that crosses both.
  std::vector<Rect> pick_lists(const Picture& shown, const GridView& grid, ThemeChoice theme) {
    std::vector<Rect> found;
    const auto cells = grid.cells(shown);
    if (!cells) return found;
    constexpr int column = 280;
    const std::uint32_t background = hex(theme_palette(theme).background);
    int run_start = -1;
    for (int y = cells->back().y + cells->back().height + 1; y < shown.height; ++y) {
      const bool drawn = shown.at(column, y) != background;
      if (drawn && run_start < 0) {
        run_start = y;
      } else if (!drawn && run_start >= 0) {
        found.push_back({column, run_start, 1, y - run_start});
        run_start = -1;
      }
    }
    return found;
  }

  // Reads a fresh 3 x 3 grid and presses 1 to 8, each seen to clear before the
  // next. Returns the cell of 9, whose press completes the game.
  std::optional<Rect> press_all_but_the_last(const testing::WindowInfo& window, const GridView& grid) {
    std::optional<std::vector<Rect>> by_number;
    EXPECT_TRUE(wait_for([&] { return (by_number = grid.cells_by_number(picture(window))).has_value(); }))
        << "no fresh 3 x 3 grid on the screen";
    if (!by_number) return std::nullopt;
    auto cell_of = [&](int number) { return (*by_number)[static_cast<std::size_t>(number - 1)]; };
    for (int number = 1; number <= 8; ++number) {
      const Rect cell = cell_of(number);
      click(window, cell);
      const bool cleared = wait_for([&] { return grid.look(picture(window), cell) == CellLook::Cleared; });
      EXPECT_TRUE(cleared) << "the cell read as " << number << " did not clear when pressed";
      if (!cleared) return std::nullopt;
    }
    return cell_of(9);
  }

  // Plays a whole 3 x 3 game in the Light theme through the window.
  void play_a_game(const testing::WindowInfo& window) {
    const GridView grid(ThemeChoice::Light, GridSize::Size3x3);
    const auto last = press_all_but_the_last(window, grid);
    ASSERT_TRUE(last);
    click(window, *last);
  }

  // Starts the program as `player` on a file it cannot use, waits for its
  // window and for the message box that says so, and closes the box.
  std::optional<testing::WindowInfo> start_and_hear_of_the_file(std::unique_ptr<Child>& game,
                                                                const testing::User& player) {
    game = std::make_unique<Child>(QUORVEEN_EXECUTABLE, dir / "work", environment(), player);
    const auto window = x->wait_for_window(game->pid(), caption, patience);
    EXPECT_TRUE(window) << game->err();
    const auto box = window ? x->wait_for_window(game->pid(), "Quorveen", patience) : std::nullopt;
    EXPECT_TRUE(box) << "no message box told the user";
    if (!box) return std::nullopt;
    x->request_close(box->id);
    std::this_thread::sleep_for(200ms);
    return window;
  }

  // Chooses the theme after the default one below `grid`, which shows at
  // once, while its save is refused and says so.
  void choose_a_theme_that_is_not_saved(const testing::WindowInfo& window, const GridView& grid, const Child& game) {
    std::vector<Rect> lists;
    ASSERT_TRUE(wait_for([&] {
      return (lists = pick_lists(picture(window), grid, ThemeChoice::KanagawaDragon)).size() >= 2;
    })) << "the drop-down lists were not found";
    choose(window, lists[1], 1);
    const std::uint32_t mocha = hex(theme_palette(ThemeChoice::CatppuccinMocha).background);
    EXPECT_TRUE(wait_for([&] { return x->pixel(window.id, 5, 5) == mocha; })) << "the theme was not applied";
    EXPECT_TRUE(wait_for([&] { return game.err().find(refusal) != std::string::npos; })) << game.err();
  }

  static constexpr std::string_view refusal = "❌ 保存失败: 保存失败: 本次运行不保存设置";

  // A start in a working folder of its own, so that its standard streams go to
  // files of its own. Its data folders are there already: they would each
  // bring a line of their own to its standard output.
  std::unique_ptr<Child> start_beside(const std::map<std::string, std::string>& env) const {
    fs::create_directories(dir / "beside" / "image");
    fs::create_directories(dir / "beside" / "sound");
    return std::make_unique<Child>(QUORVEEN_EXECUTABLE, dir / "beside", env);
  }

  // A second start on the configuration of a running copy leaves at once with
  // status 0 and its one line, having opened no window and touched nothing in
  // the configuration folder but the lock.
  void start_again_and_hand_over() {
    const std::string stored = read_all(config_file());
    const FolderWatch watch(config_dir());
    const auto again = start_beside(environment());
    int windows = 0;
    const bool left = testing::wait_until(
        [&] {
          windows = std::max(windows, x->windows_made_by(again->pid()));
          return !again->running();
        },
        10s);
    ASSERT_TRUE(left) << "a second start kept running";
    EXPECT_EQ(again->wait(0ms), 0) << again->err();
    EXPECT_EQ(windows, 0) << "a second start made a window";
    EXPECT_EQ(again->out(), "quorveen is already running; its window was brought to the front.\n") << again->err();
    EXPECT_EQ(watch.touched(), std::set<std::string>{"config.toml.lock"});
    EXPECT_EQ(read_all(config_file()), stored);
  }

  static std::unique_ptr<XServer> server;
  fs::path dir;
  std::unique_ptr<XClient> x;
};

std::unique_ptr<XServer> SavingE2E::server;

// The score of a game completed just before the window closes reaches the file:
// closing waits for the save that completion started. The success cue is still
// playing then, which is what makes the program leave without waiting for its
// threads, so a real sound server takes it.
TEST_F(SavingE2E, AScoreCompletedRightBeforeClosingIsInTheFile) {
  const test::TempDir sound_server_dir;
  const auto sound_server = test::PulseServer::start(sound_server_dir.path());
  ASSERT_TRUE(sound_server) << "the test's PulseAudio server did not start";
  fs::create_directories(sound_dir());
  ASSERT_TRUE(test::write_ffmpeg_tone({.amplitude = 0.05, .seconds = 10.0}, {"-c:a", "pcm_s16le"},
                                      sound_dir() / "success_sound.wav"));

  // Earlier scores make the file, and so the save, big enough that a close
  // that did not wait would leave before it.
  UserConfig stored = light_3x3();
  for (std::uint64_t i = 0; i < 20000; ++i) {
    stored.scores_3x3.push_back(
        Score{.duration = {.secs = 20 + i, .nanos = 5}, .time = WallTime{std::chrono::hours(i)}});
  }
  store(stored);

  const auto env = environment_heard_by(sound_server_dir.path());
  Child game(QUORVEEN_EXECUTABLE, dir / "work", env);
  const auto window = x->wait_for_window(game.pid(), caption, patience);
  ASSERT_TRUE(window) << game.err();

  const GridView grid(ThemeChoice::Light, GridSize::Size3x3);
  const auto last = press_all_but_the_last(*window, grid);
  ASSERT_TRUE(last);
  x->click_and_close(window->id, last->centre_x(), last->centre_y());

  EXPECT_EQ(game.wait(patience), 0) << game.err();
  const auto saved = load_config(config_file(), sound_dir());
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(saved->scores_3x3.size(), stored.scores_3x3.size() + 1) << "the completed game's score is missing";
}

// A long history is read after the first frame, which shows the stored theme
// at once. A game completed right away and the window closed right after, both
// likely before the history is in memory, still reach the file with every
// stored score.
TEST_F(SavingE2E, ALongHistoryShowsItsThemeAtOnceAndAGamePlayedRightAwayKeepsEveryScore) {
  UserConfig stored = light_3x3();
  for (std::uint64_t i = 0; i < 100000; ++i) {
    stored.scores_3x3.push_back(
        Score{.duration = {.secs = 20 + i, .nanos = 5}, .time = WallTime{std::chrono::hours(i)}});
  }
  store(stored);

  Child game(QUORVEEN_EXECUTABLE, dir / "work", environment());
  const auto window = x->wait_for_window(game.pid(), caption, patience);
  ASSERT_TRUE(window) << game.err();
  std::optional<std::uint32_t> first;
  ASSERT_TRUE(wait_for([&] { return (first = x->pixel(window->id, 5, 5)) && *first != 0; }));
  EXPECT_EQ(*first, hex(theme_palette(ThemeChoice::Light).background)) << "the first frame is in the stored theme";

  // The whole game pressed at once, without waiting for the presses to show.
  const GridView grid(ThemeChoice::Light, GridSize::Size3x3);
  std::optional<std::vector<Rect>> by_number;
  ASSERT_TRUE(wait_for([&] { return (by_number = grid.cells_by_number(picture(*window))).has_value(); }))
      << "no fresh 3 x 3 grid on the screen";
  for (int number = 1; number <= 9; ++number) {
    const Rect cell = (*by_number)[static_cast<std::size_t>(number - 1)];
    if (number < 9) {
      click(*window, cell);
    } else {
      x->click_and_close(window->id, cell.centre_x(), cell.centre_y());
    }
  }

  EXPECT_EQ(game.wait(patience), 0) << game.err();
  const auto saved = load_config(config_file(), sound_dir());
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  ASSERT_EQ(saved->scores_3x3.size(), stored.scores_3x3.size() + 1) << "stored scores or the game's were lost";
  EXPECT_LT(saved->scores_3x3.front().duration.secs, 20U) << "the new, fastest score ranks first";
  EXPECT_TRUE(std::ranges::equal(saved->scores_3x3 | std::views::drop(1), stored.scores_3x3))
      << "a stored score was lost or changed";
}

// A long file whose settings read well but whose history does not: the file
// is kept aside as any unreadable file is, the user is told where the fault
// lies in the whole file, and the game goes on with the defaults.
TEST_F(SavingE2E, ALongFileWhoseHistoryCannotBeReadIsKeptAside) {
  UserConfig stored = light_3x3();
  for (std::uint64_t i = 0; i < 5000; ++i) {
    stored.scores_3x3.push_back(
        Score{.duration = {.secs = 20 + i, .nanos = 5}, .time = WallTime{std::chrono::hours(i)}});
  }
  std::string text = *write_config_text(stored);
  const auto broken_at = text.rfind("nanos = 5");
  text.replace(broken_at, 9, "nanos = five");
  const auto broken_line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(broken_at), '\n');
  fs::create_directories(config_dir());
  std::ofstream(config_file()) << text;

  Child game(QUORVEEN_EXECUTABLE, dir / "work", environment());
  const auto window = x->wait_for_window(game.pid(), caption, patience);
  ASSERT_TRUE(window) << game.err();
  const auto box = x->wait_for_window(game.pid(), "Quorveen", patience);
  ASSERT_TRUE(box) << "no message box told the user";
  const std::uint32_t dragon = hex(theme_palette(ThemeChoice::KanagawaDragon).background);
  EXPECT_TRUE(wait_for([&] { return x->pixel(window->id, 5, 5) == dragon; })) << "the defaults did not take over";
  x->request_close(box->id);
  x->request_close(window->id);
  EXPECT_EQ(game.wait(patience), 0) << game.err();

  auto names = names_in(config_dir());
  EXPECT_EQ(names.erase("config.toml.lock"), 1U);
  ASSERT_EQ(names.size(), 1U);
  EXPECT_TRUE(names.begin()->starts_with("config.toml.broken-")) << *names.begin();
  EXPECT_EQ(read_all(config_dir() / *names.begin()), text);
  const auto notices = lines_with(game.err(), "已原样保留为");
  ASSERT_EQ(notices.size(), 1U) << game.err();
  EXPECT_NE(notices[0].find("at line " + std::to_string(broken_line) + " "), std::string::npos)
      << "the position counts lines of the whole file: " << notices[0];
}

// Two copies on one configuration would each save their own snapshot, and
// the last to save would write over the other's scores. A second start hands
// over to the copy that runs, whose window comes to the front from under
// another window and back from being minimised; that copy's scores still
// reach the file.
TEST_F(SavingE2E, ASecondStartBringsTheRunningCopyForwardAndLeavesItsFileAlone) {
  UserConfig stored = light_3x3();
  stored.scores_3x3.push_back(Score{.duration = {.secs = 20, .nanos = 5}, .time = WallTime{std::chrono::hours(1)}});
  store(stored);
  Child first(QUORVEEN_EXECUTABLE, dir / "work", environment());
  const auto window = x->wait_for_window(first.pid(), caption, patience);
  ASSERT_TRUE(window) << first.err();
  const std::uint32_t light = hex(theme_palette(ThemeChoice::Light).background);
  ASSERT_TRUE(wait_for([&] { return x->pixel(window->id, 5, 5) == light; })) << "no first frame";
  EXPECT_EQ(fs::status(config_dir() / "config.toml.lock").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  const xcb_window_t cover = x->cover(0, 0, 1280, 1024);
  ASSERT_TRUE(wait_for([&] { return x->topmost() == cover && x->focus() == cover; }));
  start_again_and_hand_over();
  EXPECT_TRUE(wait_for([&] { return x->topmost() == window->id && x->focus() == window->id; }))
      << "the running copy's window was not raised and activated";

  x->minimise(window->id);
  ASSERT_TRUE(wait_for([&] { return !x->viewable(window->id); }));
  // Time for the copy to read the marks and take its window for minimised.
  std::this_thread::sleep_for(500ms);
  start_again_and_hand_over();
  ASSERT_TRUE(wait_for([&] { return x->viewable(window->id) && x->focus() == window->id; }))
      << "the running copy's window was not restored";

  const GridView grid(ThemeChoice::Light, GridSize::Size3x3);
  const auto last = press_all_but_the_last(*window, grid);
  ASSERT_TRUE(last);
  click(*window, *last);
  EXPECT_TRUE(wait_for([&] {
    const auto saved = load_config(config_file(), sound_dir());
    return saved && saved->scores_3x3.size() == 2;
  })) << "the running copy's score did not reach the file";
  x->request_close(window->id);
  EXPECT_EQ(first.wait(patience), 0) << first.err();
}

// A directory where the lock file belongs cannot be locked, yet a second
// start still finds the first and hands over to it: one window, and its game
// in the file.
TEST_F(SavingE2E, ADirectoryAtTheLockFilesPlaceStillLetsOneCopyRun) {
  store(light_3x3());
  fs::create_directory(config_dir() / "config.toml.lock");
  Child first(QUORVEEN_EXECUTABLE, dir / "work", environment());
  const auto window = x->wait_for_window(first.pid(), caption, patience);
  ASSERT_TRUE(window) << first.err();
  const std::uint32_t light = hex(theme_palette(ThemeChoice::Light).background);
  ASSERT_TRUE(wait_for([&] { return x->pixel(window->id, 5, 5) == light; })) << "no first frame";

  const auto again = start_beside(environment());
  int windows = 0;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        windows = std::max(windows, x->windows_made_by(again->pid()));
        return !again->running();
      },
      10s))
      << "a second start kept running";
  EXPECT_EQ(again->wait(0ms), 0) << again->err();
  EXPECT_EQ(windows, 0) << "a second start made a window";
  EXPECT_EQ(again->out(), "quorveen is already running; its window was brought to the front.\n") << again->err();

  const GridView grid(ThemeChoice::Light, GridSize::Size3x3);
  const auto last = press_all_but_the_last(*window, grid);
  ASSERT_TRUE(last);
  click(*window, *last);
  EXPECT_TRUE(wait_for([&] {
    const auto saved = load_config(config_file(), sound_dir());
    return saved && saved->scores_3x3.size() == 1;
  })) << "the game did not reach the file";
  x->request_close(window->id);
  EXPECT_EQ(first.wait(patience), 0) << first.err();
  EXPECT_EQ(lines_with(first.err(), "❌").size(), 0U) << "the copy was sure it was alone: " << first.err();
  EXPECT_TRUE(fs::is_empty(config_dir() / "config.toml.lock"));
}

// With no lock to be had anywhere, a copy cannot know that it is alone: it
// says so, plays, and saves nothing, so that two such copies never both save.
TEST_F(SavingE2E, ACopyThatCannotLockAnythingSavesNothingAndSaysSo) {
  store(light_3x3());
  const std::string bytes = read_all(config_file());
  fs::create_directory(config_dir() / "config.toml.lock");
  std::ofstream(dir / "plain") << "x";
  auto env = environment();
  env["XDG_RUNTIME_DIR"] = (dir / "no-runtime").string();
  env["XDG_CACHE_HOME"] = (dir / "plain" / "cache").string();

  std::unique_ptr<Child> game = std::make_unique<Child>(QUORVEEN_EXECUTABLE, dir / "work", env);
  const auto window = x->wait_for_window(game->pid(), caption, patience);
  ASSERT_TRUE(window) << game->err();
  const auto box = x->wait_for_window(game->pid(), "Quorveen", patience);
  ASSERT_TRUE(box) << "no message box told the user";
  x->request_close(box->id);
  const auto told = lines_with(game->err(), "无法确认只有一个 Quorveen");
  ASSERT_EQ(told.size(), 1U) << game->err();
  EXPECT_NE(told[0].find((config_dir() / "config.toml.lock").string() + "：Is a directory"), std::string::npos)
      << told[0];

  const GridView grid(ThemeChoice::Light, GridSize::Size3x3);
  const auto last = press_all_but_the_last(*window, grid);
  ASSERT_TRUE(last);
  click(*window, *last);
  EXPECT_TRUE(wait_for([&] { return grid.look(picture(*window), *last) == CellLook::Cleared; }))
      << "the game did not complete";
  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0) << game->err();
  EXPECT_EQ(read_all(config_file()), bytes) << "a copy unsure of being alone saved";
}

// A running copy that does not answer (stopped) is not reported as brought
// forward: the second start says so in a message box and ends with a failure,
// and the first, let go on, plays on.
TEST_F(SavingE2E, ASecondStartToldOfACopyThatDoesNotAnswerSaysSoAndFails) {
  store(light_3x3());
  Child first(QUORVEEN_EXECUTABLE, dir / "work", environment());
  const auto window = x->wait_for_window(first.pid(), caption, patience);
  ASSERT_TRUE(window) << first.err();
  const std::uint32_t light = hex(theme_palette(ThemeChoice::Light).background);
  ASSERT_TRUE(wait_for([&] { return x->pixel(window->id, 5, 5) == light; })) << "no first frame";
  ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{first.pid()};

  const auto again = start_beside(environment());
  const auto box = x->wait_for_window(again->pid(), "Quorveen", patience);
  ASSERT_TRUE(box) << "no message box told the user: " << again->out() << again->err();
  EXPECT_EQ(x->windows_made_by(again->pid()), 1) << "only the box, no game window";
  EXPECT_TRUE(again->running()) << "the box is left for the user to read";
  x->request_close(box->id);
  EXPECT_EQ(again->wait(patience), 1) << again->err();
  EXPECT_EQ(again->out(), "");
  const auto told = lines_with(again->err(), "没有响应");
  ASSERT_EQ(told.size(), 1U) << again->err();
  EXPECT_NE(told[0].find(config_file().string()), std::string::npos) << told[0];

  ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
  const GridView grid(ThemeChoice::Light, GridSize::Size3x3);
  const auto last = press_all_but_the_last(*window, grid);
  ASSERT_TRUE(last);
  click(*window, *last);
  EXPECT_TRUE(wait_for([&] {
    const auto saved = load_config(config_file(), sound_dir());
    return saved && saved->scores_3x3.size() == 1;
  })) << "the first copy's game did not reach the file";
  x->request_close(window->id);
  EXPECT_EQ(first.wait(patience), 0) << first.err();
}

// A copy that holds the lock but ends without ever answering (it could not
// open its window, say) leaves the second start as the only copy: it opens
// its window instead of announcing a hand-over to nobody.
TEST_F(SavingE2E, WhenTheCopyCalledEndsWithoutAnsweringTheSecondStartRunsAlone) {
  store(light_3x3());
  const std::string lock = (config_dir() / "config.toml.lock").string();
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Only calls that are safe after fork: take the lock, take no call, go away.
    ::signal(SIGUSR1, SIG_IGN);
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &range) != 0) ::_exit(2);
    ::usleep(1'500'000);
    ::_exit(0);
  }
  // The holder has the lock before the start looks.
  std::this_thread::sleep_for(300ms);
  const auto next = start_beside(environment());
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the stand-in copy could not take the lock";
  const auto window = x->wait_for_window(next->pid(), caption, patience);
  ASSERT_TRUE(window) << next->out() << next->err();
  EXPECT_EQ(next->out(), "");
  x->request_close(window->id);
  EXPECT_EQ(next->wait(patience), 0) << next->err();
}

// A killed copy leaves its lock file behind, held by nobody: the next start
// is the one copy.
TEST_F(SavingE2E, AStartAfterACopyWasKilledOpensItsWindow) {
  Child killed(QUORVEEN_EXECUTABLE, dir / "work", environment());
  ASSERT_TRUE(x->wait_for_window(killed.pid(), caption, patience)) << killed.err();
  ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
  ASSERT_TRUE(wait_for([&] { return !killed.running(); }));
  ASSERT_TRUE(fs::exists(config_dir() / "config.toml.lock"));

  const auto next = start_beside(environment());
  const auto window = x->wait_for_window(next->pid(), caption, patience);
  ASSERT_TRUE(window) << next->out() << next->err();
  EXPECT_EQ(next->out(), "");
  x->request_close(window->id);
  EXPECT_EQ(next->wait(patience), 0) << next->err();
}

// Copies on different configuration files know nothing of each other.
TEST_F(SavingE2E, ACopyWithAnotherConfigurationStartsBesideTheFirst) {
  Child first(QUORVEEN_EXECUTABLE, dir / "work", environment());
  const auto first_window = x->wait_for_window(first.pid(), caption, patience);
  ASSERT_TRUE(first_window) << first.err();

  auto env = environment();
  env["XDG_CONFIG_HOME"] = (dir / "other-config").string();
  fs::create_directories(dir / "other-config");
  const auto other = start_beside(env);
  const auto other_window = x->wait_for_window(other->pid(), caption, patience);
  ASSERT_TRUE(other_window) << other->out() << other->err();
  EXPECT_EQ(other->out(), "the config root dir is build complete!\n");
  EXPECT_TRUE(x->viewable(first_window->id));

  x->request_close(other_window->id);
  x->request_close(first_window->id);
  EXPECT_EQ(other->wait(patience), 0) << other->err();
  EXPECT_EQ(first.wait(patience), 0) << first.err();
}

struct UnloadableModule {
  const char* name;
  const char* module_content;  // nullptr: no module at all
};

void PrintTo(const UnloadableModule& c, std::ostream* out) { *out << c.name; }

class SoundModuleE2E : public SavingE2E, public ::testing::WithParamInterface<UnloadableModule> {};

// The program copied away from the module it was built with (as a broken
// installation has it): the window comes up, every cue is silent, one line
// says why, a whole game is played and its score saved, and it ends with status 0.
TEST_P(SoundModuleE2E, WithoutALoadableSoundModuleTheGameGoesOnSilently) {
  if (!QUORVEEN_SOUND_MODULE) GTEST_SKIP() << "the sound layer is linked into the program: no module to break";
  const test::TempDir sound_server_dir;
  const auto sound_server = test::PulseServer::start(sound_server_dir.path());
  ASSERT_TRUE(sound_server) << "the test's PulseAudio server did not start";
  fs::create_directories(sound_dir());
  for (const char* cue : {"right_sound.wav", "wrong_sound.wav", "failed_sound.wav", "success_sound.wav"}) {
    ASSERT_TRUE(test::write_ffmpeg_tone({.amplitude = 0.3, .seconds = 0.2}, {"-c:a", "pcm_s16le"}, sound_dir() / cue));
  }
  const fs::path program = dir / "bin" / "quorveen";
  fs::create_directories(program.parent_path());
  fs::copy_file(QUORVEEN_EXECUTABLE, program);
  if (GetParam().module_content != nullptr) {
    std::ofstream(program.parent_path() / "quorveen-sound.so") << GetParam().module_content;
  }
  UserConfig stored = light_3x3();
  store(stored);

  const auto env = environment_heard_by(sound_server_dir.path());
  test::Recorder recorder(sound_server_dir.path() / "heard.wav");
  ASSERT_TRUE(recorder.wait_until_recording());
  Child game(program, dir / "work", env);
  const auto window = x->wait_for_window(game.pid(), caption, patience);
  ASSERT_TRUE(window) << game.err();

  const GridView grid(ThemeChoice::Light, GridSize::Size3x3);
  const auto last = press_all_but_the_last(*window, grid);
  ASSERT_TRUE(last);
  click(*window, *last);
  EXPECT_TRUE(wait_for([&] { return grid.look(picture(*window), *last) == CellLook::Cleared; }))
      << "the game did not complete";
  ASSERT_TRUE(wait_for([&] {
    return load_config(config_file(), sound_dir()).value_or(UserConfig{}).scores_3x3.size() == 1;
  })) << "the completed game's score was not saved";
  x->request_close(window->id);
  EXPECT_EQ(game.wait(patience), 0) << game.err();
  const auto heard = recorder.stop();

  const std::string err = game.err();
  const auto said = lines_with(err, "");
  ASSERT_EQ(said.size(), 1U) << err;
  EXPECT_EQ(said[0].rfind("load sound module", 0), 0U) << said[0];
  EXPECT_NE(said[0].find("quorveen-sound.so"), std::string::npos) << "the line names the module: " << said[0];
  ASSERT_TRUE(heard.has_value()) << "no readable recording";
  EXPECT_FALSE(test::audible_span(*heard).has_value()) << "a cue sounded without its module";
}

INSTANTIATE_TEST_SUITE_P(Modules, SoundModuleE2E,
                         ::testing::Values(UnloadableModule{"Missing", nullptr},
                                           UnloadableModule{"NotALibrary", "not a shared object\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first press, made the moment the window shows, meets a sound layer that
// is still loading or only just loaded: its cue waits for it and is heard.
TEST_F(SavingE2E, ThePressMadeAsTheWindowShowsIsHeard) {
  const test::TempDir sound_server_dir;
  const auto sound_server = test::PulseServer::start(sound_server_dir.path());
  ASSERT_TRUE(sound_server) << "the test's PulseAudio server did not start";
  fs::create_directories(sound_dir());
  for (const char* cue : {"right_sound.wav", "wrong_sound.wav"}) {
    ASSERT_TRUE(test::write_ffmpeg_tone({.frequency = 1000, .amplitude = 0.3, .seconds = 0.3}, {"-c:a", "pcm_s16le"},
                                        sound_dir() / cue));
  }
  UserConfig stored = light_3x3();
  store(stored);

  const auto env = environment_heard_by(sound_server_dir.path());
  test::Recorder recorder(sound_server_dir.path() / "heard.wav");
  ASSERT_TRUE(recorder.wait_until_recording());
  Child game(QUORVEEN_EXECUTABLE, dir / "work", env);
  const auto window = x->wait_for_window(game.pid(), caption, patience);
  ASSERT_TRUE(window) << game.err();
  // Any cell: a right press and a wrong one both sound a cue.
  const GridView grid(ThemeChoice::Light, GridSize::Size3x3);
  std::optional<std::vector<Rect>> cells;
  ASSERT_TRUE(wait_for([&] { return (cells = grid.cells(picture(*window))).has_value(); }));
  click(*window, cells->front());
  std::this_thread::sleep_for(1500ms);
  x->request_close(window->id);
  EXPECT_EQ(game.wait(patience), 0) << game.err();
  const auto heard = recorder.stop();

  EXPECT_EQ(game.err(), "");
  ASSERT_TRUE(heard.has_value()) << "no readable recording";
  const auto span = test::audible_span(*heard);
  ASSERT_TRUE(span.has_value()) << "the first cue was lost";
  EXPECT_NEAR(span->seconds(heard->sample_rate), 0.3, 0.05) << "the whole cue, once";
}

// When start-up could neither read the file as a configuration nor keep it
// aside, this run must not save: the file stays exactly as the user left it, whatever is chosen or
// completed in the window, and each refused choice of theme says so.
//
// The situation, as a player can meet it: the configuration folder belongs to
// another user (made by an administrator), and the file in it is a link into
// the player's own folders, broken by hand. Root ignores permission bits, so
// the program runs as "nobody".
TEST_F(SavingE2E, WhenTheMalformedFileCannotBeKeptAsideNothingIsSaved) {
  const testing::User player = testing::nobody();
  const fs::path own_copy = dir / "home" / "dotfiles" / "quorveen.toml";
  const std::string broken = "theme = \"Ferra\"\nscores_3x3 = oops, these are my 300 best games\n";
  fs::create_directories(own_copy.parent_path());
  std::ofstream(own_copy) << broken;
  fs::create_directories(config_dir());
  fs::create_symlink(own_copy, config_file());
  for (const fs::path& path :
       {dir / "home", dir / "home" / ".config", own_copy.parent_path(), own_copy, dir / "work", dir / "runtime"}) {
    own(path, player);
  }
  ASSERT_EQ(::chmod(config_dir().c_str(), 0755), 0);

  std::unique_ptr<Child> game;
  const auto window = start_and_hear_of_the_file(game, player);
  ASSERT_TRUE(window);

  // The defaults: the 5 x 5 grid in the default theme. First 3 x 3, which is a
  // grid size save.
  const GridView five(ThemeChoice::KanagawaDragon, GridSize::Size5x5);
  std::vector<Rect> lists;
  ASSERT_TRUE(wait_for([&] {
    return (lists = pick_lists(picture(*window), five, ThemeChoice::KanagawaDragon)).size() >= 2;
  })) << "the drop-down lists were not found";
  choose(*window, lists[0], -2);
  const GridView three(ThemeChoice::KanagawaDragon, GridSize::Size3x3);
  ASSERT_TRUE(wait_for([&] { return three.cells(picture(*window)).has_value(); })) << "the grid did not turn 3 x 3";

  // A completed game, which saves the whole configuration.
  const auto last = press_all_but_the_last(*window, three);
  ASSERT_TRUE(last);
  click(*window, *last);
  ASSERT_TRUE(wait_for([&] { return three.look(picture(*window), *last) == CellLook::Cleared; }))
      << "the game did not complete";

  // A theme, which saves it too and reports when it cannot.
  choose_a_theme_that_is_not_saved(*window, three, *game);

  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0) << game->err();

  EXPECT_EQ(read_all(own_copy), broken) << "the user's file was written";
  EXPECT_TRUE(fs::is_symlink(config_file()));
  EXPECT_EQ(fs::read_symlink(config_file()), own_copy);
  // Nor could the player make a lock file there: the game was played without one.
  EXPECT_EQ(names_in(config_dir()), std::set<std::string>{"config.toml"});
  EXPECT_EQ(names_in(own_copy.parent_path()), std::set<std::string>{"quorveen.toml"});

  const std::string err = game->err();
  const auto notices = lines_with(err, "无法另存");
  ASSERT_EQ(notices.size(), 1U) << err;
  EXPECT_NE(notices[0].find(config_file().string()), std::string::npos) << notices[0];
  EXPECT_EQ(lines_with(err, "保存失败"), std::vector<std::string>{std::string(refusal)}) << err;
}

// The save of a completed game fails while the window is open (here the
// folder refuses new files; on Windows, another program holding the file does
// the same). Once the folder takes files again, closing the window writes the
// score that would otherwise have been lost.
TEST_F(SavingE2E, AScoreWhoseSaveFailedIsWrittenWhenTheWindowCloses) {
  const testing::User player = testing::nobody();
  UserConfig stored = light_3x3();
  stored.scores_3x3.push_back(Score{.duration = {.secs = 42, .nanos = 0}, .time = WallTime{std::chrono::hours(1)}});
  store(stored);
  for (const fs::path& path :
       {dir / "home", dir / "home" / ".config", config_dir(), config_file(), dir / "work", dir / "runtime"}) {
    own(path, player);
  }
  ASSERT_EQ(::chmod(config_dir().c_str(), 0500), 0);

  Child game(QUORVEEN_EXECUTABLE, dir / "work", environment(), player);
  const auto window = x->wait_for_window(game.pid(), caption, patience);
  ASSERT_TRUE(window) << game.err();
  const GridView grid(ThemeChoice::Light, GridSize::Size3x3);
  const auto last = press_all_but_the_last(*window, grid);
  ASSERT_TRUE(last);
  click(*window, *last);
  EXPECT_TRUE(wait_for([&] { return game.err().find("❌ 保存失败: 配置保存失败：") != std::string::npos; }))
      << "the failed save was not reported: " << game.err();
  const auto before_close = load_config(config_file(), sound_dir());
  ASSERT_TRUE(before_close.has_value()) << before_close.error().message;
  ASSERT_EQ(before_close->scores_3x3.size(), 1U) << "the save was meant to fail";

  ASSERT_EQ(::chmod(config_dir().c_str(), 0700), 0);
  x->request_close(window->id);
  EXPECT_EQ(game.wait(patience), 0) << game.err();
  const auto saved = load_config(config_file(), sound_dir());
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(saved->scores_3x3.size(), 2U) << "the score whose save failed was lost at closing";
  EXPECT_EQ(lines_with(game.err(), "保存失败").size(), 1U)
      << "the last try went through and says nothing: " << game.err();
}

// A file the player may not read (mode 000, as a restore or another user's
// tool can leave it) is not a broken file: it may hold every score. It keeps
// its place, bytes and mode, nothing is kept aside, a message box says why in
// the system's words, and nothing is written, not even when a theme is chosen.
TEST_F(SavingE2E, AFileThatCannotBeReadStaysAsItIsAndNothingIsWritten) {
  const testing::User player = testing::nobody();
  UserConfig stored = light_3x3();
  stored.scores_3x3.push_back(Score{.duration = {.secs = 7, .nanos = 0}, .time = WallTime{std::chrono::hours(1)}});
  store(stored);
  const std::string bytes = read_all(config_file());
  for (const fs::path& path :
       {dir / "home", dir / "home" / ".config", config_dir(), config_file(), dir / "work", dir / "runtime"}) {
    own(path, player);
  }
  ASSERT_EQ(::chmod(config_file().c_str(), 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat(config_file().c_str(), &before), 0);

  std::unique_ptr<Child> game;
  const auto window = start_and_hear_of_the_file(game, player);
  ASSERT_TRUE(window);
  // The defaults, and a theme chosen from them.
  choose_a_theme_that_is_not_saved(*window, GridView(ThemeChoice::KanagawaDragon, GridSize::Size5x5), *game);

  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0) << game->err();

  struct stat after {};
  ASSERT_EQ(::stat(config_file().c_str(), &after), 0) << "the file left its place";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_all(config_file()), bytes);
  // Nothing beside it but the lock that keeps a second copy away.
  EXPECT_EQ(names_in(config_dir()), (std::set<std::string>{"config.toml", "config.toml.lock"}));

  const std::string err = game->err();
  const auto notices = lines_with(err, "已原样留在原处");
  ASSERT_EQ(notices.size(), 1U) << err;
  EXPECT_NE(notices[0].find(config_file().string()), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("（Permission denied）"), std::string::npos) << notices[0];
}

// What a player's hand edit and a sync tool's copy of another computer's file
// bring while the game runs is kept by the next completion: the file then
// holds the edited cue path, the other computer's score and this game's, and
// closing the window takes none of them away.
TEST_F(SavingE2E, AnOutsideEditAndAnOutsideScoreArrivingWhileItRunsAreKept) {
  const Score stored_score{.duration = {.secs = 20, .nanos = 5}, .time = WallTime{std::chrono::hours(1)}};
  const Score outside{.duration = {.secs = 30, .nanos = 7}, .time = WallTime{std::chrono::hours(2)}};
  UserConfig stored = light_3x3();
  stored.scores_3x3 = {stored_score};
  store(stored);

  Child game(QUORVEEN_EXECUTABLE, dir / "work", environment());
  const auto window = x->wait_for_window(game.pid(), caption, patience);
  ASSERT_TRUE(window) << game.err();
  const GridView grid(ThemeChoice::Light, GridSize::Size3x3);
  ASSERT_TRUE(wait_for([&] { return grid.cells_by_number(picture(*window)).has_value(); }));

  // The other computer's version, put in place as sync tools do: written
  // beside the file, then renamed over it.
  UserConfig other = stored;
  other.right_sound_file = dir / "edited" / "ding.wav";
  other.scores_3x3.push_back(outside);
  std::ofstream(config_dir() / ".syncing.tmp") << *write_config_text(other);
  fs::rename(config_dir() / ".syncing.tmp", config_file());

  const auto scores_in_file = [&] {
    const auto saved = load_config(config_file(), sound_dir());
    return saved ? saved->scores_3x3.size() : 0U;
  };
  play_a_game(*window);
  ASSERT_TRUE(wait_for([&] { return scores_in_file() == 3; })) << game.err();

  auto saved = load_config(config_file(), sound_dir());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->right_sound_file, other.right_sound_file) << "the hand edit was written over";
  EXPECT_NE(std::ranges::find(saved->scores_3x3, outside), saved->scores_3x3.end()) << "the outside score was lost";
  EXPECT_NE(std::ranges::find(saved->scores_3x3, stored_score), saved->scores_3x3.end());
  x->request_close(window->id);
  EXPECT_EQ(game.wait(patience), 0) << game.err();
  saved = load_config(config_file(), sound_dir());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->scores_3x3.size(), 3U);
  EXPECT_EQ(saved->right_sound_file, other.right_sound_file);
}

// A conflict copy found at start: its games join the history once each, the
// completed game's save writes them, and the copy is then renamed, not deleted.
TEST_F(SavingE2E, AConflictCopyAtStartIsFoldedInAndRenamed) {
  const Score shared{.duration = {.secs = 20, .nanos = 5}, .time = WallTime{std::chrono::hours(1)}};
  const Score theirs{.duration = {.secs = 25, .nanos = 9}, .time = WallTime{std::chrono::hours(3)}};
  UserConfig stored = light_3x3();
  stored.scores_3x3 = {shared};
  store(stored);
  UserConfig copy = stored;
  copy.theme = ThemeChoice::Ferra;  // a copy's other fields are not taken
  copy.scores_3x3.push_back(theirs);
  const fs::path copy_file = config_dir() / "config.sync-conflict-20260102-101112-ABCDEF7.toml";
  std::ofstream(copy_file) << *write_config_text(copy);

  Child game(QUORVEEN_EXECUTABLE, dir / "work", environment());
  const auto window = x->wait_for_window(game.pid(), caption, patience);
  ASSERT_TRUE(window) << game.err();
  play_a_game(*window);
  ASSERT_TRUE(wait_for([&] { return fs::exists(fs::path(copy_file) += ".folded"); })) << game.err();
  x->request_close(window->id);
  EXPECT_EQ(game.wait(patience), 0) << game.err();

  const auto saved = load_config(config_file(), sound_dir());
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->scores_3x3.size(), 3U);
  EXPECT_EQ(std::ranges::count(saved->scores_3x3, shared), 1);
  EXPECT_EQ(std::ranges::count(saved->scores_3x3, theirs), 1);
  EXPECT_EQ(saved->theme, ThemeChoice::Light);
  EXPECT_FALSE(fs::exists(copy_file));
  EXPECT_EQ(read_all(fs::path(copy_file) += ".folded"), *write_config_text(copy)) << "the copy is kept as it was";
}

}  // namespace
}  // namespace quorveen
