#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "settings/config_format.h"
#include "tests/e2e/x_session.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::XClient;
using testing::XServer;

const std::string caption = "Quorveen   1.0.2   注意力训练工具";
constexpr auto patience = 15s;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The real executable on a private Xvfb, with a fresh home and working directory.
class WindowE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<XServer>(); }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    dir = fs::temp_directory_path() / ("quorveen-e2e-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "home" / ".config");
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "runtime");
    chmod((dir / "runtime").c_str(), 0700);
    x = std::make_unique<XClient>(server->display());
  }
  void TearDown() override {
    x.reset();
    fs::remove_all(dir);
  }

  std::map<std::string, std::string> environment(bool with_display = true) const {
    std::map<std::string, std::string> env{
        {"HOME", (dir / "home").string()},
        {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()},
        {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
        {"PATH", "/usr/bin:/bin"},
    };
    if (with_display) {
      env["DISPLAY"] = server->display();
    }
    return env;
  }

  fs::path config_file() const { return dir / "home" / ".config" / "quorveen" / "config.toml"; }

  void store(ThemeChoice theme, GridSize size) {
    UserConfig config = default_config(dir / "work" / "sound/");
    config.theme = theme;
    config.grid_size = size;
    fs::create_directories(config_file().parent_path());
    std::ofstream(config_file()) << *write_config_text(config);
  }

  std::unique_ptr<Child> start() {
    return std::make_unique<Child>(QUORVEEN_EXECUTABLE, dir / "work", environment());
  }

  // Every colour the window's corner showed from its mapping until it settled.
  std::vector<std::uint32_t> corner_colours(xcb_window_t window) {
    std::vector<std::uint32_t> seen;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
      if (const auto p = x->pixel(window, 5, 5); p && (seen.empty() || seen.back() != *p)) {
        seen.push_back(*p);
      }
      if (seen.size() >= 2 && seen.back() != 0 && std::chrono::steady_clock::now() > end - 2500ms) {
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    return seen;
  }

  static std::unique_ptr<XServer> server;
  fs::path dir;
  std::unique_ptr<XClient> x;
};

std::unique_ptr<XServer> WindowE2E::server;

TEST_F(WindowE2E, FirstStartOpensTheCaptionedWindowAndClosesWithStatusZero) {
  auto game = start();
  const auto window = x->wait_for_window(game->pid(), caption, patience);
  ASSERT_TRUE(window) << game->err();
  EXPECT_EQ(window->width, 500);
  EXPECT_EQ(window->height, 600);
  EXPECT_EQ(x->text_property(window->id, "_GTK_THEME_VARIANT"), "dark");
  const auto icon = x->cardinal_property(window->id, "_NET_WM_ICON");
  ASSERT_GE(icon.size(), 2U);
  EXPECT_EQ(icon[0], 200U);
  EXPECT_EQ(icon[1], 200U);
  const auto colours = corner_colours(window->id);
  ASSERT_FALSE(colours.empty());
  EXPECT_EQ(colours.back(), 0x181616U) << "the default theme's background";

  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0);
  EXPECT_EQ(game->out(),
            "the config root dir is build complete!\n"
            "the image dir is build complete!\n"
            "the sound dir is build complete!\n");
  EXPECT_TRUE(fs::is_directory(dir / "work" / "image"));
  EXPECT_TRUE(fs::is_directory(dir / "work" / "sound"));
  EXPECT_FALSE(fs::exists(config_file())) << "nothing is saved at exit";
}

TEST_F(WindowE2E, TheStoredThemeColoursTheVeryFirstFrame) {
  store(ThemeChoice::Light, GridSize::Size3x3);
  const std::string stored = read_all(config_file());
  auto game = start();
  const auto window = x->wait_for_window(game->pid(), caption, patience);
  ASSERT_TRUE(window) << game->err();
  const auto colours = corner_colours(window->id);
  std::set<std::uint32_t> painted;
  for (const auto c : colours) {
    if (c != 0) {  // not painted yet
      painted.insert(c);
    }
  }
  EXPECT_EQ(painted, std::set<std::uint32_t>{0xFFFFFFU});
  EXPECT_EQ(x->text_property(window->id, "_GTK_THEME_VARIANT"), "light");

  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0);
  EXPECT_EQ(game->out(), "the image dir is build complete!\nthe sound dir is build complete!\n");
  EXPECT_EQ(read_all(config_file()), stored);
}

TEST_F(WindowE2E, AnUnreadableConfigurationIsKeptAsideAndTheUserIsTold) {
  fs::create_directories(config_file().parent_path());
  const std::string broken = "theme = \"Ferra\"\nscores_3x3 = oops\n";
  std::ofstream(config_file()) << broken;
  auto game = start();
  const auto window = x->wait_for_window(game->pid(), caption, patience);
  ASSERT_TRUE(window) << game->err();
  const auto box = x->wait_for_window(game->pid(), "Quorveen", patience);
  ASSERT_TRUE(box) << "a message box tells the user";

  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(config_file().parent_path())) {
    kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_TRUE(kept[0].filename().string().starts_with("config.toml.broken-")) << kept[0];
  EXPECT_EQ(read_all(kept[0]), broken);
  EXPECT_NE(game->err().find(kept[0].string()), std::string::npos) << game->err();

  x->request_close(box->id);
  std::this_thread::sleep_for(200ms);
  x->request_close(window->id);
  EXPECT_EQ(game->wait(patience), 0);
}

TEST_F(WindowE2E, WithoutADisplayItSaysSoAndEndsWithStatusOne) {
  Child game(QUORVEEN_EXECUTABLE, dir / "work", environment(false));
  EXPECT_EQ(game.wait(patience), 1);
  const std::string err = game.err();
  EXPECT_TRUE(err.starts_with("Error: ")) << err;
  EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
}

}  // namespace
}  // namespace quorveen
