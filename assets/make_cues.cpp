// Synthesises the game's four cue sounds as 16-bit mono WAV files:
//   right_sound.wav    a soft, high, wooden tick
//   wrong_sound.wav    a low, muffled tone that sags a little in pitch
//   failed_sound.wav   three notes falling through a minor chord
//   success_sound.wav  four bell-like notes rising through a major chord
// Usage: make_cues <output directory>
// Only arithmetic on doubles and the C library's sin, exp and pow go into the
// samples, and the files carry no time stamps, so the same sources give the
// same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int sample_rate = 48000;
constexpr double two_pi = 2.0 * std::numbers::pi;

// One sine partial of a note: its frequency as a multiple of the note's, its
// level, and how fast it dies away (the time to fall to 1/e).
struct Partial {
  double ratio;
  double level;
  double decay_seconds;
};

struct Note {
  double start;      // seconds from the beginning of the cue
  double length;     // seconds, release included
  double frequency;  // Hz at the onset
  double glide_to;   // Hz at the end of the note; the pitch moves exponentially between them
  double attack;     // seconds of rise from silence
  double release;    // seconds of fall to silence at the end of the note
  std::vector<Partial> partials;
};

// Equal temperament around A4 = 440 Hz, by MIDI note number.
double pitch(int midi_note) { return 440.0 * std::pow(2.0, (midi_note - 69) / 12.0); }

// A raised-cosine ramp from 0 to 1 as `t` goes from 0 to `length`: no corner
// at either end, so no click.
double ramp(double t, double length) {
  if (t <= 0.0) {
    return 0.0;
  }
  if (t >= length) {
    return 1.0;
  }
  return 0.5 - 0.5 * std::cos(std::numbers::pi * t / length);
}

void add_note(std::vector<double>& samples, const Note& note) {
  const auto first = static_cast<std::size_t>(std::lround(note.start * sample_rate));
  const auto count = static_cast<std::size_t>(std::lround(note.length * sample_rate));
  std::vector<double> phases(note.partials.size(), 0.0);
  for (std::size_t i = 0; i < count && first + i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / sample_rate;
    const double frequency = note.frequency * std::pow(note.glide_to / note.frequency, t / note.length);
    const double envelope = ramp(t, note.attack) * ramp(note.length - t, note.release);
    double value = 0.0;
    for (std::size_t p = 0; p < note.partials.size(); ++p) {
      const Partial& partial = note.partials[p];
      value += partial.level * std::exp(-t / partial.decay_seconds) * std::sin(phases[p]);
      // Partials above what the file can hold would fold back as noise.
      if (frequency * partial.ratio < sample_rate / 2.0) {
        phases[p] += two_pi * frequency * partial.ratio / sample_rate;
      }
    }
    samples[first + i] += envelope * value;
  }
}

struct Cue {
  std::string file;
  double seconds;
  double peak_dbfs;
  std::vector<Note> notes;
};

std::vector<Cue> cues() {
  // A struck piece of hard wood: a bright fundamental and a quiet, quickly
  // damped partial at the ratio of a marimba bar's second mode.
  const std::vector<Partial> wood{{1.0, 1.0, 0.018}, {2.76, 0.18, 0.006}};
  // Mostly fundamental, with little above the third harmonic: dull, not harsh.
  const std::vector<Partial> muffled{{1.0, 1.0, 0.30}, {2.0, 0.30, 0.12}, {3.0, 0.10, 0.06}};
  // Soft and round, for the sad figure.
  const std::vector<Partial> round{{1.0, 1.0, 0.35}, {2.0, 0.22, 0.15}, {3.0, 0.06, 0.08}};
  // A small bell: the octave rings shorter than the fundamental.
  const std::vector<Partial> bell{{1.0, 1.0, 0.30}, {2.0, 0.28, 0.12}, {3.0, 0.08, 0.05}, {4.0, 0.04, 0.03}};

  const double tick = pitch(91);  // G6
  const double low = pitch(53);   // F3
  return {
      {"right_sound.wav", 0.080, -9.0, {{0.0, 0.080, tick, tick, 0.006, 0.040, wood}}},
      {"wrong_sound.wav", 0.220, -5.0, {{0.0, 0.220, low, low * std::pow(2.0, -2.0 / 12.0), 0.012, 0.080, muffled}}},
      {"failed_sound.wav",
       0.500,
       -5.0,
       {{0.00, 0.18, pitch(67), pitch(67), 0.008, 0.05, round},
        {0.14, 0.18, pitch(63), pitch(63), 0.008, 0.05, round},
        {0.28, 0.22, pitch(60), pitch(60), 0.008, 0.12, round}}},
      {"success_sound.wav",
       0.850,
       -4.0,
       {{0.00, 0.30, pitch(72), pitch(72), 0.004, 0.10, bell},
        {0.08, 0.30, pitch(76), pitch(76), 0.004, 0.10, bell},
        {0.16, 0.30, pitch(79), pitch(79), 0.004, 0.10, bell},
        {0.24, 0.61, pitch(84), pitch(84), 0.004, 0.30, bell}}},
  };
}

std::vector<std::int16_t> render(const Cue& cue) {
  std::vector<double> samples(static_cast<std::size_t>(std::lround(cue.seconds * sample_rate)), 0.0);
  for (const Note& note : cue.notes) {
    add_note(samples, note);
  }
  // Whatever the notes do, the file itself starts and ends in silence.
  const double length = static_cast<double>(samples.size() - 1) / sample_rate;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / sample_rate;
    samples[i] *= ramp(t, 0.002) * ramp(length - t, 0.010);
  }
  double peak = 0.0;
  for (const double s : samples) {
    peak = std::max(peak, std::abs(s));
  }
  const double gain = peak > 0.0 ? std::pow(10.0, cue.peak_dbfs / 20.0) * 32767.0 / peak : 0.0;
  std::vector<std::int16_t> pcm;
  pcm.reserve(samples.size());
  for (const double s : samples) {
    pcm.push_back(static_cast<std::int16_t>(std::lround(s * gain)));
  }
  return pcm;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((v >> shift) & 0xFFU));
  }
}

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFFU));
  out.push_back(static_cast<char>(v >> 8));
}

// The canonical 44-byte header: RIFF, a 16-byte "fmt " chunk for integer PCM,
// then "data"; nothing else, so nothing that could vary between runs.
std::string wav(const std::vector<std::int16_t>& pcm) {
  constexpr std::uint16_t channels = 1;
  constexpr std::uint16_t bits = 16;
  constexpr std::uint16_t block = channels * bits / 8;
  const auto data_bytes = static_cast<std::uint32_t>(pcm.size() * block);
  std::string out = "RIFF";
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, channels);
  put_u32(out, sample_rate);
  put_u32(out, sample_rate * block);
  put_u16(out, block);
  put_u16(out, bits);
  out += "data";
  put_u32(out, data_bytes);
  for (const std::int16_t s : pcm) {
    put_u16(out, static_cast<std::uint16_t>(s));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_cues <output directory>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "make_cues: cannot create %s: %s\n", dir.c_str(), error.message().c_str());
    return 1;
  }
  for (const Cue& cue : cues()) {
    const std::filesystem::path file = dir / cue.file;
    const std::string bytes = wav(render(cue));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "make_cues: cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
