/* The audio engine's C interface: output devices, decoded channels mixed to one output, syncs
 * and callback-fed streams. Every call sets the calling thread's error code (BASS_ErrorGetCode),
 * 0 on success.
 *
 * Devices: 0 is "No sound"; the sound server's outputs follow. For tests, PELLAR_BASS_DEVICES
 * ("Speakers:speakers:default;Phones:headphones") lists virtual devices instead, and
 * PELLAR_BASS_CLOCK ("realtime", "accelerated:N" or "manual") sets the pace of the devices
 * without hardware. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef int BOOL;
typedef DWORD HSTREAM;
typedef DWORD HSYNC;
typedef DWORD HPLUGIN;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

/* Error codes. */
#define BASS_OK 0
#define BASS_ERROR_MEM 1
#define BASS_ERROR_FILEOPEN 2
#define BASS_ERROR_DRIVER 3
#define BASS_ERROR_HANDLE 5
#define BASS_ERROR_FORMAT 6
#define BASS_ERROR_POSITION 7
#define BASS_ERROR_INIT 8
#define BASS_ERROR_START 9
#define BASS_ERROR_SSL 10
#define BASS_ERROR_ALREADY 14
#define BASS_ERROR_ILLTYPE 19
#define BASS_ERROR_ILLPARAM 20
#define BASS_ERROR_DEVICE 23
#define BASS_ERROR_NOPLAY 24
#define BASS_ERROR_NONET 32
#define BASS_ERROR_NOTAVAIL 37
#define BASS_ERROR_TIMEOUT 40
#define BASS_ERROR_FILEFORM 41
#define BASS_ERROR_CODEC 44
#define BASS_ERROR_ENDED 45
#define BASS_ERROR_BUSY 46
#define BASS_ERROR_UNKNOWN -1

/* Configuration options. */
#define BASS_CONFIG_NET_PLAYLIST 21
#define BASS_CONFIG_DEV_DEFAULT 36
#define BASS_CONFIG_UNICODE 42
#define BASS_CONFIG_FLOAT 54

/* Init flags. */
#define BASS_DEVICE_LATENCY 0x100
#define BASS_DEVICE_STEREO 0x8000

/* Device information flags and types (type in the top byte). */
#define BASS_DEVICE_ENABLED 1
#define BASS_DEVICE_DEFAULT 2
#define BASS_DEVICE_INIT 4
#define BASS_DEVICE_TYPE_MASK 0xFF000000u
#define BASS_DEVICE_TYPE_SPEAKERS 0x02000000u
#define BASS_DEVICE_TYPE_LINE 0x03000000u
#define BASS_DEVICE_TYPE_HEADPHONES 0x04000000u
#define BASS_DEVICE_TYPE_HEADSET 0x06000000u

/* Stream flags. */
#define BASS_SAMPLE_FLOAT 0x100
#define BASS_STREAM_AUTOFREE 0x40000
#define BASS_ASYNCFILE 0x40000000u
#define BASS_UNICODE 0x80000000u

/* BASS_StreamCreateFileUser systems. */
#define STREAMFILE_NOBUFFER 0

/* Sync types; the high bits are modifiers. */
#define BASS_SYNC_POS 0
#define BASS_SYNC_END 2
#define BASS_SYNC_STALL 6
#define BASS_SYNC_SETPOS 11
#define BASS_SYNC_DEV_FAIL 14
#define BASS_SYNC_THREAD 0x20000000u
#define BASS_SYNC_MIXTIME 0x40000000u
#define BASS_SYNC_ONETIME 0x80000000u

/* Position modes. */
#define BASS_POS_BYTE 0

/* Channel states. */
#define BASS_ACTIVE_STOPPED 0
#define BASS_ACTIVE_PLAYING 1
#define BASS_ACTIVE_STALLED 2
#define BASS_ACTIVE_PAUSED 3

/* Channel attributes. */
#define BASS_ATTRIB_FREQ 1
#define BASS_ATTRIB_VOL 2
#define BASS_ATTRIB_BITRATE 12

/* BASS_StreamGetFilePosition modes. */
#define BASS_FILEPOS_CURRENT 0
#define BASS_FILEPOS_END 2
#define BASS_FILEPOS_BUFFER 5

/* End of data from a FILEREADPROC. */
#define BASS_FILEDATA_END 0xFFFFFFFFu

typedef struct BASS_DEVICEINFO {
  const char* name;   /* UTF-8 description */
  const char* driver; /* backend identifier */
  DWORD flags;
} BASS_DEVICEINFO;

typedef void SYNCPROC(HSYNC handle, DWORD channel, DWORD data, void* user);
typedef DWORD STREAMPROC(HSTREAM handle, void* buffer, DWORD length, void* user);
typedef void DOWNLOADPROC(const void* buffer, DWORD length, void* user);

typedef void FILECLOSEPROC(void* user);
typedef QWORD FILELENPROC(void* user);
/* Returns the bytes read, 0 when nothing arrived in time, BASS_FILEDATA_END at the end. */
typedef DWORD FILEREADPROC(void* buffer, DWORD length, void* user);
typedef BOOL FILESEEKPROC(QWORD offset, void* user);

typedef struct BASS_FILEPROCS {
  FILECLOSEPROC* close;
  FILELENPROC* length;
  FILEREADPROC* read;
  FILESEEKPROC* seek;
} BASS_FILEPROCS;

BOOL BASS_SetConfig(DWORD option, DWORD value);
DWORD BASS_GetConfig(DWORD option);
int BASS_ErrorGetCode(void);

BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* dsguid);
BOOL BASS_Free(void);
BOOL BASS_Start(void);
BOOL BASS_Stop(void);
BOOL BASS_SetDevice(DWORD device);
DWORD BASS_GetDevice(void);
BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info);

HPLUGIN BASS_PluginLoad(const char* file, DWORD flags);

HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* user);
HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
HSTREAM BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, DOWNLOADPROC* proc,
                             void* user);
HSTREAM BASS_StreamCreateFileUser(DWORD system, DWORD flags, const BASS_FILEPROCS* procs,
                                  void* user);
BOOL BASS_StreamFree(HSTREAM handle);
QWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode);

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user);
QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos);
double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode);
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
BOOL BASS_ChannelPause(DWORD handle);
BOOL BASS_ChannelStop(DWORD handle);
DWORD BASS_ChannelIsActive(DWORD handle);
BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value);
BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
const char* BASS_ChannelGetTags(DWORD handle, DWORD tags);

#ifdef __cplusplus
}
#endif
