/*
 * Turns a ByteSource into a Decoder that gives interleaved float chunks, with FFmpeg reading
 * through read_packet and seek_packet. open_ffmpeg_reader probes the container, checks container
 * and codec for acceptance, opens the decoder and hands all of it to an FfmpegReader. prime() has
 * to run before next_chunk(): it decodes one frame, fixes the format from it and leaves it
 * pending, so the first next_chunk() converts that frame instead of decoding another. The
 * callbacks hold a bare pointer to the source, so the source must outlive the I/O context.
 */
#include "sound/ffmpeg_reader.h"

#include <array>
#include <cerrno>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "sound/accepted_codecs.h"

namespace quorveen {
namespace {

constexpr int io_buffer_size = 32 * 1024;
// Damaged packets in the middle of a file are skipped; this many between two
// decoded frames means the rest is not sound.
constexpr int max_bad_packets_in_a_row = 64;

// Decoders tell of damage in their own ways: some refuse the packet, some take
// it and fail to give its frame, and not always as "invalid data" (AAC calls
// some damage "not yet implemented"). Only running out of memory is not damage.
bool is_damage(int code) { return code != AVERROR(ENOMEM); }

// av_strerror writes a generic text even for a code it does not know, so its result needs no
// check.
std::string av_error_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return text.data();
}

// FFmpeg does not take a count of 0 as the end, so an empty read has to become AVERROR_EOF. A
// failed read becomes a plain EIO, and the source's own message is dropped.
int read_packet(void* opaque, std::uint8_t* buffer, int size) {
  auto& source = *static_cast<ByteSource*>(opaque);
  auto got = source.read(std::span(reinterpret_cast<std::byte*>(buffer), static_cast<std::size_t>(size)));
  if (!got) return AVERROR(EIO);
  if (*got == 0) return AVERROR_EOF;
  return static_cast<int>(*got);
}

// Turns FFmpeg's three kinds of offset into one from the start: with 1000 bytes, SEEK_END and -128
// give 872.
std::int64_t seek_packet(void* opaque, std::int64_t offset, int whence) {
  auto& source = *static_cast<ByteSource*>(opaque);
  const auto size = static_cast<std::int64_t>(source.size());
  // This asks for the size and must not move the source, so it is answered before any seeking.
  if ((whence & AVSEEK_SIZE) != 0) return size;
  std::int64_t target = offset;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: break;
    case SEEK_CUR: target += static_cast<std::int64_t>(source.position()); break;
    case SEEK_END: target += size; break;
    default: return AVERROR(EINVAL);
  }
  // The sign is checked before the cast, which would turn a negative target into a huge position.
  if (target < 0 || !source.seek(static_cast<std::uint64_t>(target))) return AVERROR(EINVAL);
  return target;
}

// Some demuxers (playlists, reference movies) would open further files or URLs.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct IoContextDeleter {
  void operator()(AVIOContext* io) const {
    // FFmpeg may have replaced the buffer it was first given, so the one to free is the one the
    // context holds now. avio_context_free does not free it, and once the context is gone the
    // pointer is out of reach.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatContextDeleter {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Integers are scaled from their full range; unsigned 8-bit sound centres on 128.
template <typename T>
float to_float(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<float>(value);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    // 0 becomes -1.0 and 255 becomes about 0.992.
    return (static_cast<float>(value) - 128.0F) / 128.0F;
  } else {
    // Dividing by the size of the lowest value keeps the result within -1 to 1: for 16 bits,
    // -32768 gives -1.0 and 32767 about 0.99997. The minimum is made a double before it is
    // negated, since its negative does not fit in a 32-bit or 64-bit T.
    return static_cast<float>(static_cast<double>(value) / -static_cast<double>(std::numeric_limits<T>::min()));
  }
}

// Planar sound has one plane per channel, packed sound a single plane already interleaved. In
// stereo, frame 3 of channel 1 lands at 3 * 2 + 1 = 7 either way. The planes come from
// extended_data because the frame's data array has room for only a fixed number of channels.
template <typename T>
void interleave(const AVFrame& frame, int channels, bool planar, std::vector<float>& out) {
  const auto frames = static_cast<std::size_t>(frame.nb_samples);
  const auto width = static_cast<std::size_t>(channels);
  out.resize(frames * width);
  for (std::size_t c = 0; c < width; ++c) {
    const auto* plane = reinterpret_cast<const T*>(planar ? frame.extended_data[c] : frame.extended_data[0]);
    for (std::size_t i = 0; i < frames; ++i) {
      out[i * width + c] = to_float(planar ? plane[i] : plane[i * width + c]);
    }
  }
}

// The switch looks at the packed twin of the format, so each case serves both layouts, and
// `planar` tells interleave which one it has.
std::expected<void, Error> to_interleaved_float(const AVFrame& frame, std::vector<float>& out) {
  const int channels = frame.ch_layout.nb_channels;
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: interleave<std::uint8_t>(frame, channels, planar, out); return {};
    case AV_SAMPLE_FMT_S16: interleave<std::int16_t>(frame, channels, planar, out); return {};
    case AV_SAMPLE_FMT_S32: interleave<std::int32_t>(frame, channels, planar, out); return {};
    case AV_SAMPLE_FMT_S64: interleave<std::int64_t>(frame, channels, planar, out); return {};
    case AV_SAMPLE_FMT_FLT: interleave<float>(frame, channels, planar, out); return {};
    case AV_SAMPLE_FMT_DBL: interleave<double>(frame, channels, planar, out); return {};
    default: return std::unexpected(Error{"decoder produced an unknown sample format"});
  }
}

class FfmpegReader final : public Decoder {
 public:
  FfmpegReader(std::unique_ptr<ByteSource> source, std::unique_ptr<AVIOContext, IoContextDeleter> io,
               std::unique_ptr<AVFormatContext, FormatContextDeleter> container,
               std::unique_ptr<AVCodecContext, CodecContextDeleter> codec, int stream_index)
      : source_(std::move(source)),
        io_(std::move(io)),
        container_(std::move(container)),
        codec_(std::move(codec)),
        packet_(av_packet_alloc()),
        frame_(av_frame_alloc()),
        stream_index_(stream_index) {}

  // Decodes the first frame, so that a file that cannot be decoded is refused
  // before anything is played, and the format is what the decoder really gives
  // (HE-AAC, for one, doubles the rate its header states).
  std::expected<void, Error> prime() {
    // The constructor cannot report a failed allocation, so it is caught here, before either
    // pointer is used.
    if (!packet_ || !frame_) return std::unexpected(Error{"out of memory"});
    auto first = decode_frame();
    if (!first) return std::unexpected(first.error());
    if (!*first) return std::unexpected(Error{"no decodable sound"});
    format_ = {frame_->sample_rate, frame_->ch_layout.nb_channels};
    if (format_.sample_rate <= 0 || format_.channels <= 0) {
      return std::unexpected(Error{"decoder reports no sample rate or channels"});
    }
    has_pending_frame_ = true;
    return {};
  }

  AudioFormat format() const override { return format_; }

  // The span points into samples_ and holds until the next call. An empty span means the end and
  // nothing else, since decode_frame passes over frames without samples.
  std::expected<std::span<const float>, Error> next_chunk() override {
    if (!has_pending_frame_) {
      auto decoded = decode_frame();
      if (!decoded) return std::unexpected(decoded.error());
      if (!*decoded) return std::span<const float>{};
    }
    has_pending_frame_ = false;
    // Callers set themselves up from format() once, so a later frame of another shape is an error
    // rather than sound at the wrong speed or with its channels mixed up.
    if (frame_->sample_rate != format_.sample_rate || frame_->ch_layout.nb_channels != format_.channels) {
      return std::unexpected(Error{"sound format changes in the middle of the file"});
    }
    if (auto converted = to_interleaved_float(*frame_, samples_); !converted) {
      return std::unexpected(converted.error());
    }
    return std::span<const float>(samples_);
  }

 private:
  // True with a frame in frame_, false at the end of the stream.
  std::expected<bool, Error> decode_frame() {
    // Counted afresh in each call, so every frame delivered clears the count. Refused packets and
    // failed frames share it: 63 are passed over, and the 64th ends the call with its own error
    // text.
    int bad_packets = 0;
    while (true) {
      // The decoder is emptied before it is fed: one packet may hold several frames, and a packet
      // is sent only after the decoder has asked for more with EAGAIN.
      const int received = avcodec_receive_frame(codec_.get(), frame_.get());
      if (received == 0) {
        if (frame_->nb_samples > 0) return true;
        continue;
      }
      if (received == AVERROR_EOF) return false;
      if (received != AVERROR(EAGAIN)) {
        if (is_damage(received) && ++bad_packets < max_bad_packets_in_a_row) continue;
        return std::unexpected(Error{av_error_text(received)});
      }
      if (draining_) return false;

      const int read = av_read_frame(container_.get(), packet_.get());
      if (read == AVERROR_EOF) {
        draining_ = true;
        // A null packet tells the decoder that no more input comes, so it gives up the frames it
        // still holds back; without it the end of the sound could be lost.
        avcodec_send_packet(codec_.get(), nullptr);
        continue;
      }
      // A failure to read is not counted as damage and ends decoding at once.
      if (read < 0) return std::unexpected(Error{av_error_text(read)});
      if (packet_->stream_index != stream_index_) {
        av_packet_unref(packet_.get());
        continue;
      }
      const int sent = avcodec_send_packet(codec_.get(), packet_.get());
      // The packet is let go before the result is looked at, so the paths that skip or fail leave
      // nothing held.
      av_packet_unref(packet_.get());
      if (sent < 0) {
        if (is_damage(sent) && ++bad_packets < max_bad_packets_in_a_row) continue;
        return std::unexpected(Error{av_error_text(sent)});
      }
    }
  }

  // Destruction runs bottom-up: codec and container go before the I/O context
  // they read through, and that before the source it reads.
  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<AVIOContext, IoContextDeleter> io_;
  std::unique_ptr<AVFormatContext, FormatContextDeleter> container_;
  std::unique_ptr<AVCodecContext, CodecContextDeleter> codec_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  int stream_index_;
  AudioFormat format_;
  bool has_pending_frame_ = false;
  // Never cleared: once the input has ended, no further packet is read.
  bool draining_ = false;
  std::vector<float> samples_;
};

}  // namespace

std::expected<std::unique_ptr<Decoder>, Error> open_ffmpeg_reader(std::unique_ptr<ByteSource> source) {
  // FFmpeg's own log would add lines to standard error; our callers report one line per cue.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

  // The source may arrive at any position, and probing has to see the first bytes.
  if (auto rewound = source->seek(0); !rewound) return std::unexpected(rewound.error());

  // This must come from av_malloc, since FFmpeg may free or replace the buffer itself.
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(io_buffer_size));
  if (buffer == nullptr) return std::unexpected(Error{"out of memory"});
  // The bare source pointer stays good when `source` is later moved into the reader, because only
  // the owning pointer moves, not the object.
  std::unique_ptr<AVIOContext, IoContextDeleter> io(
      avio_alloc_context(buffer, io_buffer_size, 0, source.get(), read_packet, nullptr, seek_packet));
  if (!io) {
    // No context took the buffer over, so it is still ours to free.
    av_free(buffer);
    return std::unexpected(Error{"out of memory"});
  }

  const AVInputFormat* demuxer = nullptr;
  // An empty name: FFmpeg must not guess from the file name's extension.
  if (const int probed = av_probe_input_buffer2(io.get(), &demuxer, "", nullptr, 0, 0);
      probed < 0 || demuxer == nullptr) {
    return std::unexpected(Error{"unknown format"});
  }
  if (!container_accepted(demuxer->name)) {
    return std::unexpected(Error{std::string("format not accepted: ") + demuxer->name});
  }

  AVFormatContext* raw_container = avformat_alloc_context();
  if (raw_container == nullptr) return std::unexpected(Error{"out of memory"});
  raw_container->pb = io.get();
  // With this flag avformat_close_input leaves pb alone, so `io` stays its only owner.
  raw_container->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw_container->io_open = refuse_io_open;
  // On failure this call frees the context itself, so the raw pointer gets an owner only after
  // success; an earlier one would free it twice. Passing the demuxer keeps FFmpeg to the one that
  // was just accepted.
  if (const int opened = avformat_open_input(&raw_container, "", demuxer, nullptr); opened < 0) {
    return std::unexpected(
        Error{"cannot read the " + std::string(demuxer->name) + " header: " + av_error_text(opened)});
  }
  std::unique_ptr<AVFormatContext, FormatContextDeleter> container(raw_container);
  if (const int found = avformat_find_stream_info(container.get(), nullptr); found < 0) {
    return std::unexpected(Error{"cannot read stream information: " + av_error_text(found)});
  }

  const int stream_index = av_find_best_stream(container.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream_index < 0) return std::unexpected(Error{"no audio stream"});
  const AVCodecParameters& parameters = *container->streams[stream_index]->codecpar;
  // The codec is judged together with its container, so one accepted in one container may be
  // refused in another.
  if (!codec_accepted(demuxer->name, parameters.codec_id)) {
    return std::unexpected(
        Error{std::string("codec not accepted: ") + avcodec_get_name(parameters.codec_id) + " in " + demuxer->name});
  }

  const AVCodec* decoder = avcodec_find_decoder(parameters.codec_id);
  if (decoder == nullptr) {
    return std::unexpected(Error{std::string("no decoder for ") + avcodec_get_name(parameters.codec_id)});
  }
  std::unique_ptr<AVCodecContext, CodecContextDeleter> codec(avcodec_alloc_context3(decoder));
  if (!codec) return std::unexpected(Error{"out of memory"});
  // Brings over what the container says of the stream, including setup data that some codecs do
  // not repeat in their packets, so it has to come before avcodec_open2.
  if (const int copied = avcodec_parameters_to_context(codec.get(), &parameters); copied < 0) {
    return std::unexpected(Error{av_error_text(copied)});
  }
  if (const int opened = avcodec_open2(codec.get(), decoder, nullptr); opened < 0) {
    return std::unexpected(Error{"cannot open the decoder: " + av_error_text(opened)});
  }

  auto reader = std::make_unique<FfmpegReader>(std::move(source), std::move(io), std::move(container), std::move(codec),
                                               stream_index);
  if (auto primed = reader->prime(); !primed) return std::unexpected(primed.error());
  return reader;
}

}  // namespace quorveen
