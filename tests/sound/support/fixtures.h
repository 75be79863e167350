#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quorveen::test {

struct Tone {
  double frequency = 440.0;
  double amplitude = 0.5;
  double seconds = 0.5;
  int sample_rate = 44100;
  int channels = 1;
};

// Encodes a sine with the ffmpeg command line; `output_options` pick the codec and
// muxer. True when ffmpeg succeeded.
bool write_ffmpeg_tone(const Tone& tone, const std::vector<std::string>& output_options,
                       const std::filesystem::path& out);

// The same with sox, for the WAV layouts only sox writes.
bool write_sox_tone(const Tone& tone, const std::vector<std::string>& output_options, const std::filesystem::path& out);

enum class RifxEncoding { U8, S16, S24, S32, F32, F64, ALaw, MuLaw };

// Big-endian WAV, which nothing here writes: ffmpeg makes the raw big-endian
// samples, we wrap them in a RIFX header. An odd-sized chunk sits between "fmt "
// and "data" so that readers must walk the chunks and their padding.
bool write_rifx_tone(const Tone& tone, RifxEncoding encoding, const std::filesystem::path& out);

// MPEG-1 layer I (no encoder exists here): mono, 48 kHz, 128 kbit/s, `frames`
// frames of 384 samples. One subband carries a constant value, which the
// decoder's synthesis filter turns into a steady tone (see mpeg_layer1_frequency).
void write_mpeg_layer1(const std::filesystem::path& out, int frames, int subband);
double mpeg_layer1_frequency(int subband);

std::vector<std::byte> read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& out, std::span<const std::byte> bytes);
void write_file(const std::filesystem::path& out, const std::string& text);
std::vector<std::byte> pseudo_random_bytes(std::size_t count, std::uint32_t seed);

}  // namespace quorveen::test
