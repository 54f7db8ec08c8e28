// The decoder library over any file: locating the stream (skipped head and
// trailer, RIFF WAVE data chunks, the ID3v1 tag), its information record,
// decoding, seeking and scanning. The input is one byte of settings, then
// the file.
#include <cstddef>
#include <cstdint>

#include "fuzz_file.h"
#include "platform/mpegdec/mpegdec.h"

extern "C" {
// C linkage leaves parameter types out of the symbol name, so a prototype here that disagrees with
// the library's definition would still link and then pass wrong arguments.
MPEG_HANDLE mpeg_Init(int32_t* code, MpegNotifyProc notify, void* user);
void mpeg_Done(MPEG_HANDLE* handle);
int32_t mpeg_SetTrailingHeader(MPEG_HANDLE handle, int32_t bytes);
int32_t mpeg_SetFileOffset(MPEG_HANDLE handle, int32_t bytes);
int32_t mpeg_SetExactPosition(MPEG_HANDLE handle, int32_t exact);
int32_t mpeg_SetChannelMode(MPEG_HANDLE handle, uint8_t mode);
int32_t mpeg_SetFileName(MPEG_HANDLE handle, const char* name);
int32_t mpeg_GetFileInfo(MPEG_HANDLE handle, MpegFileInfo* info);
int32_t mpeg_OpenFile(MPEG_HANDLE handle);
int32_t mpeg_CloseFile(MPEG_HANDLE handle);
int32_t mpeg_SetPosition(MPEG_HANDLE handle, int32_t frame);
int32_t mpeg_ReadDataBytes(MPEG_HANDLE handle, void* buffer, int32_t size);
int32_t mpeg_ScanFile(MPEG_HANDLE handle, int32_t mode, int32_t reserved1, int32_t reserved2);
int32_t mpeg_ReadID3Tag(const char* name, uint8_t* tag128);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Bits 0-1 give the channel mode, bits 2-3 the seek target, and bits 4-7 are switches: 0x9A
    // means mode 2, frame 8, a 10-byte file offset and a scan.
    const uint8_t settings = data[0];
    // A one-byte input gives an empty file, which still goes through every call below.
    const std::string& name = velmaro::fuzzing::InputAsFile(data + 1, size - 1);
    uint8_t tag[128];
    mpeg_ReadID3Tag(name.c_str(), tag);

    int32_t code = MPEGDEC_VERSION;
    MPEG_HANDLE h = mpeg_Init(&code, nullptr, nullptr);
    if (h == 0) return 0;
    mpeg_SetFileOffset(h, settings & 0x10 ? 10 : 0);
    mpeg_SetTrailingHeader(h, settings & 0x20 ? 128 : 0);
    mpeg_SetExactPosition(h, settings & 0x40 ? 1 : 0);
    mpeg_SetChannelMode(h, settings & 3);
    if (mpeg_SetFileName(h, name.c_str()) == MPEGDEC_OK) {
        MpegFileInfo info;
        mpeg_GetFileInfo(h, &info);
        if (settings & 0x80) mpeg_ScanFile(h, 0, 0, 0);
        if (mpeg_OpenFile(h) == MPEGDEC_OK) {
            static uint8_t pcm[4608 * 2];
            // The cap of 64 reads bounds the time one input can take; zero or a negative result
            // ends the loop sooner.
            for (int guard = 0; guard < 64 && mpeg_ReadDataBytes(h, pcm, sizeof pcm) > 0; ++guard) {
            }
            // The mask is not shifted down, so the target is frame 0, 4, 8 or 12, which may lie
            // past the end of a short file.
            mpeg_SetPosition(h, int32_t(settings & 0x0C));
            mpeg_ReadDataBytes(h, pcm, 1000);
            mpeg_CloseFile(h);
        }
    }
    // Reached whether or not the name or the open was accepted, so no handle outlives its input.
    mpeg_Done(&h);
    return 0;
}
