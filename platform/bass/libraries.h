#pragma once
// FluidSynth and PulseAudio, loaded when first needed (lib/dynlib): the functions the engine
// calls, a table a library. FluidSynth loads with the first MIDI file opened, PulseAudio when
// the devices are first listed or an output opened. The engine does not link either.

#include <fluidsynth.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include "lib/dynlib/library.h"

namespace pellar::bassimpl {

#define PELLAR_FLUIDSYNTH_FUNCTIONS(X)  \
  X(delete_fluid_player)                \
  X(delete_fluid_settings)              \
  X(delete_fluid_synth)                 \
  X(fluid_player_add_mem)               \
  X(fluid_player_get_status)            \
  X(fluid_player_play)                  \
  X(fluid_player_stop)                  \
  X(fluid_set_log_function)             \
  X(fluid_settings_setint)              \
  X(fluid_settings_setnum)              \
  X(fluid_settings_setstr)              \
  X(fluid_synth_get_active_voice_count) \
  X(fluid_synth_sfload)                 \
  X(fluid_synth_write_float)            \
  X(new_fluid_player)                   \
  X(new_fluid_settings)                 \
  X(new_fluid_synth)

#define PELLAR_PULSE_FUNCTIONS(X)  \
  X(pa_context_connect)            \
  X(pa_context_disconnect)         \
  X(pa_context_get_server_info)    \
  X(pa_context_get_sink_info_list) \
  X(pa_context_get_state)          \
  X(pa_context_new)                \
  X(pa_context_unref)              \
  X(pa_mainloop_free)              \
  X(pa_mainloop_get_api)           \
  X(pa_mainloop_iterate)           \
  X(pa_mainloop_new)               \
  X(pa_operation_unref)            \
  X(pa_usec_to_bytes)

#define PELLAR_PULSE_SIMPLE_FUNCTIONS(X) X(pa_simple_free) X(pa_simple_new) X(pa_simple_write)

struct FluidSynth {
  static constexpr const char* kFile = "libfluidsynth.so.3";
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_FLUIDSYNTH_FUNCTIONS)
};
struct Pulse {
  static constexpr const char* kFile = "libpulse.so.0";
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_PULSE_FUNCTIONS)
};
struct PulseSimple {
  static constexpr const char* kFile = "libpulse-simple.so.0";
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_PULSE_SIMPLE_FUNCTIONS)
};

// What playing to a sink needs: the simple interface and the format arithmetic of the other.
struct PulsePlayback : dynlib::Joined<Pulse, PulseSimple> {};

}  // namespace pellar::bassimpl
