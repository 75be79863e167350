/*
 * Tests loading the sound module and playing cues through it, with sound that is really played and
 * recorded. One group holds loading back behind a gate to see a cue wait for it, one feeds the
 * loader broken modules, and one checks when FFmpeg's module is loaded and what happens without
 * it. The tests that listen start a recorder before the cue, then measure the length of what was
 * heard. Load errors and each cue's own errors go to separate streams, so a test can tell who
 * reported what.
 */
#include "app/sound_stack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/sound_loader.h"
#include "game/task_outcome.h"
#include "support/fixtures.h"
#include "support/pulse_server.h"
#include "support/signal_analysis.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

namespace quorveen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both paths are set by the build. An empty module path means the sound layer is linked into the
// program, and the tests that need a separate module are skipped.
const fs::path module_file = QUORVEEN_SOUND_MODULE_FILE;
const fs::path ffmpeg_module_file = QUORVEEN_FFMPEG_MODULE_FILE;

// The module this build made, loaded the way the program loads it, after a
// gate the test opens: cues asked for before that meet a stack still loading.
// Played into a private PulseAudio server's null sink and heard at its monitor.
class SoundStackLoading : public ::testing::TestWithParam<bool> {
 protected:
  // Runs once per suite, as every test can share one server. The server is started in the folder,
  // so the folder is made first and removed last.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    server_ = test::PulseServer::start(dir_->path());
  }
  static void TearDownTestSuite() {
    server_.reset();
    dir_.reset();
  }
  // The check sits here and not in the suite's set-up, so each test reports the missing server
  // instead of going on without sound.
  void SetUp() override { ASSERT_TRUE(server_) << "the test's PulseAudio server did not start"; }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::unique_ptr<test::PulseServer> server_;
};

// Whether loading was started (as after the first frame) or not yet (a press
// that beat the first frame's end): the cue waits for the module and is heard.
TEST_P(SoundStackLoading, ACueAskedForBeforeTheModuleIsReadyWaitsForItAndIsHeard) {
  const bool started_first = GetParam();
  // Both runs share the suite's folder, so the file name depends on the parameter to keep their
  // cues and recordings apart.
  const fs::path cue = dir_->path() / (started_first ? "started.wav" : "on_demand.wav");
  const test::Tone tone{.frequency = 880, .amplitude = 0.4, .seconds = 0.3};
  ASSERT_TRUE(test::write_ffmpeg_tone(tone, {"-c:a", "pcm_s16le"}, cue));

  std::promise<void> open_gate;
  // A shared future can be copied, which lets the loading function that captures it be copied as
  // well.
  std::shared_future<void> gate = open_gate.get_future().share();
  std::ostringstream load_errors;
  SoundStack stack(
      [gate] {
        gate.wait();
        return load_sound_entry({module_file});
      },
      load_errors);
  // In the other case nobody starts the loading: play_cue has to do it on its own.
  if (started_first) stack.start_loading();

  test::Recorder recorder(dir_->path() / (cue.stem().string() + "-heard.wav"));
  // Recording must be running before the press, or the beginning of the tone could be missing and
  // the length come out short.
  ASSERT_TRUE(recorder.wait_until_recording());
  std::ostringstream cue_errors;
  // Atomic because it is read while the press thread runs. The result beside it is a plain object
  // and is read only after the join.
  std::atomic<bool> finished = false;
  std::expected<void, Error> played;
  std::thread press([&] {
    played = stack.play_cue(cue, cue_errors);
    finished = true;
  });
  std::this_thread::sleep_for(300ms);
  // An EXPECT, because an ASSERT would leave the test with the gate shut and the thread unjoined,
  // and destroying a joinable thread ends the program.
  EXPECT_FALSE(finished) << "the cue ended before its module was there";
  open_gate.set_value();
  press.join();
  // Gives the end of the tone time to reach the recording before it is stopped.
  std::this_thread::sleep_for(300ms);
  const auto signal = recorder.stop();

  EXPECT_TRUE(played.has_value()) << played.error().message;
  EXPECT_EQ(cue_errors.str(), "");
  EXPECT_EQ(load_errors.str(), "");
  ASSERT_TRUE(signal.has_value()) << "no readable recording";
  const auto heard = test::audible_span(*signal);
  ASSERT_TRUE(heard.has_value()) << "the waiting cue never reached the sink";
  // Accepts 0.27 to 0.33 s. A cue cut short falls below that, and one played twice would be about
  // twice as long.
  EXPECT_NEAR(heard->seconds(signal->sample_rate), tone.seconds, 0.03) << "the whole cue, once";
  EXPECT_NEAR(test::tone_amplitude(*signal, 0, tone.frequency, test::inner(*heard, 0.15)), tone.amplitude, 0.04);
}

// The parameter is turned into a word so that the test names say which case ran.
INSTANTIATE_TEST_SUITE_P(Loading, SoundStackLoading, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Started" : "NotYetStarted"; });

struct BrokenModule {
  const char* name;
  // Writes the module into the folder and returns where the program looks for it.
  std::function<fs::path(const fs::path&)> make;
  const char* says;  // part of the one line
};

// GoogleTest finds this by its name and prints the case's name with it, instead of the bytes of
// the structure.
void PrintTo(const BrokenModule& c, std::ostream* out) { *out << c.name; }

class SoundStackBroken : public ::testing::TestWithParam<BrokenModule> {};

// Whatever is wrong with the module, loading fails once with one line, and
// every cue, however many and on whatever thread, fails at once with that text,
// writes nothing more and still ends with SoundFinished.
TEST_P(SoundStackBroken, EveryCueFailsSilentlyAfterOneLine) {
  if (module_file.empty()) GTEST_SKIP() << "the sound layer is linked into the program: no module to break";
  const test::TempDir dir;
  const fs::path place = GetParam().make(dir.path());
  std::ostringstream load_errors;
  SoundStack stack([place] { return load_sound_entry({place}); }, load_errors);

  constexpr int cues = 6;
  // Both vectors get their full size before any thread starts, and each thread writes only its own
  // slot, so no lock is needed and nothing moves in memory.
  std::vector<std::expected<void, Error>> played(cues);
  std::vector<std::ostringstream> cue_errors(cues);
  std::vector<std::thread> presses;
  for (int i = 0; i < cues; ++i) {
    // The index is captured by value, since the loop changes it while the threads run. The cue
    // file is never created, so the error expected below has to come from the module and not from
    // the missing file.
    presses.emplace_back([&, i] { played[i] = stack.play_cue(dir.path() / "right_sound.wav", cue_errors[i]); });
  }
  for (auto& press : presses) press.join();
  // Asking again after the failure must not add a second line to the load errors.
  stack.start_loading();

  const auto said = test::lines(load_errors.str());
  ASSERT_EQ(said.size(), 1U) << load_errors.str();
  // Searching backwards from position 0 can match only there, so this tests how the line begins.
  EXPECT_EQ(said[0].rfind("load sound module", 0), 0U) << said[0];
  EXPECT_NE(said[0].find(GetParam().says), std::string::npos) << said[0];
  for (int i = 0; i < cues; ++i) {
    ASSERT_FALSE(played[i].has_value()) << "cue " << i;
    // Each cue returns the very text that was written once to the load errors.
    EXPECT_EQ(played[i].error().message, said[0]);
    EXPECT_EQ(cue_errors[i].str(), "") << "cue " << i;
    EXPECT_EQ(closing_message(PlayCue{dir.path() / "right_sound.wav"}, played[i]), Message{SoundFinished{}});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, SoundStackBroken,
    ::testing::Values(BrokenModule{"Missing", [](const fs::path& dir) { return dir / "quorveen-sound.so"; },
                                   "not found"},
                      BrokenModule{"NotALibrary",
                                   [](const fs::path& dir) {
                                     // The stream is a temporary, so the file is written and
                                     // closed before the path is returned.
                                     std::ofstream(dir / "quorveen-sound.so") << "RIFF, not ELF\n";
                                     return dir / "quorveen-sound.so";
                                   },
                                   "quorveen-sound.so"},
                      // A real shared library, but not ours: no entry to find.
                      BrokenModule{"WithoutTheEntry",
                                   [](const fs::path& dir) {
                                     // Copied under the name the program looks for, so the file is
                                     // found and loads, and only its missing entry is wrong.
                                     fs::copy_file(QUORVEEN_FOREIGN_LIBRARY, dir / "quorveen-sound.so");
                                     return dir / "quorveen-sound.so";
                                   },
                                   "quorveen_sound_entry"},
                      BrokenModule{"FromAnotherBuild",
                                   [](const fs::path& dir) {
                                     // This module has the entry, but its version is one higher
                                     // than the expected one, so it is the version check that must
                                     // refuse it.
                                     fs::copy_file(QUORVEEN_OTHER_BUILD_MODULE, dir / "quorveen-sound.so");
                                     return dir / "quorveen-sound.so";
                                   },
                                   "quorveen-sound.so: built for another version"}),
    [](const auto& info) { return std::string(info.param.name); });

// Cues in other formats than WAV load FFmpeg's module beside the sound module,
// and only then. Each test plays from its own copy of the modules, so what one
// test loads is not what another finds loaded.
class SoundStackFfmpeg : public SoundStackLoading {
 protected:
  // Repeats the server check, then writes the same tone as WAV and as Ogg Vorbis, so the two cues
  // differ only in format. The tests of this class are plain TEST_F ones and must not call
  // GetParam, though the base class offers it.
  void SetUp() override {
    SoundStackLoading::SetUp();
    if (module_file.empty()) GTEST_SKIP() << "the sound layer is linked into the program: FFmpeg is linked in too";
    ASSERT_TRUE(test::write_ffmpeg_tone(tone_, {"-c:a", "pcm_s16le"}, wav_));
    ASSERT_TRUE(test::write_ffmpeg_tone(tone_, {"-c:a", "libvorbis"}, ogg_));
  }

  // The sound module copied into a folder of its own, with or without FFmpeg's beside it.
  fs::path copy_modules(bool with_ffmpeg) const {
    // The files keep their own names, because FFmpeg's module is looked for beside the sound
    // module.
    fs::copy_file(module_file, modules_.path() / module_file.filename());
    if (with_ffmpeg) fs::copy_file(ffmpeg_module_file, modules_.path() / ffmpeg_module_file.filename());
    return modules_.path() / module_file.filename();
  }

  bool ffmpeg_loaded() const {
    // Linux lists every file mapped into the process here. The search uses the full path in this
    // test's folder, so a copy loaded by another test does not count.
    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return mapped.find((modules_.path() / ffmpeg_module_file.filename()).string()) != std::string::npos;
  }

  struct Played {
    std::expected<void, Error> result;
    std::string diagnostics;
    bool heard_whole = false;
  };

  // Plays one cue to its end and reports the result, what it wrote and whether the whole tone was
  // heard. If the recording cannot be read, heard_whole stays false and the other two fields are
  // still filled in.
  Played play(SoundStack& stack, const fs::path& cue) const {
    // Static, so recordings get different names across all tests that share the suite's folder.
    static int count = 0;
    test::Recorder recorder(dir_->path() / ("ffmpeg-heard" + std::to_string(++count) + ".wav"));
    EXPECT_TRUE(recorder.wait_until_recording());
    std::ostringstream diagnostics;
    Played played{stack.play_cue(cue, diagnostics), "", false};
    played.diagnostics = diagnostics.str();
    std::this_thread::sleep_for(300ms);
    const auto signal = recorder.stop();
    if (!signal) return played;
    const auto heard = test::audible_span(*signal);
    // Accepts 0.24 to 0.36 s for the 0.3 s tone, a wider margin than for the waiting cue above.
    played.heard_whole = heard && std::abs(heard->seconds(signal->sample_rate) - tone_.seconds) < 0.06;
    return played;
  }

  // Belongs to the test object, so each test gets a new folder and with it module paths of its
  // own.
  const test::TempDir modules_;
  const test::Tone tone_{.frequency = 660, .amplitude = 0.4, .seconds = 0.3};
  // Initialised when the test object is made, which works because the suite's set-up has created
  // the shared folder by then.
  const fs::path wav_ = dir_->path() / "ffmpeg-free.wav";
  const fs::path ogg_ = dir_->path() / "vorbis.ogg";
};

TEST_F(SoundStackFfmpeg, WavCuesPlayWithoutItAndTheFirstOtherCueLoadsIt) {
  const fs::path module = copy_modules(true);
  std::ostringstream load_errors;
  SoundStack stack([module] { return load_sound_entry({module}); }, load_errors);
  stack.start_loading();

  // The WAV cue has to come first: once the Ogg cue has loaded FFmpeg, the check for its absence
  // would prove nothing.
  const auto wav = play(stack, wav_);
  EXPECT_TRUE(wav.result.has_value()) << wav.result.error().message;
  EXPECT_TRUE(wav.heard_whole);
  EXPECT_FALSE(ffmpeg_loaded()) << "a WAV cue loaded FFmpeg";

  const auto ogg = play(stack, ogg_);
  EXPECT_TRUE(ogg.result.has_value()) << ogg.result.error().message;
  EXPECT_EQ(ogg.diagnostics, "");
  EXPECT_TRUE(ogg.heard_whole);
  EXPECT_TRUE(ffmpeg_loaded());
  EXPECT_EQ(load_errors.str(), "");
}

TEST_F(SoundStackFfmpeg, WithoutItOtherCuesFailWithOneLineAndWavCuesStillPlay) {
  const fs::path module = copy_modules(false);
  std::ostringstream load_errors;
  SoundStack stack([module] { return load_sound_entry({module}); }, load_errors);
  stack.start_loading();

  // The second round shows that a failed attempt changes nothing: the Ogg cue fails again with a
  // line of its own, and WAV cues go on playing.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto ogg = play(stack, ogg_);
    ASSERT_FALSE(ogg.result.has_value());
    const auto said = test::lines(ogg.diagnostics);
    ASSERT_EQ(said.size(), 1U) << ogg.diagnostics;
    EXPECT_EQ(said[0], ogg.result.error().message);
    // The line names the cue first and the cause after it, and further on the module file that
    // could not be loaded.
    EXPECT_EQ(said[0].rfind("decode sound file \"" + ogg_.string() + "\": load FFmpeg module: ", 0), 0U) << said[0];
    EXPECT_NE(said[0].find(ffmpeg_module_file.filename().string()), std::string::npos) << said[0];
    EXPECT_FALSE(ogg.heard_whole);

    const auto wav = play(stack, wav_);
    EXPECT_TRUE(wav.result.has_value()) << wav.result.error().message;
    EXPECT_EQ(wav.diagnostics, "");
    EXPECT_TRUE(wav.heard_whole);
  }
  // The sound module itself loaded, so FFmpeg's absence shows up in the cue's own errors and not
  // here.
  EXPECT_EQ(load_errors.str(), "");
}

}  // namespace
}  // namespace quorveen
