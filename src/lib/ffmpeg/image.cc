/*
 * Decodes, resizes and JPEG-encodes images through FFmpeg libraries loaded at run time on first
 * use. Each entry point loads the function table, builds frames with NewFrame, resamples or
 * converts them in Convert, and flattens the result with Pixels into packed RGB. Every FFmpeg
 * object is owned by a unique_ptr whose deleter frees it through the same table. Decoding sends
 * the whole file as one packet and takes one picture; errors come back wrapped with what was being
 * done.
 */
#include "lib/ffmpeg/image.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "lib/ffmpeg/error.h"
#include "lib/ffmpeg/library.h"

namespace pellar::ffmpeg {
namespace {

// Owners of what the image functions allocate, freed through the table that allocated it.
struct CodecFree {
  const Imaging* av;
  // The freeing calls take the pointer's address and null it, so each deleter works on its own
  // copy.
  void operator()(AVCodecContext* codec) const { av->avcodec_free_context(&codec); }
};
struct FrameFree {
  const Imaging* av;
  void operator()(AVFrame* frame) const { av->av_frame_free(&frame); }
};
struct PacketFree {
  const Imaging* av;
  void operator()(AVPacket* packet) const { av->av_packet_free(&packet); }
};
struct ScalerFree {
  const Imaging* av;
  void operator()(SwsContext* scaler) const { av->sws_freeContext(scaler); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;

// FFmpeg's image libraries, loaded by the first image to decode, resize or encode.
Result<const Imaging*> LoadImaging(std::string_view doing) {
  // The error is wrapped with `doing`, so the message names the operation that needed the
  // libraries; logging is quietened once they are there.
  auto av = dynlib::Loaded<Imaging>();
  if (!av) return std::unexpected(av.error().wrap(doing));
  QuietenLog();
  return av;
}

AVCodecID CodecOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::kJpeg:
      return AV_CODEC_ID_MJPEG;
    case ImageFormat::kPng:
      return AV_CODEC_ID_PNG;
    case ImageFormat::kGif:
      return AV_CODEC_ID_GIF;
    case ImageFormat::kBmp:
      return AV_CODEC_ID_BMP;
    case ImageFormat::kTiff:
      return AV_CODEC_ID_TIFF;
    case ImageFormat::kWebp:
      return AV_CODEC_ID_WEBP;
  }
  // Reached only for a value outside the enumeration; no decoder exists for AV_CODEC_ID_NONE, so
  // DecodeFrame reports "no decoder".
  return AV_CODEC_ID_NONE;
}

std::unexpected<Error> DecodeFailure(int code) {
  return std::unexpected(ErrorOf(code).wrap("could not decode image"));
}

// A frame of `format` with buffers of its own, padded as FFmpeg's converters expect.
Result<FramePtr> NewFrame(const Imaging& av, int width, int height, AVPixelFormat format) {
  FramePtr frame(av.av_frame_alloc(), {&av});
  if (!frame) return Fail("out of memory");
  frame->width = width, frame->height = height, frame->format = format;
  // Alignment 0 lets FFmpeg choose row alignment, so linesize may exceed width times bytes per
  // pixel; Pixels and FrameOf therefore copy row by row.
  if (int code = av.av_frame_get_buffer(frame.get(), 0); code < 0) return Fail(ErrorOf(code));
  return frame;
}

// `from` converted and resampled into `to` (both allocated), with `flags` of swscale.
Status Convert(const Imaging& av, const AVFrame& from, AVFrame& to, int flags) {
  const double lanczos_support[2] = {3, SWS_PARAM_DEFAULT};
  ScalerPtr scaler(
      av.sws_getContext(from.width, from.height, static_cast<AVPixelFormat>(from.format), to.width,
                        to.height, static_cast<AVPixelFormat>(to.format),
                        flags | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                        lanczos_support),
      {&av});
  // The scaler is built per call and freed on return; a null context means swscale cannot convert
  // between these formats or sizes.
  if (!scaler) return Fail("no conversion from " + std::to_string(from.format));
  if (int code = av.sws_scale(scaler.get(), from.data, from.linesize, 0, from.height, to.data,
                              to.linesize);
      code < 0) {
    return Fail(ErrorOf(code));
  }
  return {};
}

// The frame's rows without their padding; pixels with alpha laid over black.
Image Pixels(const AVFrame& frame) {
  Image image{frame.width, frame.height, {}};
  image.rgb.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
  // Only RGB24 and RGBA frames are passed here, by ToPixels and Resize.
  const bool alpha = frame.format == AV_PIX_FMT_RGBA;
  std::uint8_t* out = image.rgb.data();
  for (int y = 0; y < frame.height; ++y) {
    const std::uint8_t* in = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
    if (!alpha) {
      out = std::copy_n(in, static_cast<std::size_t>(frame.width) * 3, out);
      continue;
    }
    for (int x = 0; x < frame.width; ++x, in += 4, out += 3)
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((in[c] * in[3] + 127) / 255);
  }
  return image;
}

// The pixels as an RGB24 frame FFmpeg's converters can read.
Result<FramePtr> FrameOf(const Imaging& av, const Image& image) {
  // The buffer must hold exactly width × height × 3 bytes with no row padding; a zero or negative
  // side, or any other size, is refused before FFmpeg sees it.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    return Fail("bad dimensions");
  }
  auto frame = NewFrame(av, image.width, image.height, AV_PIX_FMT_RGB24);
  if (!frame) return frame;
  const std::size_t row = static_cast<std::size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y)
    std::memcpy((*frame)->data[0] + static_cast<std::ptrdiff_t>(y) * (*frame)->linesize[0],
                image.rgb.data() + y * row, row);
  return frame;
}

// How many times a JPEG of `header` may be halved while decoding (FFmpeg's lowres, up to an
// eighth) and still be at least `width` x `height`.
int Halvings(const ImageHeader& header, int width, int height) {
  if (header.format != ImageFormat::kJpeg) return 0;
  int halvings = 0;
  // Each step tests the next halving: a 4000 × 3000 JPEG wanted at 800 × 600 passes at 2000 × 1500
  // and 1000 × 750 but not at 500 × 375, so it is halved twice.
  while (halvings < 3 && (header.width >> (halvings + 1)) >= width &&
         (header.height >> (halvings + 1)) >= height)
    ++halvings;
  return halvings;
}

// The picture the decoder gives for `bytes`, halved `halvings` times while decoding.
Result<FramePtr> DecodeFrame(const Imaging& av, std::string_view bytes, ImageFormat format,
                             std::int64_t max_pixels, int halvings) {
  if (bytes.empty()) return Fail("could not decode image: no data");
  // av_new_packet takes an int size and adds AV_INPUT_BUFFER_PADDING_SIZE, so the sum must fit in
  // int32.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
    return Fail("could not decode image: too large");
  const AVCodec* decoder = av.avcodec_find_decoder(CodecOf(format));
  if (!decoder) return Fail("could not decode image: no decoder");
  CodecPtr codec(av.avcodec_alloc_context3(decoder), {&av});
  if (!codec) return Fail("could not decode image: out of memory");
  // max_pixels bounds the picture the decoder accepts, so a small file claiming huge dimensions
  // fails instead of allocating; thread_count 1 asks for no decoder threading.
  codec->max_pixels = max_pixels;
  codec->thread_count = 1;
  // Decoders without lowres support report max_lowres 0, so only those that support it are asked
  // to halve.
  codec->lowres = std::min(halvings, static_cast<int>(decoder->max_lowres));
  if (int code = av.avcodec_open2(codec.get(), decoder, nullptr); code < 0)
    return DecodeFailure(code);

  PacketPtr packet(av.av_packet_alloc(), {&av});
  if (!packet) return Fail("could not decode image: out of memory");
  if (int code = av.av_new_packet(packet.get(), static_cast<int>(bytes.size())); code < 0)
    return DecodeFailure(code);
  // av_new_packet allocates the padded buffer FFmpeg's readers expect and zeroes the padding, so
  // the bytes are copied into it rather than referenced.
  std::memcpy(packet->data, bytes.data(), bytes.size());
  FramePtr frame(av.av_frame_alloc(), {&av});
  if (!frame) return Fail("could not decode image: out of memory");
  if (int code = av.avcodec_send_packet(codec.get(), packet.get()); code < 0)
    return DecodeFailure(code);
  int code = av.avcodec_receive_frame(codec.get(), frame.get());
  if (code == AVERROR(EAGAIN)) {  // a decoder that gives its picture only when drained
    // A null packet starts draining; its result is not checked, since the next receive reports any
    // failure.
    av.avcodec_send_packet(codec.get(), nullptr);
    code = av.avcodec_receive_frame(codec.get(), frame.get());
  }
  if (code < 0) return DecodeFailure(code);
  if (frame->width <= 0 || frame->height <= 0) return Fail("could not decode image: no picture");
  return frame;
}

// The decoder's picture as RGB (RGBA when it has alpha) of `width` x `height`, with `flags`.
Result<Image> ToPixels(const Imaging& av, FramePtr frame, int width, int height, int flags) {
  const auto* description = av.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  const bool alpha = description && (description->flags & AV_PIX_FMT_FLAG_ALPHA);
  auto rgb = NewFrame(av, width, height, alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24);
  if (!rgb) return std::unexpected(rgb.error().wrap("could not decode image"));
  if (Status ok = Convert(av, *frame, **rgb, flags); !ok)
    return std::unexpected(ok.error().wrap("could not decode image"));
  // Freed before Pixels allocates the packed copy, so the decoder's picture, the converted frame
  // and the copy are never all alive at once.
  frame.reset();  // the decoder's picture is no longer needed
  return Pixels(**rgb);
}

}  // namespace

Result<Image> DecodeImage(std::string_view bytes, ImageFormat format, std::int64_t max_pixels) {
  auto loaded = LoadImaging("could not decode image");
  if (!loaded) return std::unexpected(loaded.error());
  auto frame = DecodeFrame(**loaded, bytes, format, max_pixels, 0);
  if (!frame) return std::unexpected(frame.error());
  const int width = (*frame)->width, height = (*frame)->height;
  // The size stays the decoder's own, so nearest-neighbour sampling only changes the pixel format
  // and never blends pixels.
  return ToPixels(**loaded, std::move(*frame), width, height, SWS_POINT);
}

Result<Image> DecodeImageResized(std::string_view bytes, const ImageHeader& header,
                                 std::int64_t max_pixels, int width, int height) {
  auto loaded = LoadImaging("could not decode image");
  if (!loaded) return std::unexpected(loaded.error());
  // The libraries load before the size is checked. The picture is stretched to exactly width ×
  // height; nothing here keeps the aspect ratio.
  if (width <= 0 || height <= 0) return Fail("could not decode image: bad dimensions");
  auto frame =
      DecodeFrame(**loaded, bytes, header.format, max_pixels, Halvings(header, width, height));
  if (!frame) return std::unexpected(frame.error());
  return ToPixels(**loaded, std::move(*frame), width, height, SWS_LANCZOS);
}

std::int64_t DecodeCost(const ImageHeader& header, int width, int height) {
  const int halvings = Halvings(header, width, height);
  const std::int64_t pixels = (header.width >> halvings) * (header.height >> halvings);
  // The decoder's picture: 16-bit RGBA at most in PNG and TIFF, 8-bit RGBA in the others; with
  // a row of slack for what decoders keep beside it, and a fixed part for their tables.
  const std::int64_t per_pixel =
      header.format == ImageFormat::kPng || header.format == ImageFormat::kTiff ? 8 : 4;
  // For a 1000 × 800 PNG with no halving: 800000 × 8 + 1000 × 8 × 4 + 1048576 = 7480576 bytes.
  return pixels * per_pixel + (header.width >> halvings) * per_pixel * 4 + (1 << 20);
}

Result<Image> Resize(const Image& image, int width, int height) {
  auto loaded = LoadImaging("could not resize image");
  if (!loaded) return std::unexpected(loaded.error());
  const Imaging& av = **loaded;
  auto from = FrameOf(av, image);
  if (!from) return std::unexpected(from.error().wrap("could not resize image"));
  auto to = NewFrame(av, width, height, AV_PIX_FMT_RGB24);
  if (!to) return std::unexpected(to.error().wrap("could not resize image"));
  if (Status ok = Convert(av, **from, **to, SWS_LANCZOS); !ok)
    return std::unexpected(ok.error().wrap("could not resize image"));
  return Pixels(**to);
}

Result<std::string> EncodeJpeg(const Image& image, int quality) {
  auto loaded = LoadImaging("could not encode image");
  if (!loaded) return std::unexpected(loaded.error());
  const Imaging& av = **loaded;
  auto rgb = FrameOf(av, image);
  if (!rgb) return std::unexpected(rgb.error().wrap("could not encode image"));
  // The MJPEG encoder takes full-range 4:2:0 YUV, so the RGB is converted with bicubic filtering
  // at the same size.
  auto yuv = NewFrame(av, image.width, image.height, AV_PIX_FMT_YUVJ420P);
  if (!yuv) return std::unexpected(yuv.error().wrap("could not encode image"));
  if (Status ok = Convert(av, **rgb, **yuv, SWS_BICUBIC); !ok)
    return std::unexpected(ok.error().wrap("could not encode image"));

  const AVCodec* encoder = av.avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!encoder) return Fail("could not encode image as JPEG: no encoder");
  CodecPtr codec(av.avcodec_alloc_context3(encoder), {&av});
  if (!codec) return Fail("could not encode image as JPEG: out of memory");
  // Quality 100 is FFmpeg's finest quantiser scale, 2; quality 1 its coarsest, 31.
  const int scale = 2 + (100 - std::clamp(quality, 1, 100)) * 29 / 99;
  codec->width = image.width;
  codec->height = image.height;
  codec->pix_fmt = AV_PIX_FMT_YUVJ420P;
  // Opening a video encoder needs a time base even for one picture; with AV_CODEC_FLAG_QSCALE the
  // fixed scale, given as a lambda, replaces rate control.
  codec->time_base = AVRational{1, 1};
  codec->flags |= AV_CODEC_FLAG_QSCALE;
  codec->global_quality = scale * FF_QP2LAMBDA;
  codec->thread_count = 1;
  if (int code = av.avcodec_open2(codec.get(), encoder, nullptr); code < 0)
    return std::unexpected(ErrorOf(code).wrap("could not encode image as JPEG"));
  (*yuv)->quality = codec->global_quality;
  (*yuv)->pts = 0;
  PacketPtr packet(av.av_packet_alloc(), {&av});
  if (!packet) return Fail("could not encode image as JPEG: out of memory");
  // The picture is taken as one packet right after sending, with no draining; a failure of either
  // step carries FFmpeg's message.
  int code = av.avcodec_send_frame(codec.get(), yuv->get());
  if (code >= 0) code = av.avcodec_receive_packet(codec.get(), packet.get());
  if (code < 0) return std::unexpected(ErrorOf(code).wrap("could not encode image as JPEG"));
  return std::string(reinterpret_cast<const char*>(packet->data), packet->size);
}

}  // namespace pellar::ffmpeg
