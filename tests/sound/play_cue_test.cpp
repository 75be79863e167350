#include "sound/play_cue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sound/output_stream.h"
#include "support/fixtures.h"
#include "support/pulse_server.h"
#include "support/signal_analysis.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

namespace quorveen {
namespace {

using namespace std::chrono_literals;
using test::lines;
using test::Tone;

// Plays through the real play_cue into a private PulseAudio server's null sink and
// listens at the sink's monitor.
class PlayCueThroughServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    server_ = test::PulseServer::start(dir_->path());
  }
  static void TearDownTestSuite() {
    server_.reset();
    dir_.reset();
  }
  void SetUp() override { ASSERT_TRUE(server_) << "the test's PulseAudio server did not start"; }

  static std::filesystem::path path(const std::string& name) { return dir_->path() / name; }

  // What arrived at the sink while `play` ran.
  static test::Signal record(const std::function<void()>& play) {
    static int count = 0;
    test::Recorder recorder(path("recording" + std::to_string(++count) + ".wav"));
    EXPECT_TRUE(recorder.wait_until_recording());
    play();
    std::this_thread::sleep_for(300ms);
    auto signal = recorder.stop();
    EXPECT_TRUE(signal.has_value()) << "no readable recording";
    return signal.value_or(test::Signal{});
  }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::unique_ptr<test::PulseServer> server_;
};

struct PlayedCase {
  std::string file;
  std::vector<std::string> ffmpeg_options;  // empty: our own big-endian WAV
  Tone tone;
  double length_tolerance;  // seconds
  double level_tolerance;   // share of the amplitude
};

void PrintTo(const PlayedCase& c, std::ostream* out) { *out << c.file; }

class PlayCueFormats : public PlayCueThroughServer, public testing::WithParamInterface<PlayedCase> {};

// The whole sound arrives, in both channels of the stereo sink, at the file's own
// level: mono spread to stereo keeps volume 1, the tail is not cut, nothing is doubled.
TEST_P(PlayCueFormats, WholeCueArrivesAtTheFilesLevel) {
  const auto& c = GetParam();
  const auto file = path(c.file);
  ASSERT_TRUE(c.ffmpeg_options.empty() ? test::write_rifx_tone(c.tone, test::RifxEncoding::S24, file)
                                       : test::write_ffmpeg_tone(c.tone, c.ffmpeg_options, file));
  std::ostringstream diagnostics;
  std::expected<void, Error> played;
  const auto signal = record([&] { played = play_cue(file, diagnostics); });
  EXPECT_EQ(diagnostics.str(), "");
  EXPECT_TRUE(played.has_value()) << played.error().message;

  const auto heard = test::audible_span(signal);
  ASSERT_TRUE(heard.has_value()) << "nothing arrived at the sink";
  EXPECT_NEAR(heard->seconds(signal.sample_rate), c.tone.seconds, c.length_tolerance);
  const auto middle = test::inner(*heard, 0.15);
  for (int channel = 0; channel < signal.channels; ++channel) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    EXPECT_NEAR(test::tone_amplitude(signal, channel, c.tone.frequency, middle), c.tone.amplitude,
                c.tone.amplitude * c.level_tolerance);
    EXPECT_GT(test::tone_purity(signal, channel, c.tone.frequency, middle), 0.95);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayCueFormats,
    testing::Values(
        PlayedCase{"mono.wav", {"-c:a", "pcm_s16le"}, Tone{.seconds = 0.6, .sample_rate = 44100}, 0.03, 0.05},
        PlayedCase{"stereo_flac.bin",
                   {"-c:a", "flac", "-f", "flac"},
                   Tone{.frequency = 660, .seconds = 0.6, .sample_rate = 48000, .channels = 2},
                   0.03,
                   0.05},
        PlayedCase{"big_endian.wav", {}, Tone{.frequency = 550, .seconds = 0.6, .sample_rate = 22050}, 0.03, 0.05},
        PlayedCase{"tone.mp3",
                   {"-c:a", "libmp3lame", "-f", "mp3"},
                   Tone{.seconds = 0.6, .sample_rate = 44100, .channels = 2},
                   0.06,
                   0.1},
        PlayedCase{"tone.ogg", {"-c:a", "libvorbis"}, Tone{.seconds = 0.6, .sample_rate = 48000}, 0.06, 0.1},
        PlayedCase{"tone.m4a", {"-c:a", "aac"}, Tone{.seconds = 0.6, .sample_rate = 44100}, 0.06, 0.1}),
    [](const auto& info) {
      std::string name = info.param.file;
      std::ranges::replace(name, '.', '_');
      return name;
    });

TEST_F(PlayCueThroughServer, OverlappingCuesAreMixed) {
  const auto low = path("low.wav");
  const auto high = path("high.wav");
  ASSERT_TRUE(
      test::write_ffmpeg_tone({.frequency = 440, .amplitude = 0.3, .seconds = 1.0}, {"-c:a", "pcm_s16le"}, low));
  ASSERT_TRUE(
      test::write_ffmpeg_tone({.frequency = 660, .amplitude = 0.3, .seconds = 1.0}, {"-c:a", "pcm_s16le"}, high));

  std::ostringstream first_diagnostics;
  std::ostringstream second_diagnostics;
  const auto signal = record([&] {
    std::jthread first([&] { play_cue(low, first_diagnostics); });
    std::this_thread::sleep_for(400ms);
    std::jthread second([&] { play_cue(high, second_diagnostics); });
  });
  EXPECT_EQ(first_diagnostics.str() + second_diagnostics.str(), "");

  // Each cue is judged from where its own tone begins: how long a stream takes
  // to open varies with the machine's load.
  const auto rate = signal.sample_rate;
  for (int channel = 0; channel < signal.channels; ++channel) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    const auto low_span = test::tone_span(signal, channel, 440, 0.15);
    const auto high_span = test::tone_span(signal, channel, 660, 0.15);
    ASSERT_TRUE(low_span && high_span) << "a cue is missing";
    EXPECT_NEAR(low_span->seconds(rate), 1.0, 0.05);
    EXPECT_NEAR(high_span->seconds(rate), 1.0, 0.05);
    // Side by side, not one after the other.
    const test::Span both{std::max(low_span->begin, high_span->begin), std::min(low_span->end, high_span->end)};
    ASSERT_GT(both.end, both.begin) << "the cues did not overlap";
    EXPECT_GT(both.seconds(rate), 0.3);
    const auto mixed = test::inner(both, 0.1);
    EXPECT_NEAR(test::tone_amplitude(signal, channel, 440, mixed), 0.3, 0.03);
    EXPECT_NEAR(test::tone_amplitude(signal, channel, 660, mixed), 0.3, 0.03);
  }
}

// Keeps every core busy, at the cue thread's own priority, while it lives.
class BusyMachine {
 public:
  BusyMachine() {
    const unsigned count = std::max(1U, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        std::uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        result_.fetch_add(x, std::memory_order_relaxed);
      });
    }
  }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;
  ~BusyMachine() { stop_ = true; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<std::uint64_t> result_ = 0;
  std::vector<std::jthread> threads_;  // last: joined before the flag goes
};

// With every core busy, steady tones, one at the device's own format and one it
// must convert, still arrive whole, round after round: no dropout anywhere in
// them, and nothing added to their length.
TEST_F(PlayCueThroughServer, CuesOnABusyMachineArriveWithoutDropouts) {
  const std::vector<std::pair<std::filesystem::path, Tone>> cues{
      {path("busy_native.wav"), Tone{.seconds = 1.0, .sample_rate = 48000, .channels = 2}},
      {path("busy_converted.wav"), Tone{.frequency = 550, .seconds = 1.0, .sample_rate = 44100, .channels = 1}},
  };
  for (const auto& [file, tone] : cues) ASSERT_TRUE(test::write_ffmpeg_tone(tone, {"-c:a", "pcm_s16le"}, file));

  const BusyMachine busy;
  for (int round = 0; round < 3; ++round) {
    for (const auto& [file, tone] : cues) {
      SCOPED_TRACE(file.filename().string() + ", round " + std::to_string(round));
      std::ostringstream diagnostics;
      const auto signal = record([&] { play_cue(file, diagnostics); });
      EXPECT_EQ(diagnostics.str(), "");
      const auto heard = test::audible_span(signal);
      ASSERT_TRUE(heard.has_value()) << "nothing arrived at the sink";
      EXPECT_NEAR(heard->seconds(signal.sample_rate), tone.seconds, 0.015);
      const auto steady = test::inner(*heard, 0.01);
      for (int channel = 0; channel < signal.channels; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        // 3 ms windows: a tone of this level has an RMS of 0.35 in each.
        EXPECT_GT(test::quietest_window_rms(signal, channel, steady, 0.003), 0.7 * tone.amplitude / std::sqrt(2.0));
      }
    }
  }
}

TEST_F(PlayCueThroughServer, MissingFileIsSilentWhileTheNextCuePlays) {
  const auto good = path("right.wav");
  const auto missing = path("no_such_cue.wav");
  ASSERT_TRUE(test::write_ffmpeg_tone({.seconds = 0.5}, {"-c:a", "pcm_s16le"}, good));

  std::ostringstream missing_diagnostics;
  std::ostringstream good_diagnostics;
  const auto signal = record([&] {
    std::jthread failing([&] { play_cue(missing, missing_diagnostics); });
    std::jthread playing([&] { play_cue(good, good_diagnostics); });
  });

  const auto reported = lines(missing_diagnostics.str());
  ASSERT_EQ(reported.size(), 1U) << missing_diagnostics.str();
  EXPECT_TRUE(reported[0].starts_with("open sound file")) << reported[0];
  EXPECT_NE(reported[0].find("no_such_cue.wav"), std::string::npos) << reported[0];
  EXPECT_EQ(good_diagnostics.str(), "");

  const auto heard = test::audible_span(signal);
  ASSERT_TRUE(heard.has_value());
  EXPECT_NEAR(heard->seconds(signal.sample_rate), 0.5, 0.03);
  EXPECT_NEAR(test::tone_amplitude(signal, 0, 440, test::inner(*heard, 0.15)), 0.5, 0.025);
}

// A failed cue closes the stream it opened: more failures than the device layer
// has streams, and a cue after them still plays.
TEST_F(PlayCueThroughServer, FailedCuesReleaseTheirStreams) {
  const auto garbage = path("garbage.wav");
  const auto opus = path("opus.ogg");
  const auto good = path("good.wav");
  test::write_file(garbage, test::pseudo_random_bytes(4096, 3));
  ASSERT_TRUE(test::write_ffmpeg_tone({.sample_rate = 48000}, {"-c:a", "libopus"}, opus));
  ASSERT_TRUE(test::write_ffmpeg_tone({.seconds = 0.4}, {"-c:a", "pcm_s16le"}, good));

  const std::array failing{path("missing.wav"), garbage, opus, dir_->path()};
  for (int i = 0; i < OutputStream::max_open_streams + 4; ++i) {
    const auto& file = failing[static_cast<std::size_t>(i) % failing.size()];
    std::ostringstream diagnostics;
    const auto played = play_cue(file, diagnostics);
    const auto reported = lines(diagnostics.str());
    ASSERT_EQ(reported.size(), 1U) << file << ": " << diagnostics.str();
    EXPECT_FALSE(reported[0].starts_with("open default audio stream")) << reported[0];
    ASSERT_FALSE(played.has_value()) << file;
    EXPECT_EQ(played.error().message, reported[0]) << "the failure is the line it wrote";
  }

  std::ostringstream diagnostics;
  const auto signal = record([&] { play_cue(good, diagnostics); });
  EXPECT_EQ(diagnostics.str(), "");
  const auto heard = test::audible_span(signal);
  ASSERT_TRUE(heard.has_value()) << "the cue after the failures was silent";
  EXPECT_NEAR(heard->seconds(signal.sample_rate), 0.4, 0.03);
}

// One cue more than the device layer has streams, at the same moment: that one is
// silent with its diagnostic, and the others play.
TEST_F(PlayCueThroughServer, CueBeyondTheDeviceLimitIsSilent) {
  // At the device's own rate and layout: sixteen cues converted at once outrun
  // two cores under the thread checker, and this is about the limit, not the
  // converter.
  const auto file = path("long.wav");
  ASSERT_TRUE(test::write_ffmpeg_tone({.amplitude = 0.02, .seconds = 2.0, .sample_rate = 48000, .channels = 2},
                                      {"-c:a", "pcm_s16le"}, file));

  constexpr int cues = OutputStream::max_open_streams + 1;
  std::array<std::ostringstream, cues> diagnostics;
  const auto signal = record([&] {
    std::vector<std::jthread> threads;
    for (auto& out : diagnostics) threads.emplace_back([&file, &out] { play_cue(file, out); });
  });

  std::vector<std::string> reported;
  for (const auto& out : diagnostics) {
    for (auto& line : lines(out.str())) reported.push_back(std::move(line));
  }
  ASSERT_EQ(reported.size(), 1U) << testing::PrintToString(reported);
  EXPECT_TRUE(reported[0].starts_with("open default audio stream")) << reported[0];
  // The streams open one after another, so the last cue starts a little later
  // (more so under a sanitizer), but well before two cues in a row would end.
  const auto heard = test::audible_span(signal, 0.005);
  ASSERT_TRUE(heard.has_value());
  EXPECT_GE(heard->seconds(signal.sample_rate), 1.97);
  EXPECT_LT(heard->seconds(signal.sample_rate), 3.5);
}

// The program's own signal handling (closing on SIGTERM, SIGINT) must not change
// while a cue plays; an audio library may take them over (SDL, unless told not
// to, turns them into events nobody reads).
TEST_F(PlayCueThroughServer, PlayingLeavesSignalHandlingAlone) {
  const auto file = path("signals.wav");
  ASSERT_TRUE(test::write_ffmpeg_tone({.seconds = 0.5}, {"-c:a", "pcm_s16le"}, file));
  const auto handler = [](int signal) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler;
  };
  ASSERT_EQ(handler(SIGTERM), SIG_DFL);
  ASSERT_EQ(handler(SIGINT), SIG_DFL);

  std::ostringstream diagnostics;
  std::jthread cue([&] { play_cue(file, diagnostics); });
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(handler(SIGTERM), SIG_DFL);
  EXPECT_EQ(handler(SIGINT), SIG_DFL);
  cue.join();
  EXPECT_EQ(diagnostics.str(), "");
}

// The four cues the game ships, from the build's data folder: each arrives
// whole and at its own level, as loud in the sink as in the file.
TEST_F(PlayCueThroughServer, OurOwnCuesArriveWholeAtTheirOwnLevel) {
  for (const char* name : {"right_sound.wav", "wrong_sound.wav", "failed_sound.wav", "success_sound.wav"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path file = std::filesystem::path(QUORVEEN_DATA_DIR) / "sound" / name;
    const auto original = test::read_wav(file);
    ASSERT_TRUE(original.has_value()) << file;
    std::ostringstream diagnostics;
    const auto signal = record([&] { play_cue(file, diagnostics); });
    EXPECT_EQ(diagnostics.str(), "");

    const auto in_file = test::audible_span(*original);
    const auto heard = test::audible_span(signal);
    ASSERT_TRUE(in_file.has_value());
    ASSERT_TRUE(heard.has_value()) << "nothing arrived at the sink";
    EXPECT_NEAR(heard->seconds(signal.sample_rate), in_file->seconds(original->sample_rate), 0.015);
    const auto loudest = [](const test::Signal& s) {
      return std::ranges::max(s.samples, {}, [](float x) { return std::abs(x); });
    };
    // A busy sound server can swallow the first milliseconds of a stream, and
    // with them part of a short cue's attack, so the peak heard may fall short
    // of the file's; it must never exceed it. The exact gain of the path is
    // held by the steady tones of PlayCueFormats.
    EXPECT_LE(std::abs(loudest(signal)), 1.05F * std::abs(loudest(*original)));
    EXPECT_GE(std::abs(loudest(signal)), 0.6F * std::abs(loudest(*original)));
  }
}

// inotify tells whether anything opened the file.
class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& file)
      : descriptor_(inotify_init1(IN_NONBLOCK)), watch_(inotify_add_watch(descriptor_, file.c_str(), IN_OPEN)) {}
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  ~OpenWatch() { close(descriptor_); }

  bool valid() const { return descriptor_ >= 0 && watch_ >= 0; }
  bool opened() const {
    alignas(inotify_event) std::array<char, 4096> events{};
    return read(descriptor_, events.data(), events.size()) > 0;
  }

 private:
  int descriptor_;
  int watch_;
};

// Sends the process's standard error to a file while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::filesystem::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(target, STDERR_FILENO);
    close(target);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() { restore(); }

  std::string text() {
    restore();
    std::ifstream in(file_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

  std::filesystem::path file_;
  int saved_ = -1;
};

struct NoServer {
  std::string name;
  // False: nothing tells the audio libraries which way to go, as in the field;
  // ALSA, should anything try it, is given a configuration without devices so
  // that no real card is found.
  bool pin_driver;
};

void PrintTo(const NoServer& c, std::ostream* out) { *out << c.name; }

class PlayCueWithoutServer : public testing::TestWithParam<NoServer> {};

TEST_P(PlayCueWithoutServer, EveryCueIsSilentWithOneLineAndOpensNoFile) {
  const test::TempDir dir;
  test::use_sound_server_in(dir.path());  // nothing listens there
  if (!GetParam().pin_driver) {
    unsetenv("SDL_AUDIODRIVER");
    test::write_file(dir / "alsa.conf", std::string());
    setenv("ALSA_CONFIG_PATH", (dir / "alsa.conf").c_str(), 1);
  }
  const auto file = dir / "right_sound.wav";
  ASSERT_TRUE(test::write_ffmpeg_tone({}, {"-c:a", "pcm_s16le"}, file));
  OpenWatch watch(file);
  ASSERT_TRUE(watch.valid());

  StderrCapture stderr_output(dir / "stderr.txt");
  for (int cue = 0; cue < 4; ++cue) {
    std::ostringstream diagnostics;
    const auto played = play_cue(file, diagnostics);
    const auto reported = lines(diagnostics.str());
    ASSERT_EQ(reported.size(), 1U) << diagnostics.str();
    EXPECT_TRUE(reported[0].starts_with("open default audio stream")) << reported[0];
    ASSERT_FALSE(played.has_value());
    EXPECT_EQ(played.error().message, reported[0]);
  }
  EXPECT_EQ(stderr_output.text(), "") << "libraries wrote their own lines";
  EXPECT_FALSE(watch.opened()) << "a cue opened its file without an output stream";

  std::ifstream{file};
  EXPECT_TRUE(watch.opened()) << "the watch itself does not see opens";
}

INSTANTIATE_TEST_SUITE_P(Drivers, PlayCueWithoutServer,
                         testing::Values(NoServer{"pulseaudio", true}, NoServer{"any", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorveen
