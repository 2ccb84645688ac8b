#pragma once
// FFmpeg's libraries, loaded when first needed (lib/dynlib): a table a library of the
// functions Pellar calls, under the file names of the headers it is built with (a library's
// file changes with its major version, and with it the ABI). Nobody calls FFmpeg but through
// these tables; the program does not link FFmpeg.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "lib/dynlib/library.h"

namespace pellar::ffmpeg {

#define PELLAR_AVUTIL_FUNCTIONS(X) \
  X(av_channel_layout_copy)        \
  X(av_channel_layout_default)     \
  X(av_channel_layout_uninit)      \
  X(av_dict_free)                  \
  X(av_dict_get)                   \
  X(av_dict_set)                   \
  X(av_free)                       \
  X(av_freep)                      \
  X(av_frame_alloc)                \
  X(av_frame_free)                 \
  X(av_frame_get_buffer)           \
  X(av_frame_unref)                \
  X(av_get_bytes_per_sample)       \
  X(av_log_set_level)              \
  X(av_malloc)                     \
  X(av_pix_fmt_desc_get)           \
  X(av_rescale)                    \
  X(av_rescale_q)                  \
  X(av_rescale_q_rnd)              \
  X(av_sample_fmt_is_planar)       \
  X(av_strerror)

#define PELLAR_AVCODEC_FUNCTIONS(X) \
  X(av_new_packet)                  \
  X(av_packet_alloc)                \
  X(av_packet_free)                 \
  X(av_packet_unref)                \
  X(avcodec_alloc_context3)         \
  X(avcodec_find_decoder)           \
  X(avcodec_find_encoder)           \
  X(avcodec_flush_buffers)          \
  X(avcodec_free_context)           \
  X(avcodec_open2)                  \
  X(avcodec_parameters_to_context)  \
  X(avcodec_receive_frame)          \
  X(avcodec_receive_packet)         \
  X(avcodec_send_frame)             \
  X(avcodec_send_packet)

#define PELLAR_AVFORMAT_FUNCTIONS(X) \
  X(av_find_best_stream)             \
  X(av_find_input_format)            \
  X(av_read_frame)                   \
  X(av_seek_frame)                   \
  X(avformat_alloc_context)          \
  X(avformat_close_input)            \
  X(avformat_find_stream_info)       \
  X(avformat_index_get_entry)        \
  X(avformat_open_input)             \
  X(avformat_seek_file)              \
  X(avio_alloc_context)              \
  X(avio_closep)                     \
  X(avio_context_free)               \
  X(avio_open2)                      \
  X(avio_read)                       \
  X(avio_size)

#define PELLAR_SWSCALE_FUNCTIONS(X) X(sws_freeContext) X(sws_getContext) X(sws_scale)

#define PELLAR_SWRESAMPLE_FUNCTIONS(X) \
  X(swr_alloc_set_opts2)               \
  X(swr_convert)                       \
  X(swr_free)                          \
  X(swr_get_out_samples)               \
  X(swr_init)

struct AvUtil {
  static constexpr const char* kFile = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_AVUTIL_FUNCTIONS)
};
struct AvCodec {
  static constexpr const char* kFile = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_AVCODEC_FUNCTIONS)
};
struct AvFormat {
  static constexpr const char* kFile = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_AVFORMAT_FUNCTIONS)
};
struct SwScale {
  static constexpr const char* kFile = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_SWSCALE_FUNCTIONS)
};
struct SwResample {
  static constexpr const char* kFile =
      "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR);
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_SWRESAMPLE_FUNCTIONS)
};

// What each use loads: reading a container (lengths, the engine's decoders add resampling)
// and still images (thumbnails, which need no demuxer and its 40 further libraries).
struct Demuxing : dynlib::Joined<AvUtil, AvCodec, AvFormat> {};
struct Decoding : dynlib::Joined<AvUtil, AvCodec, AvFormat, SwResample> {};
struct Imaging : dynlib::Joined<AvUtil, AvCodec, SwScale> {};

}  // namespace pellar::ffmpeg
