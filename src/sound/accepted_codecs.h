#pragma once

#include <string_view>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace quorveen {

// What we play is decided here, not by whatever the linked FFmpeg can decode:
// only these containers, and in each only these codecs.
bool container_accepted(std::string_view demuxer_name);
bool codec_accepted(std::string_view demuxer_name, AVCodecID codec);

}  // namespace quorveen
