#include "sound/play_cue.h"

#include <algorithm>
#include <exception>
#include <expected>
#include <string>

#include "common/error.h"
#include "common/platform/platform.h"
#include "sound/byte_source.h"
#include "sound/decoder.h"
#include "sound/format_converter.h"
#include "sound/output_stream.h"

namespace quorveen {
namespace {

Error about_file(const std::string& action, const std::filesystem::path& file, const Error& cause) {
  return Error{action + " \"" + platform::path_text(file) + "\": " + cause.message};
}

// One write per line, so the lines of cues failing at the same moment do not interleave.
void write_line(std::ostream& out, std::string text) {
  std::ranges::replace(text, '\n', ' ');
  std::ranges::replace(text, '\r', ' ');
  text += '\n';
  out << text << std::flush;
}

// Converts to the stream's rate and channels at the file's own level, and
// decodes as it plays, so only a short stretch of converted sound is held at
// any time; returns once the last of it is queued.
std::expected<void, Error> queue_all(Decoder& decoder, OutputStream& stream) {
  auto converter = FormatConverter::create(decoder.format(), stream.format());
  if (!converter) return std::unexpected(converter.error());
  while (true) {
    auto chunk = decoder.next_chunk();
    if (!chunk) return std::unexpected(chunk.error());
    const auto converted = chunk->empty() ? converter->flush() : converter->convert(*chunk);
    if (auto queued = stream.queue(converted); !queued) return queued;
    if (chunk->empty()) return {};
  }
}

// In this order: open the stream, then the file, then the decoder, and play. The
// stream is closed again on every path, failures included.
std::expected<void, Error> play_file(const std::filesystem::path& file) {
  auto stream = OutputStream::open_default();
  if (!stream) return std::unexpected(stream.error());

  auto source = open_file_source(file);
  if (!source) return std::unexpected(about_file("open sound file", file, source.error()));
  auto decoder = Decoder::open(std::move(*source));
  if (!decoder) return std::unexpected(about_file("decode sound file", file, decoder.error()));

  // On a decoding error what was queued before still plays.
  const auto appended = queue_all(**decoder, *stream);
  const auto ended = stream->drain();
  if (!appended) return std::unexpected(about_file("play sound file", file, appended.error()));
  if (!ended) return std::unexpected(about_file("play sound file", file, ended.error()));
  return {};
}

std::expected<void, Error> reported(std::ostream& diagnostics, std::expected<void, Error> played) {
  if (!played) {
    write_line(diagnostics, played.error().message);
  }
  return played;
}

// For failures met while handling an exception: describing them may throw in
// turn, and the cue must still only fall silent.
template <typename Describe>
std::expected<void, Error> reported_exception(std::ostream& diagnostics, Describe describe) {
  try {
    return reported(diagnostics, std::unexpected(describe()));
  } catch (...) {
    return std::unexpected(Error{});
  }
}

}  // namespace

std::expected<void, Error> play_cue(const std::filesystem::path& file, std::ostream& diagnostics) {
  // A cue's thread may end after it, or wait in a pool for the next cue;
  // either way the library keeps nothing for it in between.
  struct ThreadStateRelease {
    ~ThreadStateRelease() { OutputStream::release_thread_state(); }
  } release_at_end;
  try {
    return reported(diagnostics, play_file(file));
  } catch (const std::exception& error) {
    return reported_exception(diagnostics, [&] { return about_file("play sound file", file, Error{error.what()}); });
  } catch (...) {
    return reported_exception(diagnostics,
                              [&] { return about_file("play sound file", file, Error{"unexpected failure"}); });
  }
}

}  // namespace quorveen
