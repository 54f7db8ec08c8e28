#pragma once
// The binding to the MPEG decoder library, libmpegdec32.so.
//
// The library is loaded once per process, at run time, by LoadMpegDLL; the
// engine never links it. Its contract (entry points, result codes, the
// 166-byte file-information record) is platform/mpegdec/mpegdec.h. Users:
// the decoder object TMMMpeg (engine/sources/mpeg.h) and the file probing
// functions, which call the entry points directly:
//
//     if (!LoadMpegDLL()) return false;           // shows its own message box
//     const TMpegEntryPoints& dll = MpegDLL();
//     int32_t code = MPEGDEC_VERSION;
//     MPEG_HANDLE h = dll.mpeg_Init(&code, nullptr, nullptr);
//     ... dll.mpeg_SetFileName(h, name) == 0 && !dll.mpeg_GetEmpty(h) ...
//     dll.mpeg_Done(&h);
//
// Every entry point that the program calls is bound when LoadMpegDLL returns
// true. The optional ones (marked below) may be nullptr: test before calling.
//
// Threads: LoadMpegDLL and UnloadMpegDLL are for the main thread (they may
// show a message box); they are also safe against each other on any thread.
// The bound entry points may be called from any thread: the library
// serialises the calls on one handle.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/mpegdec/mpegdec.h"

namespace velmaro {

// The values of the record's Version and Mode bytes and of the channel mode.
enum TMpegVersion : uint8_t { v2LSF, v1 };
enum TSampleMode : uint8_t { smStereo, smJointStereo, smDualChannel, smSingleChannel };
enum TChannelMode : uint8_t { cmLeft, cmRight, cmBoth, cmDownMix };

// The file-information record the library fills: packed, little-endian, 166
// bytes, the same layout as MpegFileInfo (a library record: never reorder).
#pragma pack(push, 1)
struct TMpegFileInfo {
    TMpegVersion Version;
    int32_t Layer;         // 1, 2 or 3
    int32_t SampleRate;    // Hz of the stream
    int32_t PlayBackRate;  // Hz of the PCM delivered
    int32_t BitRate;       // kbit/s; 0 when the library does not know it
    TSampleMode Mode;
    int32_t Frames;
    int32_t Time;          // ms
    double FrameTime;      // ms per frame
    uint8_t Reserved[4];
    uint8_t ID3Tag[128];   // the ID3v1 block: "TAG" at 0, title 3, artist 33, album 63,
                           // year 93, comment 97, genre 127 (all zero when there is none)

    bool HasID3Tag() const { return ID3Tag[0] == 'T' && ID3Tag[1] == 'A' && ID3Tag[2] == 'G'; }
    // The tag's text fields, cut at the first zero and without trailing
    // blanks; empty when the file has no tag.
    std::string Title() const { return ID3Text(3, 30); }
    std::string Artist() const { return ID3Text(33, 30); }
    std::string Album() const { return ID3Text(63, 30); }
    std::string Year() const { return ID3Text(93, 4); }
    std::string Comment() const { return ID3Text(97, 30); }
    std::string ID3Text(int offset, int length) const;
};
#pragma pack(pop)
static_assert(sizeof(TMpegFileInfo) == 166, "TMpegFileInfo is the library's 166-byte record");
static_assert(sizeof(TMpegFileInfo) == sizeof(MpegFileInfo));
static_assert(offsetof(TMpegFileInfo, Layer) == 1 && offsetof(TMpegFileInfo, SampleRate) == 5 &&
              offsetof(TMpegFileInfo, PlayBackRate) == 9 && offsetof(TMpegFileInfo, BitRate) == 13 &&
              offsetof(TMpegFileInfo, Mode) == 17 && offsetof(TMpegFileInfo, Frames) == 18 &&
              offsetof(TMpegFileInfo, Time) == 22 && offsetof(TMpegFileInfo, FrameTime) == 26 &&
              offsetof(TMpegFileInfo, Reserved) == 34 && offsetof(TMpegFileInfo, ID3Tag) == 38);

// The library's entry points, in binding order.
struct TMpegEntryPoints {
    mpeg_Version_t mpeg_Version = nullptr;
    mpeg_Init_t mpeg_Init = nullptr;
    mpeg_Done_t mpeg_Done = nullptr;
    mpeg_SetDecodeCallback_t mpeg_SetDecodeCallback = nullptr;  // optional
    mpeg_SetDecodeMode_t mpeg_SetDecodeMode = nullptr;          // optional
    mpeg_Clear_t mpeg_Clear = nullptr;
    mpeg_SetTrailingHeader_t mpeg_SetTrailingHeader = nullptr;
    mpeg_SetFileOffset_t mpeg_SetFileOffset = nullptr;  // optional
    mpeg_SetExactPosition_t mpeg_SetExactPosition = nullptr;
    mpeg_SetFileName_t mpeg_SetFileName = nullptr;
    mpeg_GetFileName_t mpeg_GetFileName = nullptr;
    mpeg_GetEmpty_t mpeg_GetEmpty = nullptr;
    mpeg_GetFileInfo_t mpeg_GetFileInfo = nullptr;
    mpeg_SetChannelMode_t mpeg_SetChannelMode = nullptr;
    mpeg_GetChannelMode_t mpeg_GetChannelMode = nullptr;
    mpeg_SetPosition_t mpeg_SetPosition = nullptr;
    mpeg_GetPosition_t mpeg_GetPosition = nullptr;
    mpeg_OpenFile_t mpeg_OpenFile = nullptr;
    mpeg_CloseFile_t mpeg_CloseFile = nullptr;
    mpeg_ResetFile_t mpeg_ResetFile = nullptr;
    mpeg_ReadDataBytes_t mpeg_ReadDataBytes = nullptr;
    mpeg_AbortReadData_t mpeg_AbortReadData = nullptr;  // optional
    mpeg_GetDone_t mpeg_GetDone = nullptr;
    mpeg_ScanFile_t mpeg_ScanFile = nullptr;
    mpeg_ScanFileEx_t mpeg_ScanFileEx = nullptr;        // optional
    mpeg_EncryptFile_t mpeg_EncryptFile = nullptr;      // optional
    mpeg_ReadID3Tag_t mpeg_ReadID3Tag = nullptr;        // optional
    mpeg_GetErrorText_t mpeg_GetErrorText = nullptr;
};

// The library's file name, as the messages show it.
inline constexpr const char* kMpegLibraryName = MPEGDEC_LIBRARY_NAME;
// The message box text when a library was found but is unusable (too old, or
// an entry point the program calls is missing).
inline constexpr const char* kMpegInvalidVersionText = "Invalid Mpeg Decoder DLL version";

// Loads and binds the library unless that was done. The library is looked for
// beside the running program first, then by its plain name (the loader's
// search path). On failure shows an error box ("Unable to load
// libmpegdec32.so", or kMpegInvalidVersionText when its version is below 20
// or an entry point the program calls is missing), leaves nothing loaded and
// returns false; the next call tries again.
bool LoadMpegDLL();
// True once LoadMpegDLL succeeded (and until UnloadMpegDLL).
bool MpegDLLLoaded();
// The bound entry points; all nullptr until LoadMpegDLL succeeded.
const TMpegEntryPoints& MpegDLL();
// Unloads the library. Every decoder handle must have been freed. The process
// does it at exit when no decoder object is alive; tests call it directly.
void UnloadMpegDLL();

// How the library is opened and its symbols looked up. The default uses
// dlopen/dlsym/dlclose; tests install a fake that hands out a table of their
// own functions. Open returns nullptr when the module cannot be loaded.
struct TMpegLibraryLoader {
    std::function<void*(const std::string& path)> Open;
    std::function<void*(void* module, const char* symbol)> Symbol;
    std::function<void(void* module)> Close;
};
// Installs loader (one with an empty Open restores the default) and returns
// the previous one. Call with the library unloaded.
TMpegLibraryLoader SetMpegLibraryLoader(TMpegLibraryLoader loader);

}  // namespace velmaro
