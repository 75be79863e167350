#pragma once

#include <expected>
#include <filesystem>
#include <ostream>

#include "common/error.h"

namespace quorveen {

// The cue task's work: plays the whole file on the default output and returns
// when it has been heard. Blocks for the length of the sound, so the runtime runs
// it on a thread of its own; cues on different threads play over each other.
// Never throws. A cue that cannot play is silent, writes one line to
// `diagnostics` (a missing stream: "open default audio stream: ...") and
// fails with the same text.
std::expected<void, Error> play_cue(const std::filesystem::path& file, std::ostream& diagnostics);

}  // namespace quorveen
