#include "app/sound_stack.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/sound_loader.h"

namespace quorveen {

// Shared with the loading thread, which may outlive the stack when the
// program ends while it still loads.
struct SoundStack::Shared {
  Loader load;
  std::ostream* diagnostics;
  std::mutex mutex{};
  std::condition_variable settled{};
  bool started = false;
  std::optional<std::expected<const SoundEntry*, Error>> outcome{};

  void run() {
    std::expected<const SoundEntry*, Error> loaded = std::unexpected(Error{"load sound module: failed"});
    try {
      loaded = load();
    } catch (const std::exception& error) {
      loaded = std::unexpected(Error{std::string("load sound module: ") + error.what()});
    } catch (...) {
    }
    if (!loaded) {
      std::string line = loaded.error().message + '\n';
      *diagnostics << line << std::flush;
    }
    {
      const std::lock_guard lock(mutex);
      outcome = std::move(loaded);
    }
    settled.notify_all();
  }
};

SoundStack::SoundStack(Loader load, std::ostream& diagnostics)
    : shared_(std::make_shared<Shared>(std::move(load), &diagnostics)) {}

std::shared_ptr<SoundStack> SoundStack::program_stack() {
  // One per process: the module is loaded, and a failure told, once.
  static const auto stack =
      std::make_shared<SoundStack>([places = sound_module_places()] { return load_sound_entry(places); });
  return stack;
}

void SoundStack::start_loading() {
  {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->started) {
      return;
    }
    shared_->started = true;
  }
  try {
    std::thread([shared = shared_] { shared->run(); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: load here rather than leave cues waiting for good.
    shared_->run();
  }
}

std::expected<void, Error> SoundStack::play_cue(const std::filesystem::path& file, std::ostream& diagnostics) {
  start_loading();
  const SoundEntry* entry = nullptr;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->settled.wait(lock, [&] { return shared_->outcome.has_value(); });
    if (!*shared_->outcome) {
      return std::unexpected(shared_->outcome->error());
    }
    entry = **shared_->outcome;
  }
  return entry->play_cue(file, diagnostics);
}

}  // namespace quorveen
