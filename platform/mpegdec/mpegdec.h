#pragma once
// The MPEG audio decoder library: the C interface of libmpegdec32.so.
//
// The engine never links this library; it loads it at run time (dlopen) and
// binds the entry points below by name. This header is the contract between
// the two: the entry-point signatures, the file-information record and the
// result codes. It has no code and no dependency but <stdint.h>.
//
// General rules
// - Results are signed 32-bit codes: 0 is success, every error is negative
//   (so mpeg_ReadDataBytes can return a byte count or an error in one value).
//   mpeg_GetErrorText gives the text of every code.
// - A decoder is named by a 32-bit handle from mpeg_Init; 0 is never a valid
//   handle. Calls on a freed or unknown handle answer MPEGDEC_ERR_HANDLE.
// - Calls on one handle are serialised inside the library, so one thread may
//   read PCM while another asks for the position or the information. Distinct
//   handles never block each other.
// - Positions count MPEG frames, from 0. The position is the frame whose PCM
//   the next read delivers: it advances when a frame's last PCM byte has been
//   handed out, not when the library decodes ahead.
// - PCM is 16-bit signed little-endian at the record's PlayBackRate, with two
//   channels for a stereo stream in channel mode MPEG_CM_BOTH and one channel
//   otherwise. The first frame sets that format for the whole file: frames
//   further on in the other channel mode are doubled or mixed down to it,
//   frames at another rate resampled to it, so every frame the decoder can
//   read is played.
// - File names are plain paths of regular files. Names that begin with
//   "POINTER://" or "RESOURCE://" (any case) are refused: the library never
//   reads memory or resources named by a caller.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The interface version this header describes. mpeg_Version returns it; the
// engine refuses a library below 20.
#define MPEGDEC_VERSION 20

// The file the engine loads.
#define MPEGDEC_LIBRARY_NAME "libmpegdec32.so"

typedef uint32_t MPEG_HANDLE;

// Result codes.
enum {
    MPEGDEC_OK = 0,
    MPEGDEC_ERR_HANDLE = -1,        // unknown or freed decoder handle
    MPEGDEC_ERR_MEMORY = -2,        // out of memory, or the decoder could not be created
    MPEGDEC_ERR_OPEN = -3,          // the file does not exist or cannot be opened
    MPEGDEC_ERR_NOT_REGULAR = -4,   // the name is not a regular file (a folder, FIFO, device)
    MPEGDEC_ERR_NOT_MPEG = -5,      // no MPEG audio frame found
    MPEGDEC_ERR_RIFF_NOT_MPEG = -6, // a RIFF WAVE file whose data is not MPEG audio
    MPEGDEC_ERR_EMPTY = -7,         // no file is set
    MPEGDEC_ERR_NOT_OPEN = -8,      // the file is not open for decoding
    MPEGDEC_ERR_IS_OPEN = -9,       // not allowed while the file is open
    MPEGDEC_ERR_ARGUMENT = -10,     // an argument is out of range
    MPEGDEC_ERR_POSITION = -11,     // a negative frame position
    MPEGDEC_ERR_READ = -12,         // reading or decoding the file failed
    MPEGDEC_ERR_SEEK = -13,         // the frame could not be reached
    MPEGDEC_ERR_NAME_REFUSED = -14, // a memory or resource name
    MPEGDEC_ERR_NAME_LENGTH = -15,  // the name is too long for a path
    MPEGDEC_ERR_BUFFER = -16,       // the caller's buffer is too small
    MPEGDEC_ERR_UNSUPPORTED = -17,  // an operation this library does not offer
    MPEGDEC_ERR_INIT_VERSION = -18, // mpeg_Init was asked for a newer interface
};

// Channel modes: which channels the decoder turns into PCM.
enum { MPEG_CM_LEFT = 0, MPEG_CM_RIGHT = 1, MPEG_CM_BOTH = 2, MPEG_CM_DOWNMIX = 3 };
// Stream versions and sample modes as the record holds them.
enum { MPEG_V2LSF = 0, MPEG_V1 = 1 };
enum { MPEG_SM_STEREO = 0, MPEG_SM_JOINT = 1, MPEG_SM_DUAL = 2, MPEG_SM_SINGLE = 3 };

// The file-information record: packed, little-endian, 166 bytes. Its byte
// layout is part of the interface and never changes.
#pragma pack(push, 1)
typedef struct MpegFileInfo {
    uint8_t Version;       // MPEG_V2LSF (MPEG-2 and 2.5) or MPEG_V1
    int32_t Layer;         // 1, 2 or 3
    int32_t SampleRate;    // Hz of the stream
    int32_t PlayBackRate;  // Hz of the PCM delivered
    int32_t BitRate;       // kbit/s; 0 when unknown (a variable rate without a length header)
    uint8_t Mode;          // MPEG_SM_*
    int32_t Frames;        // frames in the file (exact after mpeg_ScanFile or with exact positioning)
    int32_t Time;          // playing time, ms
    double FrameTime;      // one frame, ms
    uint8_t Reserved[4];   // zero
    uint8_t ID3Tag[128];   // the ID3v1 block ("TAG", title, artist, album, year, comment, genre); zero when none
} MpegFileInfo;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(MpegFileInfo) == 166, "the file-information record is 166 bytes");
static_assert(__builtin_offsetof(MpegFileInfo, Layer) == 1);
static_assert(__builtin_offsetof(MpegFileInfo, Mode) == 17);
static_assert(__builtin_offsetof(MpegFileInfo, Frames) == 18);
static_assert(__builtin_offsetof(MpegFileInfo, FrameTime) == 26);
static_assert(__builtin_offsetof(MpegFileInfo, Reserved) == 34);
static_assert(__builtin_offsetof(MpegFileInfo, ID3Tag) == 38);
#endif

// Called by mpeg_SetFileName, on the caller's thread and before it returns,
// once the decoder has taken the new name (or become empty). param is 0. The
// library holds no lock during the call: the procedure may call the library
// on the same handle. It must not unwind (throw) into the library.
typedef void (*MpegNotifyProc)(int32_t param, void* user);

// Called while PCM is decoded, once per frame, with that frame's number, when
// the decode mode is 1. Runs under the handle's lock: it must not call the
// library on the same handle.
typedef void (*MpegDecodeCallback)(int32_t frame, void* user);

// Called by mpeg_ScanFileEx with the share of the file scanned so far
// (0..100). Returning non-zero stops the scan.
typedef int32_t (*MpegScanProgress)(int32_t percent, void* user);

// Entry points. The table order is the order in which the engine binds them.
typedef int32_t (*mpeg_Version_t)(void);
// *code: the interface version the caller was written for on entry
// (MPEGDEC_VERSION); on return the result code. Returns 0 on failure.
typedef MPEG_HANDLE (*mpeg_Init_t)(int32_t* code, MpegNotifyProc notify, void* user);
// Frees the decoder (closing its file) and sets *handle to 0.
typedef void (*mpeg_Done_t)(MPEG_HANDLE* handle);
typedef int32_t (*mpeg_SetDecodeCallback_t)(MPEG_HANDLE handle, MpegDecodeCallback callback, void* user);
// mode 0: no decode callback; 1: the callback runs once per decoded frame.
typedef int32_t (*mpeg_SetDecodeMode_t)(MPEG_HANDLE handle, uint8_t mode);
// Closes the file and forgets the name: the decoder becomes empty.
typedef int32_t (*mpeg_Clear_t)(MPEG_HANDLE handle);
// Bytes at the end of the file that are not audio (a trailer of another
// program); they are neither decoded nor searched for the ID3v1 tag. Takes
// effect with the next file name. Negative values are refused.
typedef int32_t (*mpeg_SetTrailingHeader_t)(MPEG_HANDLE handle, int32_t bytes);
// Bytes at the start of the file to skip before the audio. Takes effect with
// the next file name.
typedef int32_t (*mpeg_SetFileOffset_t)(MPEG_HANDLE handle, int32_t bytes);
// Non-zero: every file set afterwards is scanned completely, so Frames,
// Time and BitRate are exact and seeks land on the frame without estimates.
typedef int32_t (*mpeg_SetExactPosition_t)(MPEG_HANDLE handle, int32_t exact);
// Closes an open file, then takes the name: "" leaves the decoder empty and
// answers 0. A name that is not MPEG audio leaves it empty and answers its
// error. The notify procedure runs before the call returns in every case.
typedef int32_t (*mpeg_SetFileName_t)(MPEG_HANDLE handle, const char* name);
// Copies the zero-terminated name; MPEGDEC_ERR_BUFFER when it does not fit.
typedef int32_t (*mpeg_GetFileName_t)(MPEG_HANDLE handle, char* buffer, int32_t size);
// Non-zero when no valid file is set.
typedef int32_t (*mpeg_GetEmpty_t)(MPEG_HANDLE handle);
typedef int32_t (*mpeg_GetFileInfo_t)(MPEG_HANDLE handle, MpegFileInfo* info);
// Only while the file is not open (MPEGDEC_ERR_IS_OPEN otherwise).
typedef int32_t (*mpeg_SetChannelMode_t)(MPEG_HANDLE handle, uint8_t mode);
typedef void (*mpeg_GetChannelMode_t)(MPEG_HANDLE handle, uint8_t* mode);
// On an open file: the next read starts with the frame (a frame at or past
// the end ends the stream). On a closed one: kept for mpeg_OpenFile.
typedef int32_t (*mpeg_SetPosition_t)(MPEG_HANDLE handle, int32_t frame);
typedef int32_t (*mpeg_GetPosition_t)(MPEG_HANDLE handle);
// Opens the set file for decoding at the position set before.
typedef int32_t (*mpeg_OpenFile_t)(MPEG_HANDLE handle);
// Closes it (0 when it was not open). The position stays.
typedef int32_t (*mpeg_CloseFile_t)(MPEG_HANDLE handle);
// Back to frame 0 of the open file.
typedef int32_t (*mpeg_ResetFile_t)(MPEG_HANDLE handle);
// Decodes up to size bytes of PCM (a whole number of sample frames) into
// buffer. Returns the bytes written, 0 when nothing is left, or an error.
typedef int32_t (*mpeg_ReadDataBytes_t)(MPEG_HANDLE handle, void* buffer, int32_t size);
// Any thread, without waiting for the handle's lock: a read in progress
// returns at the next frame with what it has.
typedef int32_t (*mpeg_AbortReadData_t)(MPEG_HANDLE handle);
// Non-zero once the stream's last bytes have been read. It turns true on the
// very read that returns them (the library decodes one frame ahead).
typedef int32_t (*mpeg_GetDone_t)(MPEG_HANDLE handle);
// Scans the whole file: exact Frames, Time and average BitRate. The three
// arguments after the handle are reserved (the engine passes 1, 0, 0).
typedef int32_t (*mpeg_ScanFile_t)(MPEG_HANDLE handle, int32_t mode, int32_t reserved1, int32_t reserved2);
typedef int32_t (*mpeg_ScanFileEx_t)(MPEG_HANDLE handle, MpegScanProgress progress, void* user);
// Not offered: answers MPEGDEC_ERR_UNSUPPORTED.
typedef int32_t (*mpeg_EncryptFile_t)(const char* source, const char* target, const char* key);
// Copies the 128-byte ID3v1 block of the named file (zero when it has none).
typedef int32_t (*mpeg_ReadID3Tag_t)(const char* name, uint8_t* tag128);
// Writes the zero-terminated text of code; 0 when it did, MPEGDEC_ERR_BUFFER
// when size is too small, MPEGDEC_ERR_ARGUMENT for an unknown code.
typedef int32_t (*mpeg_GetErrorText_t)(int32_t code, char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif
