#pragma once
// The one range of a volume, for the player and the settings alike.

namespace pellar::utils {

// A volume within 0 (silence) and 1 (full volume); not a number is silence.
inline double ClampVolume(double volume) {
  if (!(volume > 0)) return 0;  // also not a number
  return volume < 1 ? volume : 1;
}

}  // namespace pellar::utils
