/*
 * Plays games by passing messages to update() and checks the changed state together with the tasks
 * it returns. The tests compare those tasks as values and carry none of them out; where a save's
 * outcome matters, the test sends the answer back itself, as ScoresSaved or through
 * closing_message. Time moves when a test advances the fake world, so durations can be checked to
 * the nanosecond. The later tests follow games still owed to the file from a completion or a
 * conflict copy until a save is reported as written.
 */
#include "game/update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "game/scores.h"
#include "game/task_outcome.h"
#include "test_environment.h"

namespace quorveen {
namespace {

using namespace std::chrono_literals;
using testing::FakeWorld;

// Each cue gets a path of its own, so the path in a returned PlayCue shows which cue was chosen.
UserConfig config_with(GridSize size, ThemeChoice theme = ThemeChoice::KanagawaDragon) {
  UserConfig config;
  config.right_sound_file = "/s/right.wav";
  config.wrong_sound_file = "/s/wrong.wav";
  config.failed_sound_file = "/s/failed.wav";
  config.success_sound_file = "/s/success.wav";
  config.grid_size = size;
  config.theme = theme;
  return config;
}

// GoogleTest builds a new fixture for each test, so clock changes and diagnostics text do not
// carry over from one test to the next.
class UpdateTest : public ::testing::Test {
 protected:
  FakeWorld world;

  AppState start(GridSize size, ThemeChoice theme = ThemeChoice::KanagawaDragon) {
    return make_initial_state("1.0.2", config_with(size, theme), world.environment());
  }

  // Sending through here checks the invariants after every single message, so a broken state is
  // reported at the step that broke it and not at some later expectation. The index printed is the
  // position of the message's type among the alternatives.
  Tasks send(AppState& state, const Message& message) {
    Tasks tasks = update(state, message);
    const std::string broken = check_invariants(state);
    EXPECT_EQ(broken, "") << "after message index " << message.index();
    return tasks;
  }

  // Presses 1..last in order, returning the tasks of the last press.
  Tasks press_up_to(AppState& state, unsigned last) {
    // Counting begins at the state's next number, so a game under way is carried on: after a press
    // of 1, a call with 9 sends 2 to 9. If the next number is already past the last, nothing is
    // sent and the tasks are empty.
    Tasks tasks;
    for (unsigned n = state.next_number; n <= last; ++n) {
      tasks = send(state, CellClicked{static_cast<std::uint8_t>(n)});
    }
    return tasks;
  }
};

TEST_F(UpdateTest, InitialStateCopiesTheConfigurationAndShufflesTheConfiguredSize) {
  for (GridSize size : all_grid_sizes) {
    AppState state = start(size, ThemeChoice::Ferra);
    EXPECT_EQ(check_invariants(state), "");
    EXPECT_EQ(state.grid.size(), cell_count(size));
    EXPECT_EQ(state.grid_size, size);
    EXPECT_EQ(state.theme, ThemeChoice::Ferra);
    EXPECT_EQ(state.success_sound, "/s/success.wav");
    EXPECT_EQ(state.version, "1.0.2");
    EXPECT_EQ(state.next_number, 1);
    EXPECT_FALSE(state.started_at.has_value());
  }
}

TEST_F(UpdateTest, RightPressesPlayTheRightCueAndTheLastCompletesA3x3GameAtTen) {
  AppState state = start(GridSize::Size3x3);
  for (std::uint8_t n = 1; n <= 8; ++n) {
    EXPECT_EQ(send(state, CellClicked{n}), Tasks{PlayCue{"/s/right.wav"}});
  }
  EXPECT_FALSE(state.completed);
  send(state, CellClicked{9});
  EXPECT_TRUE(state.completed);
  // The next number ends one past the highest on the grid, 9 + 1 = 10, which no cell carries.
  EXPECT_EQ(state.next_number, 10);
}

TEST_F(UpdateTest, CompletionReturnsTheSnapshotSaveThenOnlyTheSuccessCue) {
  AppState state = start(GridSize::Size4x4, ThemeChoice::Light);
  // Size and theme changed during the run must reach the snapshot.
  send(state, GridSizeSelected{GridSize::Size3x3});
  send(state, ThemeSelected{ThemeChoice::CatppuccinMocha});
  // Written straight into the state, slowest first. The snapshot must show 20 s in front, although
  // the game completed below is a 3x3 one.
  state.config.scores_6x6 = {Score{{30, 0}, {}}, Score{{20, 0}, {}}};  // loaded out of order

  send(state, CellClicked{1});
  // The whole advance falls between the first press and the remaining eight, so the duration is
  // exactly 9 s and 871'000'000 ns.
  world.advance(9s + 871ms);
  const Tasks tasks = press_up_to(state, 9);

  // The last right press gives a save and the success cue, with no right cue besides. Stopping
  // here on another count keeps the indexing below within the vector.
  ASSERT_EQ(tasks.size(), 2U);
  const auto* save = std::get_if<SaveConfig>(&tasks[0]);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(tasks[1], Task{PlayCue{"/s/success.wav"}});
  EXPECT_EQ(save->snapshot.grid_size, GridSize::Size3x3);
  EXPECT_EQ(save->snapshot.theme, ThemeChoice::CatppuccinMocha);
  ASSERT_EQ(save->snapshot.scores_3x3.size(), 1U);
  EXPECT_EQ(save->snapshot.scores_3x3[0].duration, (Duration{9, 871'000'000}));
  EXPECT_EQ(save->snapshot.scores_3x3[0].time, *world.wall);
  EXPECT_EQ(save->snapshot.scores_6x6[0].duration.secs, 20U) << "all four lists are ranked";
  EXPECT_EQ(save->snapshot.right_sound_file, "/s/right.wav");
  EXPECT_EQ(save->snapshot.scores_3x3, state.config.scores_3x3);
  // The record is what the file should hold: the current choices, and the
  // game as one the file lacks.
  EXPECT_EQ(state.config.grid_size, GridSize::Size3x3);
  // The history was empty before this game, so the games the file lacks and the whole 3x3 list are
  // the same single entry.
  EXPECT_EQ(save->unsaved[0], save->snapshot.scores_3x3);
}

TEST_F(UpdateTest, ClockStartsAtTheFirstPressEvenWhenItIsWrong) {
  AppState state = start(GridSize::Size3x3);
  world.advance(5s);  // waiting before the first press does not count
  // The grid expects 1, so 5 counts as an error and yet starts the clock. The run then lasts 3 s
  // and 5 ns, without the 5 s spent waiting.
  send(state, CellClicked{5});
  EXPECT_TRUE(state.started);
  EXPECT_EQ(state.errors, 1);
  world.advance(3s + 5ns);
  press_up_to(state, 9);
  EXPECT_EQ(state.elapsed, (Duration{3, 5}));
}

TEST_F(UpdateTest, ClockGoingBackwardsGivesZero) {
  AppState state = start(GridSize::Size3x3);
  send(state, CellClicked{1});
  // The finishing press now reads 2 s earlier than the first one. The elapsed time stops at zero
  // instead of going below it.
  world.advance(-2s);
  press_up_to(state, 9);
  EXPECT_EQ(state.elapsed, Duration{});
}

TEST_F(UpdateTest, WrongPressesIncludingClearedNumbersAndTheFourthFails) {
  AppState state = start(GridSize::Size3x3);
  send(state, CellClicked{1});
  send(state, CellClicked{2});
  // A cleared number, a future number, a cleared number again: all wrong.
  for (std::uint8_t n : {1, 7, 2}) {
    EXPECT_EQ(send(state, CellClicked{n}), Tasks{PlayCue{"/s/wrong.wav"}});
    EXPECT_FALSE(state.failed);
  }
  EXPECT_EQ(state.next_number, 3);
  // Three wrong presses were allowed above; this is the fourth, so it fails the game. The failed
  // cue takes the place of the wrong cue, and the next number stays at 3.
  EXPECT_EQ(send(state, CellClicked{9}), Tasks{PlayCue{"/s/failed.wav"}});
  EXPECT_TRUE(state.failed);
  EXPECT_EQ(state.errors, 4);
  EXPECT_EQ(state.next_number, 3);
}

TEST_F(UpdateTest, PressesAfterTheEndChangeNothing) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> presses;
  };
  const Case cases[] = {
      {"completed", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"failed", {9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state = start(GridSize::Size3x3);
    for (std::uint8_t n : c.presses) {
      send(state, CellClicked{n});
    }
    // Copies, not references, so that the comparison after the extra presses is with the values as
    // the game ended.
    const auto before = state.config.scores_3x3;
    const auto next = state.next_number;
    const auto errors = state.errors;
    const auto elapsed = state.elapsed;
    // The state's own next number is tried as well, since it is the likeliest to be taken as a
    // right press. It is 10 after the completed game and 1 after the failed one, where 1 would
    // have been correct before the end.
    for (std::uint8_t n : {std::uint8_t{1}, std::uint8_t{9}, next}) {
      EXPECT_TRUE(send(state, CellClicked{n}).empty());
    }
    EXPECT_EQ(state.config.scores_3x3, before);
    EXPECT_EQ(state.next_number, next);
    EXPECT_EQ(state.errors, errors);
    EXPECT_EQ(state.elapsed, elapsed);
  }
}

TEST_F(UpdateTest, RestartAndSizeSelectionStartAFreshGameFromAnyState) {
  AppState state = start(GridSize::Size4x4);
  send(state, ShowDonation{});
  send(state, CellClicked{1});
  // A wrong press, 2 being due, so that the error count is 1 and its return to zero after the
  // restart can be seen.
  send(state, CellClicked{5});

  EXPECT_TRUE(send(state, Restart{}).empty());
  EXPECT_FALSE(state.started);
  EXPECT_FALSE(state.started_at.has_value());
  EXPECT_EQ(state.next_number, 1);
  EXPECT_EQ(state.errors, 0);
  EXPECT_TRUE(state.show_donation) << "dialog flags survive a new game";

  send(state, CellClicked{1});
  const auto old_grid = state.grid;
  // The same size again still throws the game away and saves the size again.
  EXPECT_EQ(send(state, GridSizeSelected{GridSize::Size4x4}), Tasks{SaveGridSize{GridSize::Size4x4}});
  EXPECT_EQ(state.next_number, 1);
  // A shuffle could repeat the old order by chance, but a 4x4 grid has 16! orders, about 2 x
  // 10^13, so equal grids here mean that the old one was kept.
  EXPECT_NE(state.grid, old_grid);

  EXPECT_EQ(send(state, GridSizeSelected{GridSize::Size6x6}), Tasks{SaveGridSize{GridSize::Size6x6}});
  EXPECT_EQ(state.grid.size(), 36U);
}

TEST_F(UpdateTest, ThemeSelectionLeavesTheRunningGameAlone) {
  AppState state = start(GridSize::Size5x5);
  send(state, CellClicked{1});
  // With 2 due, this makes one error, so both the next number and the error count hold values that
  // a fresh game would not have.
  send(state, CellClicked{3});
  const auto grid = state.grid;
  const auto started_at = state.started_at;

  EXPECT_EQ(send(state, ThemeSelected{ThemeChoice::Ferra}), Tasks{SaveTheme{ThemeChoice::Ferra}});
  EXPECT_EQ(state.theme, ThemeChoice::Ferra);
  EXPECT_EQ(state.grid, grid);
  EXPECT_EQ(state.started_at, started_at);
  EXPECT_EQ(state.next_number, 2);
  EXPECT_EQ(state.errors, 1);
}

TEST_F(UpdateTest, DialogFlagsAreIndependentAndNeverTouchTheGame) {
  AppState state = start(GridSize::Size3x3);
  send(state, CellClicked{1});
  const auto started_at = state.started_at;
  for (const Message& m : {Message{ShowLeaderboard{}}, Message{ShowDonation{}}}) {
    EXPECT_TRUE(send(state, m).empty());
  }
  EXPECT_TRUE(state.show_leaderboard && state.show_donation);
  send(state, CellClicked{2});  // messages are applied even while a dialog is open
  send(state, CloseLeaderboard{});
  EXPECT_FALSE(state.show_leaderboard);
  EXPECT_TRUE(state.show_donation);
  send(state, CloseDonation{});
  EXPECT_FALSE(state.show_donation);
  EXPECT_EQ(state.started_at, started_at);
  EXPECT_EQ(state.next_number, 3);
}

TEST_F(UpdateTest, TaskEndMessagesAreIgnoredAndOnlyAFailedThemeSaveSpeaks) {
  AppState state = start(GridSize::Size3x3);
  send(state, CellClicked{1});
  for (const Message& m : {Message{GridSizeSaved{}}, Message{SoundFinished{}}, Message{ScoresSaved{.saved = true}},
                           Message{ThemeSaved{}}}) {
    EXPECT_TRUE(send(state, m).empty());
  }
  EXPECT_EQ(world.diagnostics->str(), "");
  EXPECT_EQ(state.next_number, 2);

  // The text brings its own prefix and update puts the same words in front of it, which is why
  // they stand twice in the expected line.
  send(state, ThemeSaved{"保存失败: 配置保存失败：Permission denied"});
  EXPECT_EQ(world.diagnostics->str(), "❌ 保存失败: 保存失败: 配置保存失败：Permission denied\n");
}

// A snapshot save that failed (a file another program held) leaves the
// scores owed to the file: the next save of any kind, and closing, write them.
TEST_F(UpdateTest, AFailedSnapshotSaveIsOwedUntilASaveOfTheWholeSnapshotGoesThrough) {
  AppState state = start(GridSize::Size3x3);
  EXPECT_TRUE(closing_tasks(state).empty()) << "nothing is owed before anything failed";
  send(state, CellClicked{1});
  world.advance(5s);
  const Tasks completed = press_up_to(state, 9);
  ASSERT_FALSE(completed.empty());
  // Kept as a copy to compare with the saves that the setting choices below produce.
  const UserConfig first_snapshot = std::get<SaveConfig>(completed[0]).snapshot;

  send(state, ScoresSaved{.saved = false});
  EXPECT_TRUE(state.scores_unsaved);
  // Closing repeats the completion's save unchanged, as no choice or game has come since.
  EXPECT_EQ(closing_tasks(state), Tasks{completed[0]});

  struct Case {
    Message choice;
    Task own_save;
    GridSize size;
    ThemeChoice theme;
  };
  const Case choices[] = {
      {ThemeSelected{ThemeChoice::Ferra}, SaveTheme{ThemeChoice::Ferra}, GridSize::Size3x3, ThemeChoice::Ferra},
      {GridSizeSelected{GridSize::Size6x6}, SaveGridSize{GridSize::Size6x6}, GridSize::Size6x6, ThemeChoice::Ferra},
  };
  // Both rows run on the same state in this order, so the second expects the Ferra theme that the
  // first one chose.
  for (const Case& c : choices) {
    const Tasks tasks = send(state, c.choice);
    ASSERT_EQ(tasks.size(), 2U);
    const auto* save = std::get_if<SaveConfig>(&tasks[0]);
    ASSERT_NE(save, nullptr) << "a setting save alone would write back the file's older scores";
    EXPECT_EQ(save->snapshot.scores_3x3, first_snapshot.scores_3x3);
    EXPECT_EQ(save->snapshot.grid_size, c.size);
    EXPECT_EQ(save->snapshot.theme, c.theme);
    EXPECT_EQ(tasks[1], c.own_save) << "the setting's own save follows and reports as ever";
    // Another failure keeps the scores owed, so the next row, too, must get the whole snapshot
    // ahead of its own save.
    send(state, ScoresSaved{.saved = false});
  }

  send(state, ScoresSaved{.saved = true});
  EXPECT_FALSE(state.scores_unsaved);
  EXPECT_TRUE(closing_tasks(state).empty());
  EXPECT_EQ(send(state, ThemeSelected{ThemeChoice::Light}), Tasks{SaveTheme{ThemeChoice::Light}})
      << "once the file has the scores, a setting save changes one field again";
  EXPECT_EQ(world.diagnostics->str(), "") << "the save worker reports failures, not update";
}

// A completion save that found the file changed answers with the merged
// record: from then on the state holds it, with the games completed meanwhile
// and the choices made meanwhile, and the cues and window follow it.
TEST_F(UpdateTest, TheMergedRecordAnAnswerCarriesReachesTheRunningGame) {
  AppState state = start(GridSize::Size3x3, ThemeChoice::Light);
  // A recognisable seal set by hand: the save must carry it as its base, and the answer below
  // replaces it with one of length 2.
  state.file_seal = FileSeal{.length = 1};
  send(state, CellClicked{1});
  world.advance(5s);
  const Tasks first = press_up_to(state, 9);
  const auto& save = std::get<SaveConfig>(first[0]);
  EXPECT_EQ(save.base, FileSeal{.length = 1});
  const Score ours = state.config.scores_3x3.front();

  // Another game completes while the save runs.
  send(state, Restart{});
  send(state, CellClicked{1});
  world.advance(7s);
  const Tasks second = press_up_to(state, 9);
  // This game took 7 s and the first 5 s, so it ranks last in the list.
  const Score later = state.config.scores_3x3.back();

  UserConfig merged = save.snapshot;
  merged.right_sound_file = "/edited/right.flac";
  merged.theme = ThemeChoice::Ferra;
  // At 3 s this game from the file ranks ahead of both of ours, giving 3, 5 and 7 s in the merged
  // list.
  const Score outside{.duration = {3, 0}, .time = WallTime{std::chrono::seconds(42)}};
  merged.scores_3x3 = {outside, ours};
  // The answer belongs to the first save, made before the 7 s game existed. That game must survive
  // the merged record and stay owed, because the file has not received it.
  send(state, closing_message(first[0], TaskResult{RecordWritten{.seal = {.length = 2}, .merged = merged}}));

  EXPECT_EQ(state.config.scores_3x3, (std::vector{outside, ours, later}));
  EXPECT_EQ(state.file_seal, FileSeal{.length = 2});
  EXPECT_EQ(games_of(state.unsaved_games, GridSize::Size3x3), std::vector{later}) << "still owed to the file";
  // No theme was chosen while the save ran, so the file's theme replaces Light. In the second half
  // of the test one was chosen, and it wins.
  EXPECT_EQ(state.theme, ThemeChoice::Ferra);
  EXPECT_EQ(state.grid_size, GridSize::Size3x3) << "the running game keeps its grid";
  send(state, Restart{});
  send(state, CellClicked{2});
  // The press of 2 was wrong and left 1 due, so this is a right press, and its cue has the path
  // that came with the merged record.
  EXPECT_EQ(send(state, CellClicked{1}), Tasks{PlayCue{"/edited/right.flac"}});

  // The player's choice made after the save began is newer than the file's.
  AppState chose = start(GridSize::Size3x3, ThemeChoice::Light);
  send(chose, CellClicked{1});
  const Tasks done = press_up_to(chose, 9);
  send(chose, ThemeSelected{ThemeChoice::CatppuccinMocha});
  UserConfig file = std::get<SaveConfig>(done[0]).snapshot;
  // Three themes are in play: Light when the save was made, CatppuccinMocha chosen since, and
  // Ferra in the file. The choice made since must stand both in the running state and in its
  // record.
  file.theme = ThemeChoice::Ferra;
  send(chose, closing_message(done[0], TaskResult{RecordWritten{.seal = {}, .merged = file}}));
  EXPECT_EQ(chose.theme, ThemeChoice::CatppuccinMocha);
  EXPECT_EQ(chose.config.theme, ThemeChoice::CatppuccinMocha);
}

// Conflict copies' games join the history as games the file lacks, once
// each; the next save of any kind carries them and the copies, and once it
// is in the file nothing more is owed.
TEST_F(UpdateTest, ConflictCopiesAreFoldedInAndOwedToTheNextSave) {
  AppState state = start(GridSize::Size3x3);
  EXPECT_EQ(starting_tasks(state), Tasks{FindConflictCopies{}});
  const Score in_file{.duration = {9, 0}, .time = WallTime{std::chrono::seconds(1)}};
  const Score theirs{.duration = {8, 0}, .time = WallTime{std::chrono::seconds(2)}};
  state.config.scores_3x3 = {in_file};

  send(state, ConflictCopiesFound{});
  EXPECT_FALSE(state.scores_unsaved) << "no copy, nothing owed";

  ConflictCopiesFound found{.copies = {"/c/config-LAPTOP.toml", "/c/config (conflicted copy 2026-01-02 101112).toml"}};
  // One game is already in the history and the other comes twice, so a single new game is
  // expected. Its 8 s put it ahead of the 9 s one.
  games_of(found.games, GridSize::Size3x3) = {in_file, theirs, theirs};
  send(state, found);
  EXPECT_EQ(state.config.scores_3x3, (std::vector{theirs, in_file}));
  EXPECT_TRUE(state.scores_unsaved);

  const Tasks tasks = send(state, ThemeSelected{ThemeChoice::Ferra});
  ASSERT_EQ(tasks.size(), 2U);
  const auto& save = std::get<SaveConfig>(tasks[0]);
  // The copies' paths travel in the same save as their games, so one answer can settle both.
  EXPECT_EQ(save.folded_copies, found.copies);
  EXPECT_EQ(games_of(save.unsaved, GridSize::Size3x3), std::vector{theirs});
  EXPECT_EQ(closing_tasks(state), Tasks{tasks[0]});

  // Once the save is reported as written, the owed games and the list of copies are cleared
  // together, and closing has nothing left to do.
  send(state, closing_message(tasks[0], TaskResult{RecordWritten{}}));
  EXPECT_FALSE(state.scores_unsaved);
  EXPECT_TRUE(state.folded_copies.empty());
  EXPECT_TRUE(closing_tasks(state).empty());
}

TEST_F(UpdateTest, InvariantsHoldUnderARandomMessageStorm) {
  AppState state = start(GridSize::Size3x3);
  // The fixed seed gives the same messages on every run, so a failure can be repeated.
  std::mt19937 pick(7);
  for (int i = 0; i < 20000; ++i) {
    switch (pick() % 10) {
      case 0: send(state, Restart{}); break;
      case 1: send(state, GridSizeSelected{all_grid_sizes[pick() % 4]}); break;
      case 2: send(state, ThemeSelected{all_theme_choices[pick() % 4]}); break;
      case 3: send(state, pick() % 2 ? Message{ShowLeaderboard{}} : Message{CloseDonation{}}); break;
      case 4:
      // The remainder plus one stays on the current grid: on a 3x3 grid it gives 1 to 9. Most such
      // presses are wrong, so games fail as well.
      case 5: send(state, CellClicked{static_cast<std::uint8_t>(1 + pick() % cell_count(state.grid_size))}); break;
      // Four of the ten remainders, 6 to 9, come here. After a game has ended, these presses do
      // nothing until a restart or size choice begins another.
      default:
        // Mostly right presses, so that games complete too.
        send(state, CellClicked{state.next_number});
        break;
    }
    world.advance(std::chrono::milliseconds(pick() % 900));
  }
  const auto total = state.config.scores_3x3.size() + state.config.scores_4x4.size() + state.config.scores_5x5.size() +
                     state.config.scores_6x6.size();
  // Without a completed game the storm would have passed by the scoring and saving steps, and the
  // invariant checks would say nothing about them.
  EXPECT_GT(total, 0U);
}

}  // namespace
}  // namespace quorveen
