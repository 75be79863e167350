/*
 * Drives start-up, the window icon, first-frame work and the display check through their public
 * functions and looks at what comes back. The start-up tests share a fixture: each gets a fresh
 * directory, may put something at the configuration path, may swap one of the three callbacks in
 * the sources, and then inspects the returned state, the notices, the permission to save and what
 * is left on disk. The clock is a fixed callback, so file names made from the time can be spelt
 * out in full. The remaining tests need no fixture and work on the embedded picture, a real widget
 * and environment variables.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QImage>
#include <QPaintEvent>
#include <QTest>
#include <QWidget>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/platform/desktop.h"
#include "app/window_setup.h"
#include "screens/view.h"
#include "settings/config_format.h"
#include "settings/config_store.h"
#include "tests/game/test_environment.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are, so results compare byte for byte. A file that cannot
// be opened gives an empty string, not an error.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // directories.
    root = fs::temp_directory_path() / ("quorveen-startup-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "quorveen");
    fs::create_directories(root / "sound");
    paths = DataPaths{.product_id = "quorveen",
                      .version = "1.0.2",
                      .image_dir = root / "image/",
                      .sound_dir = root / "sound/",
                      .config_dir = root / "quorveen",
                      .config_file = root / "quorveen" / "config.toml"};
  }
  void TearDown() override { fs::remove_all(root); }

  // The real loader and a fixed clock, with paths taken from the fixture. The paths callback holds
  // this and copies the member only when called, so the sources must not be used after the fixture
  // is gone. Tests replace single callbacks to bring about a failure. Noon on 16 December 2026 is
  // what appears as 20261216-120000 in the names of files kept aside.
  StartupSources sources() {
    return {
        .data_paths = [this]() -> std::expected<DataPaths, Error> { return paths; },
        .load = [](const fs::path& file, const fs::path& sound) { return load_sealed_config(file, sound); },
        .now =
            [] { return WallTime{std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours(12)}; },
    };
  }

  Startup start(const StartupSources& s) { return initial_state(s, world.environment()); }

  fs::path root;
  DataPaths paths;
  testing::FakeWorld world;
};

TEST_F(StartupTest, LoadsTheStoredConfigurationIntoTheState) {
  UserConfig stored = default_config(paths.sound_dir);
  stored.grid_size = GridSize::Size3x3;
  stored.theme = ThemeChoice::Light;
  // This path lies outside the fixture's sound directory and is never created here, yet it must
  // come back unchanged and without a notice.
  stored.right_sound_file = "/elsewhere/ding.wav";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before start-up reads it.
  std::ofstream(paths.config_file) << *write_config_text(stored);

  const Startup s = start(sources());
  EXPECT_TRUE(s.notices.empty());
  EXPECT_TRUE(s.saves_allowed);
  EXPECT_EQ(s.state.version, "1.0.2");
  EXPECT_EQ(s.state.theme, ThemeChoice::Light);
  EXPECT_EQ(s.state.grid_size, GridSize::Size3x3);
  EXPECT_EQ(s.state.grid.size(), 9U);
  EXPECT_EQ(s.state.right_sound, "/elsewhere/ding.wav");
  EXPECT_EQ(s.state.config, stored);
  EXPECT_EQ(window_title(s.state), "Quorveen   1.0.2   注意力训练工具");
}

TEST_F(StartupTest, WithoutAFileTheDefaultsAreUsedAndNothingIsWritten) {
  const Startup s = start(sources());
  EXPECT_TRUE(s.notices.empty());
  EXPECT_EQ(s.state.config, default_config(paths.sound_dir));
  EXPECT_EQ(s.state.theme, ThemeChoice::KanagawaDragon);
  EXPECT_FALSE(fs::exists(paths.config_file));
}

// A file that could not be read may hold every score and read well next time:
// it keeps its place, bytes and mode, and this run saves nothing over it. The
// user is told why, in the system's words.
TEST_F(StartupTest, AFileThatCouldNotBeReadStaysAsItIsAndNothingIsSaved) {
  enum class Stands { Loop, File, Fifo };
  struct Case {
    const char* what;
    Stands stands;  // a loop and a FIFO are real; the file's refused read is told by the load
    std::string reason;
  };
  // Each reason must turn up word for word in the notice. The first and third come out of the real
  // loader, the second is handed in by the replaced one.
  const Case cases[] = {
      {"links that lead round in a circle", Stands::Loop, "Too many levels of symbolic links"},
      {"a file the system would not let us read", Stands::File, "Permission denied"},
      {"a FIFO, which no read may wait on", Stands::Fifo, "它不是普通文件，而是一个命名管道"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one path, and neither a link nor a FIFO can be created where an entry
    // already stands, so each round begins with an empty directory.
    fs::remove_all(root / "quorveen");
    fs::create_directories(root / "quorveen");
    StartupSources s = sources();
    if (c.stands == Stands::Loop) {
      // The target is relative to the link's own directory, so config.toml points at itself and
      // following it never ends.
      fs::create_symlink("config.toml", paths.config_file);
    } else if (c.stands == Stands::Fifo) {
      // Nothing opens the writing end, so a load that did a plain blocking open would hang here
      // instead of failing.
      ASSERT_EQ(::mkfifo(paths.config_file.c_str(), 0600), 0);
    } else {
      std::ofstream(paths.config_file) << "theme = \"Ferra\"\n# and 300 games\n";
      // Mode 0240 is one that a freshly written file would hardly have, so the comparison of
      // permissions below notices a replacement.
      fs::permissions(paths.config_file, fs::perms::owner_write | fs::perms::group_read);
      s.load = [reason = c.reason](const fs::path&, const fs::path&) -> std::expected<SealedConfig, LoadError> {
        return std::unexpected(LoadError{LoadError::Kind::Unreadable, reason});
      };
    }
    // This looks at the entry itself. Following it would fail on the loop, and would not tell a
    // link from its target.
    const auto type_before = fs::symlink_status(paths.config_file);
    // Only the regular file is read: a FIFO would block the read, and the loop cannot be opened.
    const std::string bytes_before = c.stands == Stands::File ? read_all(paths.config_file) : "";

    const Startup started = start(s);
    EXPECT_FALSE(started.saves_allowed);
    EXPECT_EQ(started.state.config, default_config(paths.sound_dir));
    // An assertion that ends the test, because the next line indexes the first notice.
    ASSERT_EQ(started.notices.size(), 1U);
    const std::string& notice = started.notices[0];
    EXPECT_NE(notice.find(paths.config_file.string()), std::string::npos) << notice;
    EXPECT_NE(notice.find("（" + c.reason + "）"), std::string::npos) << notice;
    EXPECT_NE(notice.find("已原样留在原处"), std::string::npos) << notice;
    EXPECT_NE(notice.find("不会保存"), std::string::npos) << notice;

    EXPECT_EQ(fs::symlink_status(paths.config_file).type(), type_before.type());
    EXPECT_EQ(fs::symlink_status(paths.config_file).permissions(), type_before.permissions());
    if (c.stands == Stands::File) {
      EXPECT_EQ(read_all(paths.config_file), bytes_before);
    }
    // The listing shows anything start-up might have added, such as a copy under another name,
    // which checks on the one path would miss.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root / "quorveen")) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"config.toml"}) << "nothing is kept aside";
  }
}

// A file read whole that is no configuration cannot be mended by waiting; it
// goes aside so that saving can go on.
TEST_F(StartupTest, AMalformedFileIsKeptAsideUnderANewNameAndNeverOverwritten) {
  const std::string broken = "grid_size = \"Size9x9\"\n[[scores_3x3]]\nprecious = 1\n";
  std::ofstream(paths.config_file) << broken;
  const fs::path first = root / "quorveen" / "config.toml.broken-20261216-120000";

  const Startup s = start(sources());
  EXPECT_TRUE(s.saves_allowed) << "the old file is safe, so saving may go on";
  EXPECT_EQ(s.state.config, default_config(paths.sound_dir));
  ASSERT_EQ(s.notices.size(), 1U);
  EXPECT_NE(s.notices[0].find(first.string()), std::string::npos) << s.notices[0];
  // The file was moved, not copied, so its place is free for the next save.
  EXPECT_FALSE(fs::exists(paths.config_file));
  EXPECT_EQ(read_all(first), broken);

  // The same failure again within the same second gets a name of its own.
  std::ofstream(paths.config_file) << "second";
  // The first start has taken the plain name and this line takes -2. With the clock standing
  // still, the second start has to pass over both and settle on -3.
  std::ofstream(root / "quorveen" / "config.toml.broken-20261216-120000-2") << "already here";
  const Startup again = start(sources());
  EXPECT_EQ(read_all(first), broken);
  EXPECT_EQ(read_all(root / "quorveen" / "config.toml.broken-20261216-120000-2"), "already here");
  EXPECT_EQ(read_all(root / "quorveen" / "config.toml.broken-20261216-120000-3"), "second");
  EXPECT_TRUE(again.saves_allowed);
}

TEST_F(StartupTest, WhenTheFileCannotBeKeptOrThePathsFailNothingIsSaved) {
  struct Case {
    const char* what;
    bool paths_fail;
    const char* in_notice;
  };
  for (const Case c : {Case{"a malformed file that cannot be moved", false, "无法另存"},
                       Case{"the data paths cannot be built", true, "no home"}}) {
    StartupSources s = sources();
    // No configuration file exists in this test, so after a malformed result there is nothing to
    // move and keeping it aside fails. When the paths fail too, the single notice must speak of
    // the paths, not of this error.
    s.load = [](const fs::path&, const fs::path&) -> std::expected<SealedConfig, LoadError> {
      return std::unexpected(LoadError{LoadError::Kind::Malformed, "missing field `theme`"});
    };
    if (c.paths_fail) {
      s.data_paths = []() -> std::expected<DataPaths, Error> { return std::unexpected(Error{"no home"}); };
    }
    const Startup started = start(s);
    EXPECT_FALSE(started.saves_allowed) << c.what;
    ASSERT_EQ(started.notices.size(), 1U) << c.what;
    EXPECT_NE(started.notices[0].find(c.in_notice), std::string::npos) << started.notices[0];
    // The version is there even when the paths, which also carry one, could not be had.
    EXPECT_EQ(started.state.version, "1.0.2");
    EXPECT_EQ(started.state.grid_size, GridSize::Size5x5);
    EXPECT_EQ(started.state.grid.size(), 25U);
  }
}

// Start-up on its own thread gives what start-up on the calling thread gives,
// a long history whole before the first frame included.
TEST_F(StartupTest, StartedInTheBackgroundItReadsTheWholeFileBeforeItAnswers) {
  UserConfig stored = default_config(paths.sound_dir);
  stored.theme = ThemeChoice::Ferra;
  stored.grid_size = GridSize::Size4x4;
  // Durations run from 10 to 2009 seconds and times from hour 0 to hour 1999, so no two scores are
  // equal and a lost or reordered one breaks the comparison.
  for (int i = 0; i < 2000; ++i) {
    stored.scores_4x4.push_back(Score{.duration = {.secs = 10 + static_cast<std::uint64_t>(i), .nanos = 0},
                                      .time = WallTime{std::chrono::hours(i)}});
  }
  std::ofstream(paths.config_file) << *write_config_text(stored);

  std::future<Startup> reading = start_in_background(sources(), world.environment());
  // Waits for the other thread to finish. The sources point back into the fixture, so the result
  // has to be collected before the test ends.
  const Startup started = reading.get();
  EXPECT_EQ(started.state.config, stored);
  EXPECT_EQ(started.state.theme, ThemeChoice::Ferra);
  EXPECT_EQ(started.state.grid.size(), 16U);
  EXPECT_TRUE(started.notices.empty());
  EXPECT_TRUE(started.saves_allowed);
}

TEST(WindowIcon, EmbeddedPictureDecodesToRgbaWithTheDrawnShapes) {
  QFile file(":/quorveen/icon.png");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto icon = decode_icon(file.readAll());
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->size(), QSize(200, 200));
  EXPECT_EQ(icon->format(), QImage::Format_RGBA8888);

  struct Case {
    int x;
    int y;
    QColor expected;
  };
  const QColor green(126, 165, 106);
  // Neighbouring points pin each edge to the pixel. Along y = 100, x = 17 is clear, 18 is green at
  // alpha 64 and 19 is solid; 181 and 182 mirror this on the right. The point 20,20 is clear
  // although 19,100 is solid, because the green shape's corner is rounded. The white squares end
  // at x = 93 and x = 152.
  const Case cases[] = {
      {0, 0, QColor(0, 0, 0, 0)},
      {17, 100, QColor(0, 0, 0, 0)},
      {182, 100, QColor(0, 0, 0, 0)},
      {18, 100, QColor(126, 165, 106, 64)},
      {181, 100, QColor(126, 165, 106, 64)},
      {100, 18, QColor(126, 165, 106, 64)},
      {19, 100, green},
      {100, 100, green},
      {20, 20, QColor(0, 0, 0, 0)},
      {70, 70, QColor(Qt::white)},
      {48, 70, QColor(Qt::white)},
      {93, 70, QColor(Qt::white)},
      {94, 70, green},
      {130, 130, QColor(Qt::white)},
      {152, 130, QColor(Qt::white)},
      {153, 130, green},
  };
  for (const Case& c : cases) {
    const QColor got = icon->pixelColor(c.x, c.y);
    // The colour of a fully transparent pixel cannot be seen, so only its alpha counts.
    if (c.expected.alpha() == 0) {
      EXPECT_EQ(got.alpha(), 0) << c.x << "," << c.y;
    } else {
      EXPECT_EQ(got, c.expected) << c.x << "," << c.y << " got " << got.name(QColor::HexArgb).toStdString();
    }
  }
  // The white squares' corners are rounded and antialiased.
  const int corner_alpha_blend = icon->pixelColor(49, 49).red();
  // Red is 126 in the green and 255 in the white, so a value strictly between them means this
  // pixel mixes the two.
  EXPECT_GT(corner_alpha_blend, 126);
  EXPECT_LT(corner_alpha_blend, 255);
}

TEST(WindowIcon, RefusesWhatIsNotAPicture) {
  EXPECT_FALSE(decode_icon(QByteArray("not a png")).has_value());
  EXPECT_FALSE(decode_icon(QByteArray()).has_value());
}

TEST(WindowIcon, TheCommittedPictureIsWhatTheGeneratorDraws) {
  const fs::path out = fs::temp_directory_path() / ("quorveen-icon-" + std::to_string(::getpid()) + ".png");
  const std::string command = std::string(QUORVEEN_MAKE_ICON) + " " + out.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Both pictures are brought to one format because the comparison is of pixels, not of PNG bytes;
  // another compression of the same drawing still passes.
  const QImage drawn = QImage(QString::fromStdString(out.string())).convertToFormat(QImage::Format_RGBA8888);
  fs::remove(out);
  const QImage committed =
      QImage(QString::fromStdString(QUORVEEN_ASSETS "/icon.png")).convertToFormat(QImage::Format_RGBA8888);
  // Two pictures that both failed to load would compare equal, so an empty one has to be ruled out
  // first.
  ASSERT_FALSE(drawn.isNull());
  EXPECT_EQ(drawn, committed);
}

// Work held back for the first frame waits for it, and runs once however many
// frames follow.
TEST(FirstFrame, TheWorkRunsOnceAfterTheWindowsFirstPaint) {
  QWidget window;
  window.resize(200, 100);
  int calls = 0;
  after_first_frame(&window, [&calls] { ++calls; });
  // Gives the event loop a chance to run the work too early, since without a shown window there
  // has been no paint.
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, 0) << "ran before the window was shown";

  window.show();
  // More paints before the loop gets back to the work.
  for (int i = 0; i < 2; ++i) {
    QPaintEvent paint(window.rect());
    // Delivered at once, without going through the event queue, so both paints arrive before any
    // work that was queued by the first can run.
    QCoreApplication::sendEvent(&window, &paint);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }));
  // Paints straight away; the event pass after it would run the work a second time if this paint
  // had queued it again.
  window.repaint();
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, 1);
}

TEST(DisplayCheck, NamesTheMissingDisplayInsteadOfLettingQtAbort) {
  struct Case {
    const char* platform;
    const char* display;
    std::optional<std::string> problem_starts_with;
  };
  // A null pointer means the variable is unset, and an empty optional means no problem is
  // expected. The offscreen platform needs no display, so it passes with none set.
  const Case cases[] = {
      {nullptr, nullptr, "no display"},
      {"xcb", nullptr, "no display"},
      {nullptr, ":9876", "could not connect to display :9876"},
      {"offscreen", nullptr, std::nullopt},
  };
  const QByteArray saved_platform = qgetenv("QT_QPA_PLATFORM");
  const QByteArray saved_display = qgetenv("DISPLAY");
  const QByteArray saved_wayland = qgetenv("WAYLAND_DISPLAY");
  // Cleared for every case, so that a Wayland session on the machine running the tests cannot
  // supply the display the cases say is missing.
  qunsetenv("WAYLAND_DISPLAY");
  for (const Case& c : cases) {
    c.platform ? qputenv("QT_QPA_PLATFORM", c.platform) : qunsetenv("QT_QPA_PLATFORM");
    c.display ? qputenv("DISPLAY", c.display) : qunsetenv("DISPLAY");
    const auto problem = platform::display_problem();
    if (c.problem_starts_with) {
      ASSERT_TRUE(problem.has_value()) << *c.problem_starts_with;
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test; whatever follows the prefix is left open.
      EXPECT_EQ(problem->rfind(*c.problem_starts_with, 0), 0U) << *problem;
    } else {
      // The message is evaluated only when the check fails, which is when there is a problem to
      // dereference.
      EXPECT_FALSE(problem.has_value()) << *problem;
    }
  }
  qputenv("QT_QPA_PLATFORM", saved_platform);
  // Reading an unset variable gives an empty array, so an empty value is put back by unsetting it.
  saved_display.isEmpty() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", saved_display);
  if (!saved_wayland.isEmpty()) {
    qputenv("WAYLAND_DISPLAY", saved_wayland);
  }
}

}  // namespace
}  // namespace quorveen
