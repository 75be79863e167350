/*
 * Runs the probe named by the first argument and returns its exit status; an unknown mode or a
 * wrong number of arguments prints the usage and returns 2.
 */
#include <cstdio>
#include <span>
#include <string_view>

#include "probe.h"

int main(int argc, char** argv) {
  const std::span args(argv, static_cast<std::size_t>(argc));
  const std::string_view mode = args.size() > 1 ? args[1] : "";
  // Qt takes its own options (-platform ...) from after the folder.
  if (mode == "qt" && args.size() >= 3) return qt_probe(argc, argv, args[2]);
  if (mode == "ffmpeg" && args.size() > 2) return ffmpeg_probe(args.subspan(2));
  if (mode == "sdl" && args.size() == 2) return sdl_probe();
  std::fputs("usage: deps_probe qt OUT_DIR | ffmpeg FILE|DEMUXER|CODEC... | sdl\n", stderr);
  return 2;
}
