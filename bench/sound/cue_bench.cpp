// Measures cue playback from the outside, against a running sound server:
//   cue_bench latency <cue file> <presses> <monitor source>
//     press -> first audible sample at the sink's monitor, per press; median and worst
//   cue_bench play <file>
//     plays one file through play_cue; reports wall time and peak resident memory
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitor_tap.h"
#include "sound/play_cue.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int latency(const std::string& file, int presses, const std::string& source) {
  quorveen::bench::MonitorTap tap(source);
  std::this_thread::sleep_for(1500ms);  // past the monitor's start-up burst
  std::vector<double> results;
  for (int i = 0; i < presses; ++i) {
    const auto pressed = Clock::now();
    std::thread([file] { quorveen::play_cue(file, std::cerr); }).detach();
    std::this_thread::sleep_for(700ms);
    const auto heard = tap.first_audible_after(pressed);
    if (!heard) {
      std::cout << "press " << i + 1 << ": nothing heard\n";
      continue;
    }
    results.push_back(milliseconds(heard->at - pressed));
    std::cout << "press " << i + 1 << ": " << results.back() << " ms\n";
  }
  if (results.empty()) return 1;
  std::ranges::sort(results);
  const auto n = results.size();
  const double median = n % 2 == 1 ? results[n / 2] : (results[n / 2 - 1] + results[n / 2]) / 2;
  std::cout << "heard " << n << " of " << presses << "; median " << median << " ms, worst " << results.back()
            << " ms\n";
  return n == static_cast<std::size_t>(presses) ? 0 : 1;
}

std::string status_field(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  }
  return "?";
}

int play(const std::string& file) {
  const auto started = Clock::now();
  quorveen::play_cue(file, std::cerr);
  std::cout << "played in " << milliseconds(Clock::now() - started) / 1000.0 << " s; peak resident memory"
            << status_field("VmHWM") << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "latency") return latency(args[1], std::stoi(args[2]), args[3]);
  if (args.size() == 2 && args[0] == "play") return play(args[1]);
  std::cerr << "usage: cue_bench latency <cue file> <presses> <monitor source>\n"
               "       cue_bench play <file>\n";
  return 2;
}
