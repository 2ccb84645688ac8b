/*
 * Lists the PulseAudio server's sinks and plays float stereo to one of them, both through
 * dynamically loaded libraries. ListPulseSinks drives a private main loop for at most
 * kServerTimeout: once the context is ready it asks for the server info and the sink list
 * together, both callbacks fill one Listing and count down its pending, and when both have
 * answered the default sink is marked by name. PulseSinkWriter holds a simple-API stream that Rest
 * frees and the next Write opens again. NewPulseSink opens it once up front, so a sink that cannot
 * be opened gives null instead of a writer.
 */
#include "pulse.h"

#include <chrono>
#include <thread>
#include <utility>

#include "libraries.h"

namespace pellar::bassimpl {
namespace {

// Bounds the whole listing, connection included: if both answers are not in by then, the result
// stays empty, as with no server.
constexpr auto kServerTimeout = std::chrono::seconds(2);

// Maps the active port's type to a BASS device type; no active port, or a type not listed, gives
// 0.
DWORD TypeOfPort(const pa_sink_port_info* port) {
  if (!port) return 0;
  switch (port->type) {
    case PA_DEVICE_PORT_TYPE_HEADPHONES:
      return BASS_DEVICE_TYPE_HEADPHONES;
    case PA_DEVICE_PORT_TYPE_HEADSET:
      return BASS_DEVICE_TYPE_HEADSET;
    case PA_DEVICE_PORT_TYPE_LINE:
      return BASS_DEVICE_TYPE_LINE;
    case PA_DEVICE_PORT_TYPE_SPEAKER:
      return BASS_DEVICE_TYPE_SPEAKERS;
    default:
      return 0;
  }
}

struct Listing {
  std::vector<PulseSink> sinks;
  std::string default_sink;
  // Each callback lowers it once, the sink list only at its end-of-list call, so 0 means both
  // answers are in.
  int pending = 2;  // server info and sink list
};

// A playback stream to one sink, closed while the output rests and opened again by the next
// write.
class PulseSinkWriter : public Sink {
 public:
  PulseSinkWriter(const PulsePlayback& pa, std::string sink_name, int rate)
      : pa_(pa), sink_name_(std::move(sink_name)), rate_(rate) {}
  ~PulseSinkWriter() override { Rest(); }

  bool Open() {
    // Two channels of 32-bit float, which is what Write's byte count of count * 2 * sizeof(float)
    // assumes.
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(rate_), 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // The target length in bytes for 60 ms of this format, e.g. at 48000 Hz: 2880 frames of 8
    // bytes, 23040 bytes; the -1 fields leave their choice to the server.
    attr.tlength = static_cast<uint32_t>(pa_.pa_usec_to_bytes(60000, &format));  // 60 ms
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    stream_ = pa_.pa_simple_new(nullptr, "Pellar", PA_STREAM_PLAYBACK, sink_name_.c_str(), "Music",
                                &format, nullptr, &attr, &error);
    return stream_ != nullptr;
  }

  bool Write(const float* frames, int count) override {
    // After Rest there is no stream, so the first write opens it again; if that fails, the write
    // reports the device as failed.
    if (!stream_ && !Open()) return false;
    int error = 0;
    // `count` counts frames, each two floats, so 512 frames are 4096 bytes.
    return pa_.pa_simple_write(stream_, frames, static_cast<size_t>(count) * 2 * sizeof(float),
                               &error) >= 0;
  }

  // What was written has played out: the output rests only after a second of silence.
  void Rest() override {
    // std::exchange clears the member before the free, so a later Rest or the destructor does
    // nothing more.
    if (stream_) pa_.pa_simple_free(std::exchange(stream_, nullptr));
  }

 private:
  const PulsePlayback& pa_;
  const std::string sink_name_;
  const int rate_;
  pa_simple* stream_ = nullptr;
};

}  // namespace

std::optional<std::vector<PulseSink>> ListPulseSinks() {
  auto loaded = dynlib::Loaded<Pulse>();
  if (!loaded) return std::nullopt;  // as without a server; the reason is logged
  const Pulse& pa = **loaded;
  pa_mainloop* loop = pa.pa_mainloop_new();
  pa_context* context = pa.pa_context_new(pa.pa_mainloop_get_api(loop), "Pellar");
  std::optional<std::vector<PulseSink>> result;
  Listing listing;
  bool asked = false;
  auto deadline = std::chrono::steady_clock::now() + kServerTimeout;
  // With no autospawn an absent server is not started; a failed connect goes straight to cleanup
  // with an empty result.
  if (context && pa.pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    while (std::chrono::steady_clock::now() < deadline) {
      // A timeout of 0 keeps each iteration from blocking, so the deadline is checked at least
      // once a millisecond (with the sleep below).
      if (pa.pa_mainloop_iterate(loop, 0, nullptr) < 0) break;
      pa_context_state_t state = pa.pa_context_get_state(context);
      // A failed or terminated context ends the wait with no result.
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      if (state == PA_CONTEXT_READY && !asked) {
        asked = true;
        // The operations are released at once; their callbacks still run from pa_mainloop_iterate
        // in this loop, while `listing` is alive.
        pa.pa_operation_unref(pa.pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
              auto* l = static_cast<Listing*>(data);
              if (info && info->default_sink_name) l->default_sink = info->default_sink_name;
              --l->pending;
            },
            &listing));
        pa.pa_operation_unref(pa.pa_context_get_sink_info_list(
            context,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
              auto* l = static_cast<Listing*>(data);
              if (eol) {
                --l->pending;
                return;
              }
              // The description falls back to the sink's name; is_default is set only once the
              // default name is known.
              l->sinks.push_back({info->name, info->description ? info->description : info->name,
                                  TypeOfPort(info->active_port), false});
            },
            &listing));
      }
      if (asked && listing.pending == 0) {
        for (PulseSink& sink : listing.sinks) sink.is_default = sink.name == listing.default_sink;
        result = std::move(listing.sinks);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Disconnect, unref and free run whether the listing succeeded, failed or timed out.
    pa.pa_context_disconnect(context);
  }
  if (context) pa.pa_context_unref(context);
  pa.pa_mainloop_free(loop);
  return result;
}

std::unique_ptr<Sink> NewPulseSink(const std::string& sink_name, int rate) {
  auto loaded = dynlib::Loaded<PulsePlayback>();
  if (!loaded) return nullptr;
  auto sink = std::make_unique<PulseSinkWriter>(**loaded, sink_name, rate);
  // The stream is opened here to learn at once whether the sink can be used; it stays open until
  // the first Rest.
  if (!sink->Open()) return nullptr;
  return sink;
}

}  // namespace pellar::bassimpl
