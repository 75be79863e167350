#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>

#include "common/error.h"
#include "sound/sound_entry.h"

namespace quorveen {

// The program's way to the sound layer, which it loads after the first frame
// rather than before main. Loading runs on a thread of its own; a cue asked
// for meanwhile waits for it (on a condition, never by polling), and a cue
// asked for before loading began starts it. When loading fails, one line says
// why and every cue fails with that text without writing more: the game goes
// on silent.
class SoundStack {
 public:
  using Loader = std::function<std::expected<const SoundEntry*, Error>()>;

  // `load` runs once, on the loading thread; `diagnostics` gets the line of a
  // failed load.
  explicit SoundStack(Loader load, std::ostream& diagnostics = std::cerr);

  // The program's own, one for the whole process: the module from
  // sound_module_places(), or the sound layer linked in.
  static std::shared_ptr<SoundStack> program_stack();

  // Starts loading, once; later calls do nothing. Returns at once.
  void start_loading();

  // Plays one cue to its end (see play_cue in the sound layer), once loading
  // is over. Called on a cue's own thread.
  std::expected<void, Error> play_cue(const std::filesystem::path& file, std::ostream& diagnostics);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorveen
