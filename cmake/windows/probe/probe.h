#pragma once

#include <filesystem>
#include <span>

// Each returns the process's exit status: 0 when everything it checked held.
int qt_probe(int argc, char** argv, const std::filesystem::path& out_dir);
int ffmpeg_probe(std::span<char*> cases);
int sdl_probe();
