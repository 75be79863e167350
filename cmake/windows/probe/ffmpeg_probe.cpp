/*
 * Checks that the linked FFmpeg can recognise, decode and resample the sound files named in the
 * cases. Each file is loaded whole into a Memory, which read_packet and seek_packet serve to
 * FFmpeg through a custom I/O context. decode fills a Result on the way from demuxer to converted
 * samples, and ffmpeg_probe compares it with the wanted names, length and peak. Errors travel as
 * text, where an empty string means success, and each failed case adds to the count that sets the
 * exit status.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "probe.h"

namespace {

// Every case is a one-second 440 Hz sine at amplitude 0.5.
constexpr int out_rate = 48000;
constexpr double expected_seconds = 1.0;
constexpr double expected_peak = 0.5;

// Both callbacks get this as their opaque pointer, so it must outlive the AVIOContext that decode
// builds on it.
struct Memory {
  std::vector<std::uint8_t> bytes;
  std::int64_t position = 0;
};

// The game reads through its own I/O context too, so no protocol is compiled in.
int read_packet(void* opaque, std::uint8_t* buffer, int size) {
  auto& memory = *static_cast<Memory*>(opaque);
  // A seek may have put position past the end; left is then negative and counts as end of file,
  // just as zero does.
  const auto left = static_cast<std::int64_t>(memory.bytes.size()) - memory.position;
  if (left <= 0) return AVERROR_EOF;
  // With 100 bytes left and a size of 32768, 100 are copied and returned, and the next call
  // reports the end.
  const auto count = std::min<std::int64_t>(left, size);
  std::memcpy(buffer, memory.bytes.data() + memory.position, static_cast<std::size_t>(count));
  memory.position += count;
  return static_cast<int>(count);
}

std::int64_t seek_packet(void* opaque, std::int64_t offset, int whence) {
  auto& memory = *static_cast<Memory*>(opaque);
  const auto size = static_cast<std::int64_t>(memory.bytes.size());
  // AVSEEK_SIZE asks for the total size and must not move position, so it is answered before the
  // switch.
  if ((whence & AVSEEK_SIZE) != 0) return size;
  // AVSEEK_FORCE is a flag added to whence; left in, it would keep the SEEK_ cases from matching.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: memory.position = offset; break;
    case SEEK_CUR: memory.position += offset; break;
    case SEEK_END: memory.position = size + offset; break;
    default: return AVERROR(EINVAL);
  }
  return memory.position;
}

std::string error_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return text.data();
}

// Filled step by step, so a case that fails midway still prints what was found until then.
struct Result {
  std::string demuxer;
  std::string codec;
  int rate = 0;
  int channels = 0;
  std::int64_t frames = 0;  // after conversion to out_rate
  float peak = 0;
};

// Decodes the whole file and converts it to 48 kHz stereo float, as the game does.
std::string decode(Memory& memory, Result& result) {
  constexpr int buffer_size = 32 * 1024;
  // The buffer must come from av_malloc, because FFmpeg may free it and put another in its place.
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(buffer_size));
  AVIOContext* io = avio_alloc_context(buffer, buffer_size, 0, &memory, read_packet, nullptr, seek_packet);
  const AVInputFormat* demuxer = nullptr;
  // Probing rewinds what it read, so avformat_open_input below still starts at the first byte.
  if (av_probe_input_buffer2(io, &demuxer, "", nullptr, 0, 0) < 0 || demuxer == nullptr) return "unknown format";
  result.demuxer = demuxer->name;
  AVFormatContext* container = avformat_alloc_context();
  container->pb = io;
  // Marks pb as the caller's: avformat_close_input leaves it alone, and it is freed separately at
  // the end.
  container->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (const int opened = avformat_open_input(&container, "", demuxer, nullptr); opened < 0) return error_text(opened);
  if (const int found = avformat_find_stream_info(container, nullptr); found < 0) return error_text(found);
  const int stream = av_find_best_stream(container, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) return "no audio stream";
  const AVCodecParameters& parameters = *container->streams[stream]->codecpar;
  result.codec = avcodec_get_name(parameters.codec_id);
  const AVCodec* decoder = avcodec_find_decoder(parameters.codec_id);
  if (decoder == nullptr) return "no decoder";
  AVCodecContext* codec = avcodec_alloc_context3(decoder);
  // Copies the stream's setup data into the codec context, which some decoders need before they
  // can open.
  avcodec_parameters_to_context(codec, &parameters);
  if (const int opened = avcodec_open2(codec, decoder, nullptr); opened < 0) return error_text(opened);

  // Stays null until the first frame arrives, since the frame tells the real rate, layout and
  // sample format.
  SwrContext* converter = nullptr;
  AVChannelLayout stereo{};
  av_channel_layout_default(&stereo, 2);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<float> out;
  std::string failure;
  bool draining = false;
  while (failure.empty()) {
    // Frames are taken until the decoder answers EAGAIN, and only then is another packet read and
    // sent. One packet may thus yield no frame or several.
    const int received = avcodec_receive_frame(codec, frame);
    if (received == AVERROR_EOF) break;
    if (received == AVERROR(EAGAIN)) {
      if (draining) break;
      const int read = av_read_frame(container, packet);
      if (read == AVERROR_EOF) {
        draining = true;
        // A null packet starts draining: the decoder hands out the frames it still holds, then
        // reports AVERROR_EOF.
        avcodec_send_packet(codec, nullptr);
      } else if (read < 0) {
        failure = error_text(read);
      } else {
        if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
      }
      continue;
    }
    if (received < 0) {
      failure = error_text(received);
      break;
    }
    if (converter == nullptr) {
      result.rate = frame->sample_rate;
      result.channels = frame->ch_layout.nb_channels;
      if (swr_alloc_set_opts2(&converter, &stereo, AV_SAMPLE_FMT_FLT, out_rate, &frame->ch_layout,
                              static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0) {
        failure = "cannot set up swresample";
        break;
      }
      // As in the game: mono goes to both sides at full level, not at -3 dB.
      const std::array<double, 2> both_sides{1.0, 1.0};
      // The matrix has one row per output and one column per input, hence a stride of 1, and must
      // be set before swr_init. At -3 dB a mono peak of 0.5 would come out near 0.354 and fail the
      // peak check.
      if (result.channels == 1 && swr_set_matrix(converter, both_sides.data(), 1) < 0) {
        failure = "cannot set the channel matrix";
        break;
      }
      if (swr_init(converter) < 0) {
        failure = "cannot set up swresample";
        break;
      }
    }
    // An upper bound in samples per channel, so out grows by two floats for each and is cut back
    // to the real count after the conversion.
    const int room = swr_get_out_samples(converter, frame->nb_samples);
    const auto used = out.size();
    out.resize(used + 2 * static_cast<std::size_t>(room));
    auto* target = reinterpret_cast<std::uint8_t*>(out.data() + used);
    const int converted = swr_convert(converter, &target, room, const_cast<const std::uint8_t**>(frame->extended_data),
                                      frame->nb_samples);
    if (converted < 0) failure = error_text(converted);
    out.resize(used + 2 * static_cast<std::size_t>(std::max(converted, 0)));
  }
  if (converter != nullptr) {
    // The resampler holds back some input for its filter. Converting with null input fetches that
    // tail, without which the sound would come out short.
    const int room = swr_get_out_samples(converter, 0);
    const auto used = out.size();
    out.resize(used + 2 * static_cast<std::size_t>(room));
    auto* target = reinterpret_cast<std::uint8_t*>(out.data() + used);
    const int flushed = swr_convert(converter, &target, room, nullptr, 0);
    out.resize(used + 2 * static_cast<std::size_t>(std::max(flushed, 0)));
  }
  // Samples are interleaved stereo: 96000 floats are 48000 frames, one second.
  result.frames = static_cast<std::int64_t>(out.size() / 2);
  for (const float sample : out) result.peak = std::max(result.peak, std::fabs(sample));

  swr_free(&converter);
  av_channel_layout_uninit(&stereo);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  // The container still refers to io, so it is closed first. The buffer is then freed through
  // io->buffer, which may no longer be the one allocated above.
  avformat_close_input(&container);
  av_freep(&io->buffer);
  avio_context_free(&io);
  return failure;
}

}  // namespace

int ffmpeg_probe(std::span<char*> cases) {
  av_log_set_level(AV_LOG_ERROR);
  std::printf("info ffmpeg: %s, demuxers:", av_version_info());
  void* state = nullptr;
  while (const AVInputFormat* demuxer = av_demuxer_iterate(&state)) std::printf(" %s", demuxer->name);
  std::printf("\ninfo ffmpeg: decoders:");
  // Each iterate function keeps its own progress in state, so it must be null again before the
  // second list.
  state = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&state)) {
    if (av_codec_is_decoder(codec) != 0) std::printf(" %s", codec->name);
  }
  std::printf("\n");

  int failures = 0;
  for (const std::string text : cases) {
    // FILE|DEMUXER|CODEC: a demuxer's name may itself hold commas.
    const auto first = text.find('|');
    // For "a.ogg|ogg|vorbis" first is 5 and second is 9, which gives "a.ogg", "ogg" and "vorbis".
    const auto second = text.find('|', first + 1);
    const std::string file = text.substr(0, first);
    const std::string want_demuxer = text.substr(first + 1, second - first - 1);
    const std::string want_codec = text.substr(second + 1);

    Memory memory;
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields no bytes, so it is reported the same way as an empty
    // one.
    memory.bytes.assign(std::istreambuf_iterator<char>(in), {});
    Result result;
    const std::string failure = memory.bytes.empty() ? "cannot read the file" : decode(memory, result);
    const double seconds = static_cast<double>(result.frames) / out_rate;
    // Names must match in full. The length may be off by less than 0.06 s, or 2880 frames, and the
    // peak must lie between 0.44 and 0.56.
    const bool ok = failure.empty() && result.demuxer == want_demuxer && result.codec == want_codec &&
                    std::fabs(seconds - expected_seconds) < 0.06 && std::fabs(result.peak - expected_peak) < 0.06;
    if (!ok) ++failures;
    std::printf("%s ffmpeg: %s: %s / %s, %d Hz x %d -> %.3f s at %d Hz, peak %.3f%s%s\n", ok ? "ok  " : "FAIL",
                file.c_str(), result.demuxer.c_str(), result.codec.c_str(), result.rate, result.channels, seconds,
                out_rate, result.peak, failure.empty() ? "" : ", error: ", failure.c_str());
  }
  std::printf("%s ffmpeg: %d failures\n", failures == 0 ? "ok  " : "FAIL", failures);
  return failures == 0 ? 0 : 1;
}
