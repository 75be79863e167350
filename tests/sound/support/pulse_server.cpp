/*
 * Runs a private PulseAudio server for a test and records what its null sink plays. Starting the
 * server writes a script, launches the child process and polls it with pactl until it answers; the
 * recorder runs parecord on the sink's monitor and reads the WAV back once stopped. The
 * environment variables set here are process-wide, and the child programs find the server through
 * them.
 */
#include "pulse_server.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace quorveen::test {
namespace {

using namespace std::chrono_literals;

// The deadline is checked only between calls, so a slow `ready` can overrun `limit`: a 5 s pactl
// call begun just before a 10 s deadline ends near 15 s.
template <typename Ready>
bool wait_for(Ready ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace

void use_sound_server_in(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "run");
  // Qt and PulseAudio both refuse a runtime directory others may enter.
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + (dir / "native").string()).c_str(), 1);
}

std::unique_ptr<PulseServer> PulseServer::start(const std::filesystem::path& dir, SinkLatency latency) {
  use_sound_server_in(dir);
  const auto script = dir / "server.pa";
  // A rewinding null sink renders the start of a new stream twice, and its
  // monitor then shows a gap in sound that played whole.
  std::ofstream(script) << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                        << (dir / "native").string() << "\nload-module module-null-sink sink_name=" << sink
                        << " rate=48000 channels=2" << (latency == SinkLatency::AsAsked ? " norewinds=1" : "")
                        << "\nset-default-sink " << sink << "\n";
  // The script's stream was a temporary, closed at its semicolon, so the file is complete before
  // the server starts.
  auto server = std::make_unique<PulseServer>(
      std::vector<std::string>{"pulseaudio", "-n", "-F", script.string(), "--exit-idle-time=-1", "--daemonize=no"});
  // Returning null destroys `server`, which stops the child.
  if (!wait_for([&] { return server->pactl({"info"}); }, 10s)) return nullptr;
  return server;
}

bool PulseServer::pactl(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program(argv, 5s) == 0;
}

Recorder::Recorder(const std::filesystem::path& file, int latency_ms)
    : file_(file),
      process_({"parecord", std::string("--device=") + PulseServer::sink + ".monitor",
                "--latency-msec=" + std::to_string(latency_ms), "--file-format=wav", "--format=float32le",
                "--rate=48000", "--channels=2", file.string()}) {}

bool Recorder::wait_until_recording() {
  const bool growing = wait_for(
      [&] {
        // For a missing file file_size returns the largest value, not 0, so the error code must be
        // tested too. 16 KiB is about 43 ms of sound.
        std::error_code ignored;
        return std::filesystem::file_size(file_, ignored) > 16 * 1024 && !ignored;
      },
      10s);
  // Let the stream settle so the recording is steady before anything plays.
  std::this_thread::sleep_for(300ms);
  return growing;
}

std::optional<Signal> Recorder::stop() {
  process_.stop(SIGINT);
  return read_wav(file_);
}

}  // namespace quorveen::test
