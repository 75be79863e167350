#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/runtime.h"
#include "app/sound_loader.h"
#include "app/sound_stack.h"
#include "app/startup.h"
#include "app/task_work.h"
#include "app/window_setup.h"
#include "game/app_state.h"
#include "game/environment.h"
#include "screens/view.h"
#include "settings/config_store.h"
#include "settings/save_executor.h"
#include "sound/output_stream.h"
#include "support/fixtures.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "tests/screens/element_search.h"
#include "tests/settings/sandbox.h"

namespace quorveen {
namespace {

using namespace std::chrono_literals;

constexpr int messages = 2000;
constexpr int cues_at_once = OutputStream::max_open_streams - 1;

// How often the player reaches for each kind of control on the screen.
const std::map<std::size_t, int> weight_of_kind{
    {Message(CellClicked{}).index(), 60},     {Message(Restart{}).index(), 4},
    {Message(GridSizeSelected{}).index(), 2}, {Message(ThemeSelected{}).index(), 2},
    {Message(ShowLeaderboard{}).index(), 2},  {Message(CloseLeaderboard{}).index(), 6},
    {Message(ShowDonation{}).index(), 2},     {Message(CloseDonation{}).index(), 6},
};

// What the window on screen offers right now: the message of every enabled
// button and of every entry of every pick list.
std::vector<Message> offered(const ui::Element& screen) {
  std::vector<Message> found;
  for (const ui::Button* button : testing::all_of<ui::Button>(screen)) {
    if (button->on_press) {
      found.push_back(*button->on_press);
    }
  }
  for (const ui::PickList* list : testing::all_of<ui::PickList>(screen)) {
    found.insert(found.end(), list->on_select.begin(), list->on_select.end());
  }
  return found;
}

// A player who mostly presses the right number, sometimes a wrong one, and
// now and then restarts, changes the size or the theme, or opens a dialog.
class Player {
 public:
  explicit Player(std::uint32_t seed) : random_(seed) {}

  Message next(const AppState& state, const std::vector<Message>& choices) {
    std::map<std::size_t, std::vector<const Message*>> by_kind;
    for (const Message& choice : choices) {
      by_kind[choice.index()].push_back(&choice);
    }
    std::vector<std::size_t> kinds;
    std::vector<int> weights;
    for (const auto& [kind, members] : by_kind) {
      kinds.push_back(kind);
      weights.push_back(weight_of_kind.contains(kind) ? weight_of_kind.at(kind) : 1);
    }
    const std::size_t kind = kinds[std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(random_)];
    const auto& members = by_kind[kind];
    if (kind == Message(CellClicked{}).index() && chance(0.92)) {
      for (const Message* member : members) {
        if (std::get<CellClicked>(*member).number == state.next_number) {
          return *member;
        }
      }
    }
    return *members[std::uniform_int_distribution<std::size_t>(0, members.size() - 1)(random_)];
  }

 private:
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

  std::mt19937 random_;
};

std::size_t score_count(const UserConfig& config) {
  return config.scores_3x3.size() + config.scores_4x4.size() + config.scores_5x5.size() + config.scores_6x6.size();
}

// Thousands of random player actions through the real runtime, renderer and
// view, with the real save worker writing the real file and real cues playing
// into a private sound server's null sink. The state's invariants hold after
// every message, and once the saves are through the file holds every score.
TEST(Soak, ThousandsOfMessagesKeepTheInvariantsAndEveryScore) {
  test::TempDir sound_server_dir;
  const auto server = test::PulseServer::start(sound_server_dir.path());
  ASSERT_TRUE(server) << "the test's PulseAudio server did not start";
  testing::Sandbox sandbox;

  std::ostringstream startup_report;
  std::ostringstream update_diagnostics;
  Environment env = system_environment();
  env.uniform_below = [engine = std::make_shared<std::mt19937>(2024)](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(*engine);
  };
  env.diagnostics = &update_diagnostics;
  Startup startup = initial_state(system_startup_sources(startup_report), env);
  ASSERT_TRUE(startup.notices.empty()) << startup.notices.front();
  for (const auto* cue : {&startup.state.right_sound, &startup.state.wrong_sound, &startup.state.failed_sound,
                          &startup.state.success_sound}) {
    ASSERT_TRUE(test::write_ffmpeg_tone({.amplitude = 0.1, .seconds = 0.02}, {"-c:a", "pcm_s16le"}, *cue));
  }

  std::ostringstream save_report;
  std::ostringstream save_diagnostics;
  const SaveStreams save_streams{.report = &save_report, .diagnostics = &save_diagnostics};
  std::mutex cue_lines_mutex;
  std::vector<std::string> cue_lines;
  int cues = 0;
  std::size_t invariant_checks = 0;
  std::string first_broken;

  // The sound layer as the program has it: the module of this build, loaded after the first frame.
  const auto sound = std::make_shared<SoundStack>([] { return load_sound_entry({QUORVEEN_SOUND_MODULE_FILE}); });
  SaveExecutor saves;
  QWidget window;
  window.resize(500, 600);
  Runtime runtime(
      &window, std::move(startup.state),
      [&](const AppState& state) {
        // Rendered once per batch, after the batch's last message.
        ++invariant_checks;
        if (auto broken = check_invariants(state); !broken.empty() && first_broken.empty()) {
          first_broken = broken;
        }
        return view(state);
      },
      TaskServices{
          .post_save = [&saves](std::function<void()> job) { saves.post(std::move(job)); },
          .wait_saves = [&saves](std::chrono::milliseconds limit) { return saves.wait_idle(limit); },
          .perform =
              [&](const Task& task) {
                std::ostringstream lines;
                const TaskResult result =
                    perform_task(task, {.saves = save_streams, .cue_diagnostics = &lines, .sound = sound});
                if (std::holds_alternative<PlayCue>(task)) {
                  const std::lock_guard lock(cue_lines_mutex);
                  ++cues;
                  std::istringstream in(lines.str());
                  for (std::string line; std::getline(in, line);) {
                    cue_lines.push_back(line);
                  }
                }
                return result;
              },
      });
  runtime.start();
  after_first_frame(&window, [sound] { sound->start_loading(); });
  window.show();

  Player player(7);
  int completed_games = 0;
  int failed_games = 0;
  for (int step = 1; step <= messages; ++step) {
    // Cues overlap, but stay under the output's limit of open streams: past
    // it they would be silent, and the soak would mostly test that.
    const auto patience = std::chrono::steady_clock::now() + 30s;
    while (runtime.playing_cues() >= cues_at_once && std::chrono::steady_clock::now() < patience) {
      QApplication::processEvents();
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_LT(runtime.playing_cues(), cues_at_once) << "cues stopped ending before message " << step;
    const AppState& before = runtime.state();
    const bool was_completed = before.completed;
    const bool was_failed = before.failed;
    runtime.dispatch(player.next(before, offered(view(before).content)));
    QApplication::processEvents();
    QApplication::processEvents();

    const AppState& after = runtime.state();
    ++invariant_checks;
    const std::string broken = check_invariants(after);
    ASSERT_EQ(broken, "") << "after message " << step;
    ASSERT_EQ(first_broken, "") << "in a batch before message " << step;
    completed_games += after.completed && !was_completed ? 1 : 0;
    failed_games += after.failed && !was_failed ? 1 : 0;
  }

  ASSERT_TRUE(runtime.shut_down(120s, 120s)) << "saves still queued after two minutes";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (runtime.playing_cues() > 0 && std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(runtime.playing_cues(), 0) << "cues still playing a minute after the last message";
  QApplication::processEvents();
  EXPECT_EQ(check_invariants(runtime.state()), "");
  EXPECT_EQ(first_broken, "");

  const AppState& final_state = runtime.state();
  EXPECT_EQ(score_count(final_state.config), static_cast<std::size_t>(completed_games));
  UserConfig expected = final_state.config;
  expected.grid_size = final_state.grid_size;
  expected.theme = final_state.theme;
  const auto on_disk = load_config(sandbox.config_file(), sandbox.sound_dir());
  ASSERT_TRUE(on_disk.has_value()) << on_disk.error().message;
  EXPECT_EQ(score_count(*on_disk), static_cast<std::size_t>(completed_games)) << "scores lost on the way to the file";
  EXPECT_TRUE(*on_disk == expected) << "the file differs from the final state";
  EXPECT_EQ(save_diagnostics.str(), "");
  EXPECT_EQ(update_diagnostics.str(), "");

  // A cue beyond the output's device limit is silent with one line; nothing else may fail.
  const std::lock_guard lock(cue_lines_mutex);
  for (const std::string& line : cue_lines) {
    EXPECT_TRUE(line.starts_with("open default audio stream")) << line;
  }
  if (!cue_lines.empty()) {
    std::cout << "a silent cue: " << cue_lines.front() << "\n";
  }
  std::cout << "soak: " << messages << " messages, " << invariant_checks << " invariant checks, " << completed_games
            << " games completed and " << failed_games << " failed, " << cues << " cues played (" << cue_lines.size()
            << " silent at the device limit), " << score_count(*on_disk) << " scores in the file\n";
  ASSERT_GT(completed_games, 10) << "too few completions for the file check to mean much";
}

}  // namespace
}  // namespace quorveen
