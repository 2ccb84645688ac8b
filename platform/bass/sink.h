#pragma once
// Where an output's mixed sound goes. Write blocks as long as the device needs to take the
// frames, which is what clocks the mixer.

#include <memory>
#include <string>

namespace pellar::bassimpl {

class Sink {
 public:
  virtual ~Sink() = default;
  // Interleaved stereo float frames; false when the device has failed.
  virtual bool Write(const float* frames, int count) = 0;
  // Nothing will be written for a while: let the device rest (a sound server's stream is
  // closed) until the next Write, which opens it again.
  virtual void Rest() {}
};

enum class ClockMode { kRealTime, kAccelerated, kManual };

struct Clock {
  ClockMode mode = ClockMode::kRealTime;
  double factor = 1;  // accelerated: how many times faster than real time
};

// PELLAR_BASS_CLOCK: "realtime" (default), "accelerated:N" or "manual".
Clock ClockFromEnvironment();

// A device with no hardware behind it: it takes frames at the clock's pace (at once on the
// manual clock, where the test decides when the mixer runs). With PELLAR_BASS_CAPTURE naming
// a file, it appends every period that is not silent to it, as raw interleaved float frames.
std::unique_ptr<Sink> NewNullSink(Clock clock, int rate);

}  // namespace pellar::bassimpl
