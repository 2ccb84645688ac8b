#pragma once
// The calling thread's last error code, set by every call of the C interface.

namespace pellar::bassimpl {

// Records the outcome of the current call; 0 is success. A code forced for testing replaces
// the next success once.
void SetError(int code);
int LastError();
void ForceNextError(int code);

template <class T>
T Failed(int code, T value) {
  SetError(code);
  return value;
}

template <class T>
T Succeeded(T value) {
  SetError(0);
  return value;
}

}  // namespace pellar::bassimpl
