/*
 * Runs the built executable as a child process on a private X server and judges it by its pixels,
 * window properties, output, exit status and files. A typical test stores a configuration, starts
 * the program, waits for the captioned window, lets its corner settle, and then works out from the
 * picture where to click or what to read. The X server is shared by the suite, while the folder
 * and the X client are made anew for each test. The program gets its settings from the
 * configuration file and environment, so both must be in place before it starts. Output and files
 * that matter at exit are checked after the process has been waited for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "screens/theme.h"
#include "settings/config_format.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/grid_reading.h"
#include "tests/e2e/x_session.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::caption;
using testing::Child;
using testing::GridView;
using testing::hex;
using testing::lowest_band;
using testing::Picture;
using testing::read_all;
using testing::read_text;
using testing::Rect;
using testing::session_environment;
using testing::XClient;
using testing::XServer;

// Upper bound for the slow steps, such as a window appearing or the process ending; changes inside
// a running window get the 5 s of wait_for.
constexpr auto patience = 15s;

// (500 - 203) / 2 is 148.5, cut to 148. This fits the 3 x 3 grid only: a wider grid starts further
// left.
constexpr int grid_left = 148;  // a 203 px grid centred in 500

// The program's font on this machine: the sans-serif family, then the Chinese face.
const std::vector<std::string> program_faces{"", "Noto Sans CJK SC"};

// A point in window coordinates, counted from the window's top-left pixel.
struct Spot {
  int x = 0;
  int y = 0;
};

// Gives false when the time runs out instead of failing the test, so callers wrap it in an
// expectation. A predicate may leave its last reading in captured variables for use afterwards.
template <class Pred>
bool wait_for(Pred pred) {
  return testing::wait_until(pred, 5s);
}

// The real executable on a private Xvfb, with a fresh home and working directory.
class WindowE2E : public ::testing::Test {
 protected:
  // The server exists before the first SetUp and goes after the last TearDown, so the tests use
  // the pointer unchecked.
  static void SetUpTestSuite() { server = std::make_unique<XServer>(); }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    // The process id and test name keep parallel runs apart; the removal that follows clears what
    // an earlier process with the same id may have left.
    dir = fs::temp_directory_path() / ("quorveen-e2e-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "home" / ".config");
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "runtime");
    // create_directories leaves the mode to the umask, while a user's runtime directory is
    // expected to be open to its owner alone.
    chmod((dir / "runtime").c_str(), 0700);
    x = std::make_unique<XClient>(server->display());
  }
  // The client disconnects here, after each test, so none outlives the suite's server.
  void TearDown() override {
    x.reset();
    fs::remove_all(dir);
  }

  // With false, no DISPLAY is added, which is the condition the last test needs.
  std::map<std::string, std::string> environment(bool with_display = true) const {
    auto env = session_environment(dir / "home", dir / "runtime");
    if (with_display) {
      env["DISPLAY"] = server->display();
    }
    return env;
  }

  fs::path config_file() const { return dir / "home" / ".config" / "quorveen" / "config.toml"; }

  // Call it before start(). The text comes from the program's own writer, and the temporary stream
  // is closed at the end of its statement, so the file is complete when the program reads it. It
  // also creates the configuration folder, which changes what a first start reports.
  void store(ThemeChoice theme, GridSize size) {
    UserConfig config = default_config(dir / "work" / "sound/");
    config.theme = theme;
    config.grid_size = size;
    fs::create_directories(config_file().parent_path());
    std::ofstream(config_file()) << *write_config_text(config);
  }

  // The working directory is the test's work folder, which is where the image and sound folders
  // are expected to appear.
  std::unique_ptr<Child> start() { return std::make_unique<Child>(QUORVEEN_EXECUTABLE, dir / "work", environment()); }

  // Every colour the window's corner showed from its mapping until it settled.
  std::vector<std::uint32_t> corner_colours(xcb_window_t window) {
    std::vector<std::uint32_t> seen;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
      // Only changes are recorded: black, black, grey gives two entries, and a colour that comes
      // back later is entered again. A failed read is skipped.
      if (const auto p = x->pixel(window, 5, 5); p && (seen.empty() || seen.back() != *p)) {
        seen.push_back(*p);
      }
      // Stops early once a second entry has been seen, the latest is not black and 500 ms have
      // passed (3 s less 2500 ms). A corner that shows a single colour throughout is watched for
      // the full 3 s.
      if (seen.size() >= 2 && seen.back() != 0 && std::chrono::steady_clock::now() > end - 2500ms) {
        break;
      }
      // A wrong first frame may last very briefly, so the samples are taken close together.
      std::this_thread::sleep_for(1ms);
    }
    return seen;
  }

  static std::unique_ptr<XServer> server;
  fs::path dir;
  std::unique_ptr<XClient> x;
};

std::unique_ptr<XServer> WindowE2E::server;

// The window opens captioned, at its size, with its icon, and its very first
// frame already in the theme the player chose (the default one on a first
// start); closing it ends the program with status 0 and saves nothing.
TEST_F(WindowE2E, TheWindowOpensInItsThemeFromTheFirstFrameAndClosesWithStatusZero) {
  // An empty `stored` means no configuration file at all; `out` is the whole standard output
  // expected, compared exactly.
  struct Case {
    const char* what;
    std::optional<ThemeChoice> stored;
    ThemeChoice shown;
    const char* variant;
    std::string out;
  };
  const Case cases[] = {
      {"a first start", std::nullopt, ThemeChoice::KanagawaDragon, "dark",
       "the config root dir is build complete!\n"
       "the image dir is build complete!\n"
       "the sound dir is build complete!\n"},
      {"a stored light theme", ThemeChoice::Light, ThemeChoice::Light, "light",
       "the image dir is build complete!\nthe sound dir is build complete!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases share one fixture folder, so the configuration and work folders are cleared;
    // otherwise the second run would find its folders already made and print fewer lines.
    fs::remove_all(dir / "home" / ".config" / "quorveen");
    fs::remove_all(dir / "work");
    fs::create_directories(dir / "work");
    if (c.stored) {
      store(*c.stored, GridSize::Size3x3);
    }
    // Taken before the start, so that any rewriting by the program shows up in the comparison at
    // the end.
    const std::optional<std::string> stored = c.stored ? std::optional(read_all(config_file())) : std::nullopt;

    auto game = start();
    const auto window = x->wait_for_window(game->pid(), caption, patience);
    ASSERT_TRUE(window) << game->err();
    EXPECT_EQ(window->width, 500);
    EXPECT_EQ(window->height, 600);
    EXPECT_EQ(x->text_property(window->id, "_GTK_THEME_VARIANT"), c.variant);
    // The property holds width, height and then the pixels, so two values must be there before the
    // size is read.
    const auto icon = x->cardinal_property(window->id, "_NET_WM_ICON");
    ASSERT_GE(icon.size(), 2U);
    EXPECT_EQ(icon[0], 200U);
    EXPECT_EQ(icon[1], 200U);
    // Equality with a one-element set fails both for a flash of another theme and for a window
    // that was never painted.
    std::set<std::uint32_t> painted;
    for (const auto colour : corner_colours(window->id)) {
      if (colour != 0) {  // not painted yet
        painted.insert(colour);
      }
    }
    EXPECT_EQ(painted, std::set<std::uint32_t>{hex(theme_palette(c.shown).background)});

    x->request_close(window->id);
    EXPECT_EQ(game->wait(patience), 0) << game->err();
    EXPECT_EQ(game->out(), c.out);
    EXPECT_TRUE(fs::is_directory(dir / "work" / "image"));
    EXPECT_TRUE(fs::is_directory(dir / "work" / "sound"));
    if (stored) {
      EXPECT_EQ(read_all(config_file()), *stored);
    } else {
      EXPECT_FALSE(fs::exists(config_file())) << "nothing is saved at exit";
    }
  }
}

TEST_F(WindowE2E, AnUnreadableConfigurationIsKeptAsideAndTheUserIsTold) {
  fs::create_directories(config_file().parent_path());
  // The bare word oops is not a TOML value, so the file as a whole cannot be parsed.
  const std::string broken = "theme = \"Ferra\"\nscores_3x3 = oops\n";
  std::ofstream(config_file()) << broken;
  auto game = start();
  const auto window = x->wait_for_window(game->pid(), caption, patience);
  ASSERT_TRUE(window) << game->err();
  // The box belongs to the same process as the main window and is told apart by its title.
  const auto box = x->wait_for_window(game->pid(), "Quorveen", patience);
  ASSERT_TRUE(box) << "a message box tells the user";

  std::vector<fs::path> kept;
  // The lock file is passed over. Exactly one other file may remain, so config.toml must have been
  // renamed rather than copied.
  for (const auto& entry : fs::directory_iterator(config_file().parent_path())) {
    if (entry.path().filename() != "config.toml.lock") {
      kept.push_back(entry.path());
    }
  }
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_TRUE(kept[0].filename().string().starts_with("config.toml.broken-")) << kept[0];
  EXPECT_EQ(read_all(kept[0]), broken);
  EXPECT_NE(game->err().find(kept[0].string()), std::string::npos) << game->err();

  // The box's button, the lowest thing in it, is labelled in the window's language.
  const ui::ThemePalette dark = theme_palette(ThemeChoice::KanagawaDragon);
  Picture shown;
  std::optional<Rect> button;
  // The quarter-height limit rejects a half-drawn box whose lowest band is not yet the button: in
  // a box 120 px high, the band must be under 30. The last picture and band stay in the outer
  // variables for the reading below.
  EXPECT_TRUE(wait_for([&] {
    shown = {box->width, box->height, x->image(*box)};
    button = lowest_band(shown, hex(dark.background));
    return button && button->height < box->height / 4;
  })) << "the box is drawn";
  ASSERT_TRUE(button);
  // "OK" is offered as a rival so that a button in the wrong language can win; the likeness floor
  // then rejects a poor match of either.
  const auto label = read_text(shown, *button, hex(dark.text), hex(dark.background), {"确定", "OK"}, 16, program_faces);
  EXPECT_EQ(label.text, "确定") << label.likeness;
  EXPECT_GT(label.likeness, 0.6);

  x->request_close(box->id);
  // Leaves the box time to go before the main window is asked to close.
  std::this_thread::sleep_for(200ms);
  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0) << game->err();
}

// Where the main screen's buttons are, found from the pixels: the grid is the
// only thing at its left edge, the restart button the first fill in the middle
// column, the leaderboard button the lowest fill on the left.
struct Landmarks {
  Spot grid_corner;
  Spot restart;
  Spot leaderboard;
};

// `pixels` must hold width * height values, row by row. Gives nothing when one of the three
// landmarks has no pixel of `fill`, for instance when the window shows another theme.
std::optional<Landmarks> find_landmarks(const std::vector<std::uint32_t>& pixels, int width, int height,
                                        std::uint32_t fill) {
  // In a window 500 wide, the pixel (150, 2) is entry 2 * 500 + 150 = 1150. There is no bounds
  // check.
  auto at = [&](int px, int py) { return pixels[static_cast<std::size_t>(py * width + px)]; };
  Landmarks found{};
  int grid_top = -1;
  int restart_top = -1;
  int lowest = -1;
  int lowest_left = -1;
  for (int y = 0; y < height; ++y) {
    if (grid_top < 0 && at(grid_left + 2, y) == fill) {
      grid_top = y;
    }
    if (restart_top < 0 && at(width / 2, y) == fill) {
      restart_top = y;
    }
    // Overwritten row by row, so the last row with fill in the left half wins, along with its
    // leftmost fill pixel. Fill in the right half is not considered.
    for (int px = 0; px < width / 2; ++px) {
      if (at(px, y) == fill) {
        lowest = y;
        lowest_left = px;
        break;
      }
    }
  }
  if (grid_top < 0 || restart_top < 0 || lowest < 0) {
    return std::nullopt;
  }
  // The points lie 4 px inside their shapes, clear of the edges. Tests below subtract the same 4
  // to get back to the top of the grid or of the restart button, so the two must change together.
  found.grid_corner = {grid_left + 4, grid_top + 4};
  found.restart = {width / 2, restart_top + 4};
  found.leaderboard = {lowest_left + 4, lowest - 4};
  return found;
}

int count_of(const std::vector<std::uint32_t>& pixels, std::uint32_t colour) {
  return static_cast<int>(std::ranges::count(pixels, colour));
}

// Compares channel by channel with a tolerance of 2: 0x808080 and 0x82807E are near, 0x808080 and
// 0x838080 are not.
bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 2) {
      return false;
    }
  }
  return true;
}

TEST_F(WindowE2E, PressesThroughTheRealWindowPlayTheGame) {
  store(ThemeChoice::Light, GridSize::Size3x3);
  auto game = start();
  const auto window = x->wait_for_window(game->pid(), caption, patience);
  ASSERT_TRUE(window) << game->err();
  // Called for its waiting alone; the picture read next should show a settled window.
  corner_colours(window->id);
  const ui::ThemePalette light = theme_palette(ThemeChoice::Light);
  const std::uint32_t primary = hex(light.primary);
  const auto marks = find_landmarks(x->image(*window), window->width, window->height, primary);
  ASSERT_TRUE(marks);
  // A failed read becomes black, which is not the expected colour, so it counts as a mismatch.
  auto cell = [&] { return x->pixel(window->id, marks->grid_corner.x, marks->grid_corner.y).value_or(0); };
  ASSERT_EQ(cell(), primary);

  // Whatever number the cell holds, five presses on it make four wrong ones.
  for (int press = 0; press < 5; ++press) {
    // If the cell holds 1, the first press is right and the next four are wrong. With any other
    // number the presses are wrong from the start, as 1 stays due, and the fourth already ends the
    // game.
    x->click(window->id, marks->grid_corner.x, marks->grid_corner.y);
  }
  const std::uint32_t neutral = hex(button_colors(light, ui::ButtonLook::Secondary).fill);
  // An even mix of the neutral fill and the background. The mask drops the bit that the shift
  // carries in from the neighbouring channel. Halving before adding can lose 1 per channel (0xFF
  // with 0xFF gives 0xFE), which the tolerance of near() absorbs.
  const std::uint32_t failed_look = ((neutral >> 1) & 0x7F7F7FU) + ((hex(light.background) >> 1) & 0x7F7F7FU);
  EXPECT_TRUE(wait_for([&] { return near(cell(), failed_look); })) << std::hex << cell();

  x->click(window->id, marks->restart.x, marks->restart.y);
  EXPECT_TRUE(wait_for([&] { return cell() == primary; })) << "restart deals a fresh grid";

  // Counted after the restart, when the cells have their fill again. Buttons may keep theirs on
  // the next screen, so a fall below a quarter is asked for, not zero.
  const int cells_and_buttons = count_of(x->image(*window), primary);
  x->click(window->id, marks->leaderboard.x, marks->leaderboard.y);
  EXPECT_TRUE(wait_for([&] { return count_of(x->image(*window), primary) < cells_and_buttons / 4; }))
      << "the leaderboard replaces the grid";

  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0) << game->err();
}

// A keyboard player: Tab into the grid, the arrow keys to the cell of 1, and
// Enter presses it. The focus shows as a ring in the theme's text colour.
TEST_F(WindowE2E, TheArrowKeysTakeTheFocusToTheOneAndEnterPressesIt) {
  store(ThemeChoice::Light, GridSize::Size3x3);
  auto game = start();
  const auto window = x->wait_for_window(game->pid(), caption, patience);
  ASSERT_TRUE(window) << game->err();
  corner_colours(window->id);
  const ui::ThemePalette light = theme_palette(ThemeChoice::Light);
  const GridView three(ThemeChoice::Light, GridSize::Size3x3);
  auto picture = [&] { return Picture{window->width, window->height, x->image(*window)}; };
  const Picture first = picture();
  const auto cells = three.cells(first);
  const auto by_number = three.cells_by_number(first);
  ASSERT_TRUE(cells && by_number);
  // The ring stands off from the cell: going left from its edge, one pixel of background comes
  // first, then the ring.
  const auto ringed = [&](const Picture& p, const Rect& cell) {
    return p.at(cell.x - 2, cell.centre_y()) == hex(light.text) &&
           p.at(cell.x - 1, cell.centre_y()) == hex(light.background);
  };
  // The position of 1 in screen order, found by matching corners. Without a match it equals the
  // number of cells, which the next assertion catches.
  const std::size_t one = static_cast<std::size_t>(
      std::ranges::find_if(*cells,
                           [&](const Rect& c) { return c.x == (*by_number)[0].x && c.y == (*by_number)[0].y; }) -
      cells->begin());
  ASSERT_LT(one, 9U);
  for (const Rect& cell : *cells) EXPECT_FALSE(ringed(first, cell)) << "no ring before any key";

  // The window takes the keyboard, its restart button the focus; Tab goes on
  // to the grid's first cell.
  x->give_focus(window->id);
  // The ring on the first cell is awaited before any arrow key, since the moves are counted from
  // there.
  x->key(window->id, 0xff09);
  EXPECT_TRUE(wait_for([&] { return ringed(picture(), (*cells)[0]); }));
  // For index 5, 5 / 3 = 1 press down and 5 % 3 = 2 presses right.
  for (std::size_t row = 0; row < one / 3; ++row) x->key(window->id, 0xff54);           // Down
  for (std::size_t column = 0; column < one % 3; ++column) x->key(window->id, 0xff53);  // Right
  EXPECT_TRUE(wait_for([&] { return ringed(picture(), (*cells)[one]); }));
  EXPECT_EQ(three.look(picture(), (*cells)[one]), testing::CellLook::Open) << "moving presses nothing";

  const auto marks = find_landmarks(first.pixels, window->width, window->height, hex(light.primary));
  ASSERT_TRUE(marks);
  // The status line, centred above the restart button.
  const Rect status{window->width / 2 - 150, marks->restart.y - 4 - 50, 300, 46};
  // The two candidates differ in the final digit alone, so the better match tells which number is
  // due. The strip read here ends 4 px above the restart button.
  auto asked_for = [&] {
    return read_text(picture(), status, hex(light.text), hex(light.background),
                     {" 请按顺序点击：1", " 请按顺序点击：2"}, 20, program_faces)
        .text;
  };
  EXPECT_EQ(asked_for(), " 请按顺序点击：1");
  x->key(window->id, 0xff0d);  // Return
  // The status is read just once afterwards, so the cleared cell is awaited first.
  EXPECT_TRUE(wait_for([&] { return three.look(picture(), (*cells)[one]) == testing::CellLook::Cleared; }));
  EXPECT_EQ(asked_for(), " 请按顺序点击：2");

  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0) << game->err();
}

// The two drop-down lists below the grid (and the buttons below them) cross this column.
constexpr int list_column = 280;

// The size and theme lists draw their label 10 px in from their left edge
// (its first glyph's own bearing aside), where the style alone would put it 5 px in.
TEST_F(WindowE2E, TheListsDrawTheirLabelsAtTheirInnerMargin) {
  store(ThemeChoice::CatppuccinMocha, GridSize::Size3x3);
  auto game = start();
  const auto window = x->wait_for_window(game->pid(), caption, patience);
  ASSERT_TRUE(window) << game->err();
  corner_colours(window->id);
  const ui::ThemePalette mocha = theme_palette(ThemeChoice::CatppuccinMocha);
  const Picture shown{window->width, window->height, x->image(*window)};
  const auto cells = GridView(ThemeChoice::CatppuccinMocha, GridSize::Size3x3).cells(shown);
  ASSERT_TRUE(cells);
  // The last cell lies in the bottom row, so its lower edge is the grid's.
  const int grid_bottom = cells->back().y + cells->back().height;
  const auto lists = testing::runs_down(shown, list_column, grid_bottom + 1, hex(mocha.background));
  ASSERT_EQ(lists.size(), 3U) << "the size list, the theme list and the buttons below them";
  for (std::size_t i = 0; i < 2; ++i) {
    const auto inset = testing::label_inset(shown, list_column, lists[i], 6, hex(mocha.background), hex(mocha.text));
    ASSERT_TRUE(inset) << i;
    // The 2 px above the margin leave room for the first glyph's bearing; the style's own 5 px
    // would fail the lower bound.
    EXPECT_GE(*inset, 10) << i;
    EXPECT_LE(*inset, 12) << i;
  }
  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0) << game->err();
}

TEST_F(WindowE2E, SizeAndThemeChosenInTheWindowAreThereAfterARestart) {
  const ui::ThemePalette dark = theme_palette(ThemeChoice::KanagawaDragon);
  store(ThemeChoice::Light, GridSize::Size3x3);
  {
    // The inner scope ends the first process before the second start, which must get its settings
    // from the file.
    auto game = start();
    const auto window = x->wait_for_window(game->pid(), caption, patience);
    ASSERT_TRUE(window) << game->err();
    corner_colours(window->id);
    const auto pixels = x->image(*window);
    const auto marks =
        find_landmarks(pixels, window->width, window->height, hex(theme_palette(ThemeChoice::Light).primary));
    ASSERT_TRUE(marks);
    // The top of the grid plus its 203 px height gives the first row below it.
    const int grid_bottom = marks->grid_corner.y - 4 + 203;
    const auto lists = testing::runs_down({window->width, window->height, pixels}, list_column, grid_bottom + 1,
                                          hex(theme_palette(ThemeChoice::Light).background));
    ASSERT_GE(lists.size(), 2U);

    // Open each list and take the entry below the current one: 深色主题, then 4 x 4.
    auto choose_next = [&](int list) {
      x->click(window->id, list_column, list);
      // The keys must reach the opened list, so it is given time to appear.
      std::this_thread::sleep_for(300ms);
      x->key(window->id, 0xff54);
      x->key(window->id, 0xff0d);
    };
    // The theme goes first: the rows were measured under the 3 x 3 grid, and a larger grid could
    // move the lists away from them.
    choose_next(lists[1]);
    EXPECT_TRUE(wait_for([&] { return x->pixel(window->id, 5, 5) == hex(dark.background); }))
        << "the window turned dark";
    EXPECT_TRUE(wait_for([&] { return x->text_property(window->id, "_GTK_THEME_VARIANT") == "dark"; }));
    choose_next(lists[0]);
    // The file is polled because saving follows the key press at a time the test cannot see. The
    // theme, chosen earlier, must be in the file by then too.
    EXPECT_TRUE(wait_for([&] { return read_all(config_file()).find("grid_size = \"Size4x4\"") != std::string::npos; }));
    EXPECT_NE(read_all(config_file()).find("theme = \"KanagawaDragon\""), std::string::npos) << read_all(config_file());

    x->request_close(window->id);
    EXPECT_EQ(game->wait(patience), 0) << game->err();
  }
  auto again = start();
  const auto window = x->wait_for_window(again->pid(), caption, patience);
  ASSERT_TRUE(window) << again->err();
  const auto colours = corner_colours(window->id);
  ASSERT_FALSE(colours.empty());
  // The last entry is the settled colour; this test does not judge the first frame.
  EXPECT_EQ(colours.back(), hex(dark.background));
  // A 4 x 4 grid is 272 px wide: its left edge is at 114 instead of 148.
  const auto pixels = x->image(*window);
  auto cells_in_column = [&](int column) {
    int n = 0;
    for (int y = 0; y < window->height; ++y) {
      n += pixels[static_cast<std::size_t>(y * window->width + column)] == hex(dark.primary) ? 1 : 0;
    }
    return n;
  };
  // Column 116 is 2 px inside the wider grid but left of a 3 x 3 one. The gaps between cells keep
  // the count below 272, hence the bound of 200.
  EXPECT_GT(cells_in_column(116), 200);
  // Two pixels outside the wider grid, nothing may have the cells' colour, which pins the left
  // edge between the two columns.
  EXPECT_EQ(cells_in_column(112), 0);
  x->request_close(window->id);
  EXPECT_EQ(again->wait(patience), 0) << again->err();
}

TEST_F(WindowE2E, WithoutADisplayItSaysSoAndEndsWithStatusOne) {
  // Built directly instead of through start(), which would set DISPLAY.
  Child game(QUORVEEN_EXECUTABLE, dir / "work", environment(false));
  EXPECT_EQ(game.wait(patience), 1);
  const std::string err = game.err();
  EXPECT_TRUE(err.starts_with("Error: ")) << err;
  // A single line break means the error is one line, with no further output from libraries on the
  // same stream.
  EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
}

}  // namespace
}  // namespace quorveen
