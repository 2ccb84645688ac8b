/*
 * Connects the engine's C callbacks to the functions the binding exports. The file procedures
 * forward every call unchanged, bassStream creates a user-fed stream over them, and the sync
 * procedures hand each event to bassSync with a user pointer aimed at one of the event-code
 * constants below.
 */
#include "audioengine/bass/native.h"

#include <stddef.h>

/* These constants need static storage, because their addresses are passed as sync user pointers
   and read later on the engine's threads. */
const DWORD bassCodeTrackEnd = 2;
const DWORD bassCodeStall = 6;
const DWORD bassCodeTrackStart = 9;
const DWORD bassCodePositionSet = 11;
const DWORD bassCodeDeviceFail = 13;

static void fileCloseProc(void* user) { closeCb(user); }
static QWORD fileLenProc(void* user) { return lenCb(user); }
static DWORD fileReadProc(void* buffer, DWORD length, void* user) {
  return readCb(buffer, length, user);
}
static BOOL fileSeekProc(QWORD offset, void* user) { return seekCb(offset, user); }

/* The initialiser order must follow the structure's fields: close, length, read, then seek. */
static const BASS_FILEPROCS fileProcs = {fileCloseProc, fileLenProc, fileReadProc, fileSeekProc};

HSTREAM bassStream(void* user) {
  DWORD flags = BASS_ASYNCFILE | BASS_STREAM_AUTOFREE;
  /* Float samples are requested only when the float setting is on and a probe stream (one channel,
     44100 Hz, float) can actually be created. The probe is freed at once. */
  if (BASS_GetConfig(BASS_CONFIG_FLOAT) != 0) {
    HSTREAM probe = BASS_StreamCreate(44100, 1, BASS_SAMPLE_FLOAT, NULL, NULL);
    if (probe != 0) {
      BASS_StreamFree(probe);
      flags |= BASS_SAMPLE_FLOAT;
    }
  }
  return BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, flags, &fileProcs, user);
}

float getChannelAttribute(DWORD channel, DWORD attribute) {
  float value = 0;
  /* A failed call and an attribute whose value really is 0 give the same result. */
  if (!BASS_ChannelGetAttribute(channel, attribute, &value)) return 0;
  return value;
}

void forwardSyncProc(HSYNC sync, DWORD channel, DWORD data, void* user) {
  bassSync(sync, channel, data, user);
}

void stopSyncProc(HSYNC sync, DWORD channel, DWORD data, void* user) {
  (void)user;
  /* The channel is stopped before the end is reported, so the handler sees a channel that is no
     longer playing. */
  BASS_ChannelStop(channel);
  bassSync(sync, channel, data, (void*)&bassCodeTrackEnd);
}
