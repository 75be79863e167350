#include "app/runtime.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>

#include "game/update.h"
#include "screens/theme.h"
#include "tests/game/test_environment.h"
#include "ui/window_theme.h"

namespace quorveen {
namespace {

using namespace std::chrono_literals;

// Polls a condition while keeping the GUI thread's events flowing, which is what lets results
// posted from other threads arrive. The condition is tested before the clock, so one that already
// holds returns true at once. Returns false after the limit, three seconds by default.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 3000ms) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > limit.count()) {
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Counts the events the runtime causes on the window, to see what it redid.
struct EventCounter : QObject {
  std::map<QEvent::Type, int> seen;
  bool eventFilter(QObject* watched, QEvent* event) override {
    ++seen[event->type()];
    // The base class returns false, so the event is counted and still reaches the window.
    return QObject::eventFilter(watched, event);
  }
};

// Saves wait in a list until the test runs them on a worker thread; cues run
// on the runtime's threads and may be held back by the test.
struct FakeServices {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::function<void()>> posted_saves;
  std::vector<Task> run_saves;
  std::vector<std::filesystem::path> cues;
  std::vector<std::thread::id> cue_threads;
  int cues_playing = 0;
  int most_cues_at_once = 0;
  bool hold_cues = false;
  int cues_let_go = 0;  // held cues allowed to end, one each
  std::optional<std::chrono::milliseconds> waited_for;
  // Waiting for the saves runs them, as the save worker would meanwhile.
  bool saves_run_when_waited = false;
  std::function<TaskResult(const Task&)> save = [](const Task&) { return TaskResult{}; };
  // What the runtime's net writes for a save that threw.
  std::ostringstream net_lines;

  // Stands in for playing a sound: records the file and the thread, then blocks while cues are
  // held. With two held cues, letting one go wakes both; the first to take the lock uses up the
  // permit, and the other finds 0 and sleeps on. The three second bound ends a cue that nobody
  // releases.
  TaskResult play(const PlayCue& cue) {
    std::unique_lock lock(mutex);
    cues.push_back(cue.file);
    cue_threads.push_back(std::this_thread::get_id());
    // Raised before the wait, so overlapping cues are counted while both are inside: the second
    // one to enter makes it 2.
    most_cues_at_once = std::max(most_cues_at_once, ++cues_playing);
    changed.notify_all();
    changed.wait_for(lock, 3s, [this] { return !hold_cues || cues_let_go > 0; });
    if (hold_cues && cues_let_go > 0) {
      --cues_let_go;
    }
    --cues_playing;
    changed.notify_all();
    return {};
  }

  TaskServices services() {
    return {
        .post_save = [this](std::function<void()> job) { posted_saves.push_back(std::move(job)); },
        .wait_saves =
            [this](std::chrono::milliseconds limit) {
              waited_for = limit;
              if (saves_run_when_waited) {
                run_posted_saves();
              }
              return posted_saves.empty();
            },
        .perform =
            [this](const Task& t) {
              if (const auto* cue = std::get_if<PlayCue>(&t)) {
                return play(*cue);
              }
              {
                const std::lock_guard lock(mutex);
                run_saves.push_back(t);
              }
              return save(t);
            },
        .diagnostics = &net_lines,
    };
  }

  void run_posted_saves() {
    // One thread runs all the jobs, so they keep the order in which they were posted. An exception
    // leaving a job would end the program, so a save that throws also checks that the runtime
    // catches it.
    std::thread worker([jobs = std::move(posted_saves)] {
      for (const auto& job : jobs) {
        job();
      }
    });
    worker.join();
    // The vector was moved from above; clearing it gives it a definite empty state for the next
    // round.
    posted_saves.clear();
  }

  void let_one_cue_end() {
    const std::lock_guard lock(mutex);
    ++cues_let_go;
    changed.notify_all();
  }

  void release_cues() {
    const std::lock_guard lock(mutex);
    hold_cues = false;
    changed.notify_all();
  }
};

class RuntimeTest : public ::testing::Test {
 protected:
  // Prepares the state but starts nothing, so a test can set up the fake first. The event filter
  // is in place before the runtime exists, so the title set at start is counted too.
  RuntimeTest() {
    UserConfig config;
    config.grid_size = GridSize::Size3x3;
    config.theme = ThemeChoice::KanagawaDragon;
    config.right_sound_file = "right.wav";
    config.wrong_sound_file = "wrong.wav";
    state = make_initial_state("1.0.2", config, world.environment());
    state.right_sound = config.right_sound_file;
    state.wrong_sound = config.wrong_sound_file;
    window.installEventFilter(&events);
  }

  // Cue threads outlive a test unless it waits for them; they hold the fake.
  ~RuntimeTest() override {
    // Releases held cues first, or the wait below would run into its bound. The runtime then gets
    // its events processed until it has heard of every cue's end.
    fake.release_cues();
    std::unique_lock lock(fake.mutex);
    fake.changed.wait_for(lock, 3s, [&] { return fake.cues_playing == 0; });
    lock.unlock();
    if (runtime) {
      wait_until([&] { return runtime->playing_cues() == 0; });
    }
    // A cue thread reports its end while still inside play(); this pause lets it unlock the mutex
    // and leave before the fake is destroyed.
    std::this_thread::sleep_for(5ms);
  }

  // Builds a runtime on the fixture's window from the prepared state. Calling it again needs the
  // old runtime reset first, or the new one would be built while the old is still alive.
  Runtime& start() {
    runtime = std::make_unique<Runtime>(&window, state, view(), fake.services());
    runtime->start();
    window.show();
    return *runtime;
  }

  // Every call is one render. The screen has the next number as text and one button per cell, and
  // the title does not depend on the theme, so a theme change must leave it alone.
  Runtime::View view() {
    return [this](const AppState& s) {
      ++views;
      ui::Row row;
      for (std::uint8_t n : s.grid) {
        row.children.emplace_back(ui::Button{.label = std::to_string(n), .on_press = CellClicked{n}});
      }
      return Frame{
          .title = "Quorveen   " + s.version + "   注意力训练工具",
          .palette = theme_palette(s.theme),
          .content = ui::Column{.children = {ui::Text{.content = std::to_string(s.next_number)}, row}},
      };
    };
  }

  // Lets every queued message and every posted result through.
  void settle() {
    QApplication::processEvents();
    QApplication::processEvents();
  }

  testing::FakeWorld world;
  AppState state;
  FakeServices fake;
  QWidget window;
  EventCounter events;
  int views = 0;
  std::unique_ptr<Runtime> runtime;
};

TEST_F(RuntimeTest, UpdatesOncePerMessageInArrivalOrderAndRendersOncePerBatch) {
  Runtime& rt = start();
  EXPECT_EQ(views, 1);
  EXPECT_EQ(window.windowTitle(), "Quorveen   1.0.2   注意力训练工具");

  rt.dispatch(CloseLeaderboard{});
  rt.dispatch(ShowLeaderboard{});
  rt.dispatch(CellClicked{1});
  rt.dispatch(CellClicked{2});
  EXPECT_EQ(views, 1) << "nothing happens before the event loop runs";
  settle();
  // Four messages cost one render. Clicking 1 and 2 in order moves the next number from 1 to 3, so
  // none of them was lost.
  EXPECT_EQ(views, 2);
  EXPECT_TRUE(rt.state().show_leaderboard) << "Show came after Close";
  EXPECT_EQ(rt.state().next_number, 3);

  rt.dispatch(ShowLeaderboard{});
  rt.dispatch(CloseLeaderboard{});
  settle();
  EXPECT_FALSE(rt.state().show_leaderboard);
}

TEST_F(RuntimeTest, TitleAndPaletteAreOnlySetWhenTheyChange) {
  Runtime& rt = start();
  const int titles = events.seen[QEvent::WindowTitleChange];
  EXPECT_EQ(titles, 1);
  const auto window_colour = [](ThemeChoice theme) {
    const ui::Color c = theme_palette(theme).background;
    return QColor::fromRgbF(c.r, c.g, c.b);
  };
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), window_colour(ThemeChoice::KanagawaDragon));

  // A palette the runtime would overwrite if it applied the theme again.
  const QPalette marker(Qt::red);
  // Red stands in for the theme's colours: if it survives a message, the palette was not applied
  // again.
  QApplication::setPalette(marker);
  rt.dispatch(ShowLeaderboard{});
  settle();
  EXPECT_EQ(events.seen[QEvent::WindowTitleChange], titles);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), marker.color(QPalette::Window));

  rt.dispatch(ThemeSelected{ThemeChoice::Light});
  settle();
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), window_colour(ThemeChoice::Light));
  const ui::Color text = theme_palette(ThemeChoice::Light).text;
  EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), QColor::fromRgbF(text.r, text.g, text.b));
  EXPECT_EQ(events.seen[QEvent::WindowTitleChange], titles);

  QApplication::setPalette(marker);
  // Light is already the current theme, so choosing it again has to leave the marker in place.
  rt.dispatch(ThemeSelected{ThemeChoice::Light});
  settle();
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), marker.color(QPalette::Window));
}

TEST_F(RuntimeTest, WithoutAnXServerTheFrameHintIsSkipped) {
  start();
  EXPECT_FALSE(ui::set_frame_variant(&window, false)) << "the offscreen platform has no X connection";
  // A hint that was not sent is not remembered either, so nothing claims a frame the window does
  // not have.
  EXPECT_FALSE(window.property("quorveen_frame_dark").isValid());
}

TEST_F(RuntimeTest, CuesPlayOffTheGuiThreadOverlapAndReportBack) {
  Runtime& rt = start();
  fake.hold_cues = true;
  // The game waits for 1, so this plays the right sound; it then waits for 2, and the click on 5
  // plays the wrong sound.
  rt.dispatch(CellClicked{1});
  settle();
  rt.dispatch(CellClicked{5});
  settle();
  {
    std::unique_lock lock(fake.mutex);
    EXPECT_TRUE(fake.changed.wait_for(lock, 3s, [&] { return fake.cues_playing == 2; }))
        << "the second cue started while the first still played";
  }
  EXPECT_EQ(rt.playing_cues(), 2);
  // Each cue's end comes back on its own, while the other still plays, and
  // brings the window up to date.
  const int views_before = views;
  fake.let_one_cue_end();
  // Both halves matter: one cue is still playing, and the one that ended caused exactly one
  // render.
  EXPECT_TRUE(wait_until([&] { return rt.playing_cues() == 1 && views == views_before + 1; }))
      << views - views_before << " renders, " << rt.playing_cues() << " cues playing";
  fake.let_one_cue_end();
  EXPECT_TRUE(wait_until([&] { return rt.playing_cues() == 0 && views == views_before + 2; }))
      << views - views_before << " renders, " << rt.playing_cues() << " cues playing";

  const std::lock_guard lock(fake.mutex);
  std::ranges::sort(fake.cues);  // the two threads may start in either order
  EXPECT_EQ(fake.cues, (std::vector<std::filesystem::path>{"right.wav", "wrong.wav"}));
  EXPECT_EQ(fake.most_cues_at_once, 2);
  for (const auto id : fake.cue_threads) {
    // This test runs on the GUI thread, so its own id is the one that no cue may have.
    EXPECT_NE(id, std::this_thread::get_id());
  }
  EXPECT_TRUE(fake.posted_saves.empty()) << "cues never go through the save queue";
}

TEST_F(RuntimeTest, SavesRunInOrderThroughTheSaveQueueAndTheirResultsComeBack) {
  fake.save = [](const Task& t) -> TaskResult {
    if (std::holds_alternative<SaveTheme>(t)) {
      return std::unexpected(Error{"disk full"});
    }
    throw std::runtime_error("boom");
  };
  Runtime& rt = start();
  rt.dispatch(ThemeSelected{ThemeChoice::Ferra});
  rt.dispatch(GridSizeSelected{GridSize::Size4x4});
  rt.dispatch(ThemeSelected{ThemeChoice::Light});
  settle();
  ASSERT_EQ(fake.posted_saves.size(), 3U);
  EXPECT_TRUE(fake.run_saves.empty()) << "update never waits for a save";

  fake.save = [inner = fake.save](const Task& t) -> TaskResult {
    if (std::get_if<SaveTheme>(&t) && std::get<SaveTheme>(t).theme == ThemeChoice::Light) {
      throw std::runtime_error("boom");
    }
    return inner(t);
  };
  fake.run_posted_saves();
  const std::vector<Task> expected{SaveTheme{ThemeChoice::Ferra}, SaveGridSize{GridSize::Size4x4},
                                   SaveTheme{ThemeChoice::Light}};
  EXPECT_EQ(fake.run_saves, expected);
  const std::string wanted = "❌ 保存失败: 保存失败: disk full\n❌ 保存失败: 保存失败: 配置保存失败：boom\n";
  EXPECT_TRUE(wait_until([&] { return world.diagnostics->str() == wanted; })) << world.diagnostics->str();
}

// Whatever a save's work throws ends in the save's own message, and in one
// line on standard error: from the net for the saves whose message carries no
// failure, from update for the theme save, whose message does.
TEST_F(RuntimeTest, ASaveThatThrowsEndsInItsMessageAndOneLine) {
  fake.save = [](const Task& t) -> TaskResult {
    if (std::holds_alternative<SaveGridSize>(t)) {
      throw 42;
    }
    throw std::bad_alloc();
  };
  Runtime& rt = start();
  for (std::uint8_t n = 1; n <= 9; ++n) {
    rt.dispatch(CellClicked{n});
  }
  rt.dispatch(GridSizeSelected{GridSize::Size4x4});
  rt.dispatch(ThemeSelected{ThemeChoice::Ferra});
  settle();
  ASSERT_EQ(fake.posted_saves.size(), 3U);
  fake.run_posted_saves();
  EXPECT_TRUE(wait_until([&] { return rt.state().scores_unsaved; })) << "the scores' save ended as failed";
  // A save that threw failed as a write that failed: the same prefixes, layer by layer.
  EXPECT_TRUE(wait_until([&] {
    return world.diagnostics->str() == "❌ 保存失败: 保存失败: 配置保存失败：std::bad_alloc\n";
  })) << world.diagnostics->str();
  EXPECT_EQ(fake.net_lines.str(),
            "❌ 保存失败: 配置保存失败：std::bad_alloc\n❌ 保存失败: 配置保存失败：background task failed\n");
}

TEST_F(RuntimeTest, ClosingWaitsForQueuedSavesWithTheGivenBound) {
  Runtime& rt = start();
  EXPECT_TRUE(rt.shut_down(2s, 3s));
  // The first bound reaches the save queue. With no scores left unsaved the second one, 3 s, goes
  // unused.
  EXPECT_EQ(fake.waited_for, 2s);
  // Still queued when the loop ended: handled first, and its save waited for.
  rt.dispatch(ThemeSelected{ThemeChoice::Light});
  // The message was never settled, so shut_down has to handle it itself. That posts a save, and as
  // this fake does not run it, the queue is not empty and the answer is false.
  EXPECT_FALSE(rt.shut_down(10ms, 3s)) << "a save still queued is reported";
  EXPECT_EQ(fake.posted_saves.size(), 1U);
}

// The scores' save fails while the window is still open (another program held
// the file); closing takes in that outcome and tries once more.
TEST_F(RuntimeTest, ClosingTriesOnceMoreToSaveScoresWhoseSaveFailed) {
  // Makes each wait during shutdown run the queue, so a failed save's outcome is known while the
  // runtime is still closing.
  fake.saves_run_when_waited = true;
  int failures_left = 0;
  fake.save = [&](const Task& t) -> TaskResult {
    if (std::holds_alternative<SaveConfig>(t) && failures_left > 0) {
      --failures_left;
      return std::unexpected(Error{"配置保存失败：held"});
    }
    return {};
  };
  const auto snapshot_saves = [&] {
    return std::ranges::count_if(fake.run_saves, [](const Task& t) { return std::holds_alternative<SaveConfig>(t); });
  };
  Runtime& rt = start();
  // Plays a 3 x 3 game from 1 to 9 without a mistake. Settling handles the messages, but the save
  // they cause stays queued until shutdown waits for it.
  const auto complete_a_game = [&] {
    rt.dispatch(Restart{});
    for (std::uint8_t n = 1; n <= 9; ++n) {
      rt.dispatch(CellClicked{n});
    }
    settle();
  };

  complete_a_game();
  ASSERT_TRUE(rt.shut_down(2s, 3s));
  EXPECT_EQ(snapshot_saves(), 1) << "a save that went through is not repeated";

  failures_left = 1;
  complete_a_game();
  ASSERT_TRUE(rt.shut_down(2s, 3s));
  // One save from the first game, the failed one from the second and its repeat make three.
  ASSERT_EQ(snapshot_saves(), 3);
  EXPECT_EQ(fake.waited_for, 3s) << "the last try has a bound of its own";
  const auto& last = std::get<SaveConfig>(fake.run_saves.back());
  // Two finished games, two scores: the repeat carries the result whose own save failed.
  EXPECT_EQ(last.snapshot.scores_3x3.size(), 2U) << "the last try writes the whole snapshot";
}

TEST_F(RuntimeTest, ACueEndingAfterTheRuntimeIsGoneIsDropped) {
  start();
  fake.hold_cues = true;
  runtime->dispatch(CellClicked{1});
  settle();
  {
    std::unique_lock lock(fake.mutex);
    // Makes sure the cue is already playing, so the runtime really is destroyed under it.
    ASSERT_TRUE(fake.changed.wait_for(lock, 3s, [&] { return fake.cues_playing == 1; }));
  }
  runtime.reset();
  // The next runtime most likely takes the old one's place in memory, so a
  // result still sent to the old address would arrive in it and show as a
  // render; with nothing there, it would go to freed memory unseen.
  start();
  const int views_after_restart = views;
  fake.release_cues();
  {
    std::unique_lock lock(fake.mutex);
    ASSERT_TRUE(fake.changed.wait_for(lock, 3s, [&] { return fake.cues_playing == 0; }));
  }
  // The fake counts a cue as ended before its thread has handed the result on, so a stray delivery
  // gets time to arrive.
  std::this_thread::sleep_for(50ms);
  settle();
  EXPECT_EQ(views, views_after_restart) << "the ended cue's result reached a runtime";
}

}  // namespace
}  // namespace quorveen
