#include "sound/accepted_codecs.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace quorveen {
namespace {

struct Container {
  std::string_view demuxer;
  // Owned: an initializer_list here would point into an array that dies with
  // the temporary Container each entry below is copied from.
  std::vector<AVCodecID> codecs;
};

// RIFF and RIFX WAVE files never reach FFmpeg (see wav_reader.h), but its wav
// demuxer also takes RF64, which our reader does not: for those the entry lists
// what the little-endian layout can hold.
const std::array containers{
    Container{"wav",
              {AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S32LE,
               AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_ALAW, AV_CODEC_ID_PCM_MULAW}},
    Container{"flac", {AV_CODEC_ID_FLAC}},
    Container{"mp3", {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3}},
    Container{"ogg", {AV_CODEC_ID_VORBIS}},
    Container{"aac", {AV_CODEC_ID_AAC}},
    Container{"mov,mp4,m4a,3gp,3g2,mj2",
              {AV_CODEC_ID_AAC, AV_CODEC_ID_FLAC, AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S8, AV_CODEC_ID_PCM_S16LE,
               AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_S32LE,
               AV_CODEC_ID_PCM_S32BE, AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE, AV_CODEC_ID_PCM_F64LE,
               AV_CODEC_ID_PCM_F64BE, AV_CODEC_ID_PCM_ALAW, AV_CODEC_ID_PCM_MULAW}},
};

const Container* find(std::string_view demuxer_name) {
  const auto it = std::ranges::find(containers, demuxer_name, &Container::demuxer);
  return it == containers.end() ? nullptr : &*it;
}

}  // namespace

bool container_accepted(std::string_view demuxer_name) { return find(demuxer_name) != nullptr; }

bool codec_accepted(std::string_view demuxer_name, AVCodecID codec) {
  const auto* container = find(demuxer_name);
  return container != nullptr && std::ranges::find(container->codecs, codec) != container->codecs.end();
}

}  // namespace quorveen
