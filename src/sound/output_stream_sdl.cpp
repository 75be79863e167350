#include "sound/output_stream.h"

#include <SDL.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/version.h"

namespace quorveen {
namespace {

using namespace std::chrono_literals;

// The Windows build's output. A press is heard about one device buffer after
// its cue is queued, since SDL fills the server with that much silence as soon
// as a stream opens, and the sound breaks once SDL's device thread is late by
// a fraction of a buffer: 2048 frames (about 43 ms) is the smallest buffer
// that keeps a cue whole on a busy machine.
constexpr int requested_buffer_frames = 2048;
// How much sound may wait in the queue ahead of the device.
constexpr auto queue_ahead = 150ms;
// How much sound waits before the device starts: a cue thread that a loaded
// machine keeps from decoding its next chunk in time would otherwise let the
// device run dry just after the start. Decoding this much of a WAV cue takes
// well under a millisecond.
constexpr auto start_ahead = 100ms;
constexpr auto poll_interval = 2ms;
// A device that takes nothing for this long is gone.
constexpr auto stall_limit = 2s;

// SDL's device list and subsystem counter are not safe to change from two threads at once.
std::mutex& device_mutex() {
  static std::mutex mutex;
  return mutex;
}

Error open_error(const char* what) { return Error{std::string("open default audio stream: ") + what}; }

std::uint32_t bytes_for(std::chrono::microseconds span, AudioFormat format) {
  const auto frames = span.count() * format.sample_rate / 1'000'000;
  return static_cast<std::uint32_t>(frames * format.channels * static_cast<long long>(sizeof(float)));
}

// Starting SDL's audio connects to the sound server and lists its devices,
// which costs a cue a good part of its way to the first sample. So after the
// first stream that opens, one reference to it is kept for the run: SDL then
// waits on the server's socket and nothing more, so it costs no CPU while no
// cue plays. Guarded by the device mutex.
bool audio_kept = false;
// SDL's table has room for one device more than the cap: a cue refused here
// never reaches SDL's "too many devices", which would also cost the kept
// reference above. Guarded by the device mutex.
int open_streams = 0;

std::expected<SDL_AudioDeviceID, Error> open_device(AudioFormat& format, int& buffer_frames) {
  // Initialised anew whenever nothing holds it, so a sound server started after
  // the program is found.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unexpected(open_error(SDL_GetError()));

  SDL_AudioSpec wanted{};
  wanted.freq = 48000;
  wanted.channels = 2;
  // Ask for the device's own rate and channels, so the server has nothing left to convert.
  if (SDL_AudioSpec preferred{}; SDL_GetDefaultAudioInfo(nullptr, &preferred, 0) == 0) {
    if (preferred.freq > 0) wanted.freq = preferred.freq;
    if (preferred.channels > 0) wanted.channels = preferred.channels;
  }
  wanted.format = AUDIO_F32SYS;
  wanted.samples = requested_buffer_frames;
  SDL_AudioSpec obtained{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(
      nullptr, 0, &wanted, &obtained,
      SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device == 0) {
    auto error = open_error(SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return std::unexpected(std::move(error));
  }
  format = AudioFormat{obtained.freq, obtained.channels};
  buffer_frames = obtained.samples;
  return device;
}

}  // namespace

// Owns one SDL device; closing it gives its reference to SDL's audio back.
struct OutputStream::Impl {
  Impl(std::uint32_t device, AudioFormat format, int buffer_frames)
      : device(device), format(format), buffer_frames(buffer_frames) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    const std::lock_guard lock(device_mutex());
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    --open_streams;
  }

  std::chrono::microseconds buffer_duration() const {
    return std::chrono::microseconds(static_cast<long long>(buffer_frames) * 1'000'000 / format.sample_rate);
  }
  void start() {
    SDL_PauseAudioDevice(device, 0);
    started = true;
  }
  std::expected<void, Error> wait_until_queued_at_most(std::uint32_t bytes);

  std::uint32_t device;
  AudioFormat format;
  int buffer_frames;
  bool started = false;
};

std::expected<OutputStream, Error> OutputStream::open_default() {
  const std::lock_guard lock(device_mutex());
  static const bool prepared = [] {
    // Starting SDL's audio also starts its event layer, which by default takes
    // over SIGINT and SIGTERM for as long as a cue plays: the program would then
    // not end when asked to.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, std::string(product_id).c_str());
    return true;
  }();
  (void)prepared;
  if (open_streams >= max_open_streams) return std::unexpected(open_error("too many streams open at once"));

  AudioFormat format;
  int buffer_frames = 0;
  auto device = open_device(format, buffer_frames);
  if (!device && audio_kept) {
    // The kept connection may lead to a server that has gone (and perhaps come
    // back): let it go and start afresh once.
    audio_kept = false;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device = open_device(format, buffer_frames);
  }
  if (!device) return std::unexpected(device.error());
  if (!audio_kept) audio_kept = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  ++open_streams;
  return OutputStream(std::make_unique<Impl>(*device, format, buffer_frames));
}

OutputStream::OutputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputStream::OutputStream(OutputStream&&) noexcept = default;
OutputStream::~OutputStream() = default;

void OutputStream::release_thread_state() { SDL_TLSCleanup(); }

AudioFormat OutputStream::format() const { return impl_->format; }

std::expected<void, Error> OutputStream::queue(std::span<const float> frames) {
  if (frames.empty()) return {};
  if (SDL_QueueAudio(impl_->device, frames.data(), static_cast<std::uint32_t>(frames.size_bytes())) != 0) {
    return std::unexpected(Error{std::string("queue sound: ") + SDL_GetError()});
  }
  if (!impl_->started) {
    if (SDL_GetQueuedAudioSize(impl_->device) < bytes_for(start_ahead, impl_->format)) return {};
    impl_->start();
  }
  return impl_->wait_until_queued_at_most(bytes_for(queue_ahead, impl_->format));
}

std::expected<void, Error> OutputStream::drain() {
  if (!impl_->started) {
    if (SDL_GetQueuedAudioSize(impl_->device) == 0) return {};
    impl_->start();
  }
  if (auto waited = impl_->wait_until_queued_at_most(0); !waited) return waited;
  // The queue empties when the device has taken the last buffer, not when that
  // buffer has been heard: wait for it too, or the end of the sound is cut off.
  std::this_thread::sleep_for(2 * impl_->buffer_duration());
  return {};
}

std::expected<void, Error> OutputStream::Impl::wait_until_queued_at_most(std::uint32_t bytes) {
  auto queued = SDL_GetQueuedAudioSize(device);
  auto last_progress = std::chrono::steady_clock::now();
  while (queued > bytes) {
    if (SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING) {
      return std::unexpected(Error{"audio device stopped"});
    }
    std::this_thread::sleep_for(poll_interval);
    const auto now_queued = SDL_GetQueuedAudioSize(device);
    const auto now = std::chrono::steady_clock::now();
    if (now_queued < queued) {
      last_progress = now;
    } else if (now - last_progress > stall_limit) {
      return std::unexpected(Error{"audio device stopped taking sound"});
    }
    queued = now_queued;
  }
  return {};
}

}  // namespace quorveen
