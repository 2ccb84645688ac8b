/* The C-callable layer between the audio engine and the binding: the custom-stream creator,
 * an attribute getter, the sync procedures and the file procedures, and the callbacks that the
 * binding exports to it. */
#pragma once

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The event codes the syncs carry; a sync's user pointer points at one of them. */
extern const DWORD bassCodeTrackEnd;    /* 2 */
extern const DWORD bassCodeStall;       /* 6 */
extern const DWORD bassCodeTrackStart;  /* 9 */
extern const DWORD bassCodePositionSet; /* 11 */
extern const DWORD bassCodeDeviceFail;  /* 13 */

/* A user-fed stream over the registry handle `user`, with float samples when the output can
 * take them; 0 on failure. */
HSTREAM bassStream(void* user);
/* The attribute's value, 0 when the engine call fails. */
float getChannelAttribute(DWORD channel, DWORD attribute);
/* Passes the sync on to bassSync unchanged. */
void forwardSyncProc(HSYNC sync, DWORD channel, DWORD data, void* user);
/* Stops the channel, then reports the end of the track whatever `user` points at. */
void stopSyncProc(HSYNC sync, DWORD channel, DWORD data, void* user);

/* Exported by the binding. */
void bassSync(HSYNC sync, DWORD channel, DWORD data, void* user);
DWORD readCb(void* buffer, DWORD length, void* user);
BOOL seekCb(QWORD offset, void* user);
QWORD lenCb(void* user);
void closeCb(void* user);

#ifdef __cplusplus
}
#endif
