#include "sound/play_cue.h"

#include <algorithm>
#include <exception>
#include <expected>
#include <iostream>
#include <string>

#include "common/error.h"
#include "common/platform/platform.h"
#include "sound/byte_source.h"
#include "sound/decoder.h"
#include "sound/output_stream.h"
#include "sound/player.h"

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

// In this order: open the stream, then the file, then the decoder, and play. The
// stream is closed again on every path, failures included.
std::expected<void, Error> play_file(const std::filesystem::path& file) {
  auto stream = OutputStream::open_default();
  if (!stream) return std::unexpected(stream.error());
  Player player(*stream);

  auto source = open_file_source(file);
  if (!source) return std::unexpected(about_file("open sound file", file, source.error()));
  auto decoder = Decoder::open(std::move(*source));
  if (!decoder) return std::unexpected(about_file("decode sound file", file, decoder.error()));

  const auto appended = player.append(**decoder);
  const auto ended = player.sleep_until_end();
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

std::expected<void, Error> play_cue(const std::filesystem::path& file) { return play_cue(file, std::cerr); }

std::expected<void, Error> play_cue(const std::filesystem::path& file, std::ostream& diagnostics) {
  // Every cue plays on a thread of its own that ends with it.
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
