// The callbacks the native layer calls on the engine's threads. Nothing may throw out of them.

#include <algorithm>
#include <span>

#include "audioengine/bass/engine.h"
#include "audioengine/bass/native.h"
#include "audioengine/bass/registry.h"

namespace {

constexpr DWORD kMaxRead = 16384;  // the most handed to a stream's Read at once

}  // namespace

extern "C" {

void bassSync(HSYNC, DWORD channel, DWORD data, void* user) {
  try {
    auto engine = pellar::bass::Engine();
    if (!engine || !engine->event_handler || !user) return;  // dropped until the engine binds
    engine->event_handler(*static_cast<const DWORD*>(user), channel, data);
  } catch (...) {
  }
}

DWORD readCb(void* buffer, DWORD length, void* user) {
  try {
    auto stream = pellar::bass::Streams().Restore(user);
    if (!stream) return BASS_FILEDATA_END;
    std::span view(static_cast<std::byte*>(buffer), std::min(length, kMaxRead));
    return static_cast<DWORD>(stream->Read(view));  // -1, the end, is all bits set
  } catch (...) {
    return BASS_FILEDATA_END;
  }
}

BOOL seekCb(QWORD offset, void* user) {
  try {
    auto stream = pellar::bass::Streams().Restore(user);
    return stream && stream->Seek(offset) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

QWORD lenCb(void* user) {
  try {
    auto stream = pellar::bass::Streams().Restore(user);
    return stream ? stream->Length() : 0;
  } catch (...) {
    return 0;
  }
}

void closeCb(void* user) {
  // Taken out of the registry first, so that the stream is closed once however often the
  // engine or the binding gets here.
  auto stream = pellar::bass::Streams().Take(user);
  try {
    if (stream) stream->Close();
  } catch (...) {
  }
}

}  // extern "C"
