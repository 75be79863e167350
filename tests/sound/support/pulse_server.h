#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "process.h"
#include "signal_analysis.h"
#include "temp_dir.h"

namespace quorveen::test {

// Points this process (and what it starts) at a sound server in `dir`, so that
// nothing is read or written under the real home directory, and no cue can
// reach a real sound card.
void use_sound_server_in(const std::filesystem::path& dir);

// How the test server's sink runs.
enum class SinkLatency {
  // Without rewinds and at the latency its streams ask for, as most hardware
  // sinks run: what it has rendered stays rendered, so its monitor is a
  // faithful record.
  AsAsked,
  // With rewinds: while no stream asks for less it renders 2 s ahead, and it
  // can take back only as much as a new stream's latency.
  Long,
};

// A private PulseAudio server with one null sink, 48 kHz stereo, as the default
// output. Stopped when destroyed.
class PulseServer {
 public:
  static constexpr const char* sink = "quorveen_test";

  // Null when the server did not come up within a few seconds.
  static std::unique_ptr<PulseServer> start(const std::filesystem::path& dir,
                                            SinkLatency latency = SinkLatency::AsAsked);

  explicit PulseServer(const std::vector<std::string>& argv) : process_(argv) {}

  // Runs pactl against this server; true on success.
  bool pactl(const std::vector<std::string>& arguments) const;

  // Ends the server with `signal` (SIGKILL: it vanishes without a word to its clients).
  void stop(int signal) { process_.stop(signal); }
  // Signals the server and leaves it be: SIGSTOP freezes it with its clients
  // still connected, SIGCONT thaws it.
  void send(int signal) { process_.send(signal); }

 private:
  BackgroundProcess process_;
};

// Records the null sink's monitor into a WAV file from construction until stop(),
// asking the server for `latency_ms`: a short one keeps the sink at that latency too.
class Recorder {
 public:
  explicit Recorder(const std::filesystem::path& file, int latency_ms = 10);
  // True once samples are arriving.
  bool wait_until_recording();
  // Ends the recording and reads it back.
  std::optional<Signal> stop();

 private:
  std::filesystem::path file_;
  BackgroundProcess process_;
};

}  // namespace quorveen::test
