#include "sound/play_cue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/pulse_server.h"
#include "support/signal_analysis.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

namespace quorveen {
namespace {

using namespace std::chrono_literals;
using test::lines;

// Far beyond anything a working cue needs, even under a sanitizer: it bounds a
// hang, it does not measure speed.
constexpr auto patience = 60s;

// A cue played on a thread of its own, as the runtime plays it. A cue that
// never ends must fail the test, not hang it, so the thread is let go and the
// diagnostics are read only once it has finished.
class Cue {
 public:
  explicit Cue(const std::filesystem::path& file) : run_(std::make_shared<Run>()) {
    ended_ = run_->ended.get_future();
    std::thread([run = run_, file] {
      play_cue(file, run->diagnostics);
      run->ended.set_value();
    }).detach();
  }

  // The cue's diagnostic lines once it has ended; nothing when it is still playing after `patience`.
  std::optional<std::vector<std::string>> wait() {
    if (ended_.wait_for(patience) != std::future_status::ready) return std::nullopt;
    return lines(run_->diagnostics.str());
  }

 private:
  struct Run {
    std::ostringstream diagnostics;
    std::promise<void> ended;
  };
  std::shared_ptr<Run> run_;
  std::future<void> ended_;
};

// The server's clients, as pactl lists them: one line per stream playing into it.
std::string playing_streams() {
  std::string out;
  if (FILE* pipe = popen("pactl list short sink-inputs 2>/dev/null", "r")) {
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
    pclose(pipe);
  }
  return out;
}

bool wait_until_playing() {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (playing_streams().empty()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class InterruptedCue : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::PulseServer::start(dir_.path());
    ASSERT_TRUE(server_) << "the test's PulseAudio server did not start";
  }

  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  // A 440 Hz tone as 16-bit WAV; empty when it could not be written.
  std::filesystem::path tone(const std::string& name, double seconds, double amplitude = 0.5) const {
    const auto file = path(name);
    if (!test::write_ffmpeg_tone({.amplitude = amplitude, .seconds = seconds}, {"-c:a", "pcm_s16le"}, file)) return {};
    return file;
  }

  // A cue played as the runtime plays it: it ends, says nothing and is heard for its whole length.
  void expect_heard_whole(const std::filesystem::path& file, double seconds, int recorder_latency_ms = 10) {
    std::optional<std::vector<std::string>> reported;
    const auto signal = record([&] { reported = Cue(file).wait(); }, recorder_latency_ms);
    ASSERT_TRUE(reported.has_value()) << "the cue did not end";
    EXPECT_TRUE(reported->empty()) << testing::PrintToString(*reported);
    const auto heard = test::audible_span(signal);
    ASSERT_TRUE(heard.has_value()) << "the cue was silent";
    EXPECT_NEAR(heard->seconds(signal.sample_rate), seconds, 0.05);
  }

  test::Signal record(const std::function<void()>& play, int recorder_latency_ms = 10) {
    test::Recorder recorder(path("recording" + std::to_string(++recordings_) + ".wav"), recorder_latency_ms);
    EXPECT_TRUE(recorder.wait_until_recording());
    play();
    std::this_thread::sleep_for(300ms);
    auto signal = recorder.stop();
    EXPECT_TRUE(signal.has_value()) << "no readable recording";
    return signal.value_or(test::Signal{});
  }

  test::TempDir dir_;
  std::unique_ptr<test::PulseServer> server_;
  int recordings_ = 0;
};

// The server dies without a word while a long cue plays: the cue thread must not
// wait for a device that will never take another sample.
TEST_F(InterruptedCue, TheSoundServerVanishingEndsTheCueWithOneLine) {
  const auto long_cue = tone("long.wav", 30.0, 0.05);
  const auto short_cue = tone("short.wav", 0.5);
  ASSERT_FALSE(long_cue.empty() || short_cue.empty());

  Cue playing(long_cue);
  ASSERT_TRUE(wait_until_playing()) << "the cue never reached the server";
  server_->stop(SIGKILL);

  const auto reported = playing.wait();
  ASSERT_TRUE(reported.has_value()) << "the cue was still waiting for the vanished server";
  ASSERT_EQ(reported->size(), 1U) << testing::PrintToString(*reported);
  EXPECT_TRUE((*reported)[0].starts_with("play sound file \"" + long_cue.string() + "\": ")) << (*reported)[0];

  // With no server the next cue is silent, with the one line that says why.
  Cue without_server(short_cue);
  const auto refused = without_server.wait();
  ASSERT_TRUE(refused.has_value()) << "a cue without a server did not end";
  ASSERT_EQ(refused->size(), 1U) << testing::PrintToString(*refused);
  EXPECT_TRUE((*refused)[0].starts_with("open default audio stream")) << (*refused)[0];

  // A server that comes back is found by the next cue.
  server_ = test::PulseServer::start(dir_.path());
  ASSERT_TRUE(server_) << "the second server did not start";
  expect_heard_whole(short_cue, 0.5);
}

// The server freezes with the cue's stream open, as a server stopped in a
// debugger or starved of the processor does: nothing tells the cue, which must
// give up instead of waiting for a server that may never move again. Once the
// server goes on, the connection kept for the run serves the next cue.
TEST_F(InterruptedCue, AFrozenSoundServerEndsTheCueWithOneLine) {
  const auto long_cue = tone("long.wav", 30.0, 0.05);
  const auto short_cue = tone("short.wav", 0.5);
  ASSERT_FALSE(long_cue.empty() || short_cue.empty());

  Cue playing(long_cue);
  ASSERT_TRUE(wait_until_playing()) << "the cue never reached the server";
  server_->send(SIGSTOP);
  const auto reported = playing.wait();
  server_->send(SIGCONT);
  ASSERT_TRUE(reported.has_value()) << "the cue was still waiting for the frozen server";
  ASSERT_EQ(reported->size(), 1U) << testing::PrintToString(*reported);
  EXPECT_TRUE((*reported)[0].starts_with("play sound file \"" + long_cue.string() + "\": ")) << (*reported)[0];

  expect_heard_whole(short_cue, 0.5);
}

// The server goes away and another takes its place between two cues, as when
// a desktop restarts its sound server: the connection the first cue made is
// dead, and the next cue connects afresh instead of failing.
TEST_F(InterruptedCue, ASoundServerRestartedBetweenCuesServesTheNextCue) {
  const auto cue = tone("cue.wav", 0.5);
  ASSERT_FALSE(cue.empty());
  const auto first = Cue(cue).wait();
  ASSERT_TRUE(first.has_value()) << "the first cue did not end";
  EXPECT_TRUE(first->empty()) << testing::PrintToString(*first);

  server_->stop(SIGKILL);
  server_ = test::PulseServer::start(dir_.path());
  ASSERT_TRUE(server_) << "the second server did not start";
  expect_heard_whole(cue, 0.5);
}

// A sink that no stream asked for less renders 2 s ahead, and takes back only
// as much as a new stream's latency: a cue on it may wait that long for its
// first request and to be heard, and the server may answer its drain seconds
// after the sound, or never.
class LongLatencySink : public InterruptedCue {
 protected:
  void SetUp() override {
    server_ = test::PulseServer::start(dir_.path(), test::SinkLatency::Long);
    ASSERT_TRUE(server_) << "the test's PulseAudio server did not start";
  }
};

TEST_F(LongLatencySink, ACueIsHeardWholeAndEndsSoonAfterItsSoundWithoutAStallLine) {
  const auto cue = tone("cue.wav", 0.5);
  ASSERT_FALSE(cue.empty());
  // With no recorder, nothing but the cue itself asks the sink for less.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto started = std::chrono::steady_clock::now();
    const auto reported = Cue(cue).wait();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(reported.has_value()) << "the cue did not end";
    EXPECT_TRUE(reported->empty()) << testing::PrintToString(*reported);
    // Its sound after at most the 2 s the sink had rendered ahead, then a short
    // tail: not seconds more waiting for a drain answer.
    EXPECT_LT(took.count(), 0.5 + 2.0 + 0.4);
    EXPECT_EQ(playing_streams(), "") << "the cue's stream is still open";
  }
  // A recorder that asks for as long a latency leaves the sink as it was, and
  // hears the cue whole.
  expect_heard_whole(cue, 0.5, 2000);
}

// The sink stops taking sound while a long cue plays (suspended, with the
// server still answering every question): that is a stall, and says so.
TEST_F(LongLatencySink, ASinkThatStopsTakingSoundEndsTheCueWithTheStallLine) {
  const auto long_cue = tone("long.wav", 30.0, 0.05);
  ASSERT_FALSE(long_cue.empty());
  Cue playing(long_cue);
  ASSERT_TRUE(wait_until_playing()) << "the cue never reached the server";
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(server_->pactl({"suspend-sink", test::PulseServer::sink, "1"}));
  const auto reported = playing.wait();
  server_->pactl({"suspend-sink", test::PulseServer::sink, "0"});
  ASSERT_TRUE(reported.has_value()) << "the cue was still waiting for the stopped sink";
  EXPECT_EQ(*reported, std::vector<std::string>{"play sound file \"" + long_cue.string() +
                                                "\": audio device stopped taking sound"});
}

struct Damaged {
  std::string file;
  std::vector<std::string> ffmpeg_options;
  // Picks noise that makes this decoder tell of the damage in its own way.
  std::uint32_t noise_seed;
};

void PrintTo(const Damaged& c, std::ostream* out) { *out << c.file; }

class DamagedCue : public InterruptedCue, public testing::WithParamInterface<Damaged> {};

// Bytes in the middle of a file overwritten with noise, as a bad copy or a bad
// sector leaves them: the damaged packets are skipped, the sound after them is
// heard, and the cue ends without a diagnostic. Each decoder reports damage its
// own way, some while taking the packet and some while giving the frame.
TEST_P(DamagedCue, DamagedPacketsAreSkippedAndTheRestIsHeard) {
  constexpr double seconds = 2.0;
  const auto file = path(GetParam().file);
  ASSERT_TRUE(test::write_ffmpeg_tone({.seconds = seconds, .sample_rate = 44100}, GetParam().ffmpeg_options, file));
  auto bytes = test::read_file(file);
  const auto noise = test::pseudo_random_bytes(bytes.size() / 20, GetParam().noise_seed);
  std::ranges::copy(noise, bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 45 / 100));
  test::write_file(file, bytes);

  std::optional<std::vector<std::string>> reported;
  const auto signal = record([&] { reported = Cue(file).wait(); });
  ASSERT_TRUE(reported.has_value()) << "the damaged cue did not end";
  EXPECT_TRUE(reported->empty()) << testing::PrintToString(*reported);
  // Cut off at the damage, the tone would end after 45 % of its length. An MP3
  // decoder also loses the frames whose bit reservoir lay in the damage.
  const auto tone = test::tone_span(signal, 0, 440, 0.25);
  ASSERT_TRUE(tone.has_value()) << "nothing of the tone was heard";
  EXPECT_GT(tone->seconds(signal.sample_rate), 0.7 * seconds) << "the sound after the damage was not heard";
  EXPECT_LT(tone->seconds(signal.sample_rate), seconds + 0.1);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedCue,
                         // The decoders refuse these packets as invalid data (MP3), fail to
                         // give their frames as invalid data (FLAC), and refuse them as an
                         // operation not permitted (AAC) or not yet implemented (AAC in MP4).
                         testing::Values(Damaged{"damaged.mp3", {"-c:a", "libmp3lame", "-f", "mp3"}, 11},
                                         Damaged{"damaged.flac", {"-c:a", "flac", "-f", "flac"}, 11},
                                         Damaged{"damaged.aac", {"-c:a", "aac", "-f", "adts"}, 2},
                                         Damaged{"damaged.m4a", {"-c:a", "aac", "-f", "ipod"}, 12}),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           std::ranges::replace(name, '.', '_');
                           return name;
                         });

}  // namespace
}  // namespace quorveen
