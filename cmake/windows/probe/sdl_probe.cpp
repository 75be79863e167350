/*
 * Checks SDL's audio from the list of compiled-in drivers to a tone played on the default device.
 * The order is fixed: initialise, open the device, queue the tone, unpause, wait for the queue to
 * empty. Failing to initialise or to open ends the probe at once, while other failures are counted
 * and the checks go on. The define must come before SDL.h, which could otherwise rename main.
 */
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "probe.h"

// Opens the default device of the driver SDL_AUDIODRIVER names (or SDL's own
// choice) and plays a 1.5 s 440 Hz tone at amplitude 0.5 through it.
int sdl_probe() {
  // Tells SDL that the program brings its own main, which goes with the define above.
  SDL_SetMainReady();
  int failures = 0;
  const auto report = [&](bool ok, const std::string& what) {
    if (!ok) ++failures;
    std::printf("%s sdl: %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
  };

  SDL_version linked{};
  SDL_GetVersion(&linked);
  std::set<std::string> drivers;
  std::string listed;
  for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
    drivers.insert(SDL_GetAudioDriver(i));
    listed += std::string(" ") + SDL_GetAudioDriver(i);
  }
  std::printf("info sdl: %d.%d.%d, audio drivers:%s\n", linked.major, linked.minor, linked.patch, listed.c_str());
  for (const char* wanted : {"wasapi", "directsound", "winmm"}) {
    report(drivers.contains(wanted), std::string("driver compiled in: ") + wanted);
  }

  if (SDL_Init(SDL_INIT_AUDIO) != 0) {
    report(false, std::string("SDL_Init(SDL_INIT_AUDIO): ") + SDL_GetError());
    return 1;
  }
  report(true, std::string("audio initialised with driver ") + SDL_GetCurrentAudioDriver());

  SDL_AudioSpec wanted{};
  wanted.freq = 48000;
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 2;
  wanted.samples = 1024;
  SDL_AudioSpec got{};
  // A null name picks the default device, and the last 0 allows no format changes, so SDL converts
  // internally if the hardware differs.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
  if (device == 0) {
    report(false, std::string("open default audio device: ") + SDL_GetError());
    SDL_Quit();
    return 1;
  }
  report(got.freq == wanted.freq && got.format == wanted.format && got.channels == wanted.channels,
         "device opened at " + std::to_string(got.freq) + " Hz, " + std::to_string(got.channels) + " channels");

  // At 48000 Hz this is 72000 frames of two floats, 144000 in all, or 1.5 s.
  std::vector<float> tone(static_cast<std::size_t>(got.freq) * 3 / 2 * 2);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    // Integer division gives both samples of a frame the same time, so left and right are equal.
    const double t = static_cast<double>(i / 2) / got.freq;
    tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
  }
  report(SDL_QueueAudio(device, tone.data(), static_cast<Uint32>(tone.size() * sizeof(float))) == 0, "tone queued");
  // Devices open paused; starting after the tone is queued means there is sound from the first
  // buffer.
  SDL_PauseAudioDevice(device, 0);
  const Uint64 start = SDL_GetTicks64();
  while (SDL_GetQueuedAudioSize(device) > 0 && SDL_GetTicks64() - start < 10000) SDL_Delay(10);
  const Uint64 played = SDL_GetTicks64() - start;
  // The queue empties about one buffer before the sound has left the device.
  SDL_Delay(static_cast<Uint32>(1000 * got.samples / got.freq) + 100);
  // A queue that empties much faster than real time fails; 1300 ms allows for the last buffers
  // being fetched ahead of their playing.
  report(SDL_GetQueuedAudioSize(device) == 0 && played >= 1300,
         "queue drained after " + std::to_string(played) + " ms (1500 ms of sound)");
  SDL_CloseAudioDevice(device);
  SDL_Quit();
  std::printf("%s sdl: %d failures\n", failures == 0 ? "ok  " : "FAIL", failures);
  return failures == 0 ? 0 : 1;
}
