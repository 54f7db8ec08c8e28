/*
 * Decides whether a name is MPEG audio, and reads its information record, by calling the decoder
 * library's entry points directly. Both queries run nameTest, which loads the library, then try
 * the name as a RIFF WAVE file, and only then make a decoder handle. The shorter functions supply
 * default arguments and forward to the Ex versions.
 */
#include "engine/sources/mpeg_probe.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "engine/sources/wave_io.h"
#include "platform/riff/file_system.h"

namespace velmaro {
namespace {

constexpr uint16_t kTagMpeg = 0x50;
constexpr uint16_t kTagMpegLayer3 = 0x55;

// The library first (so a missing one shows its box even for a wave file),
// then a name that exists or that the library interprets itself.
bool nameTest(const std::string& name) {
    if (!LoadMpegDLL()) return false;
    if (name.empty()) return false;
    if (mmioFileExists(name)) return true;
    // The markers match in either case and anywhere in the name, not just at its start.
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return upper.find("RESOURCE://") != std::string::npos || upper.find("POINTER://") != std::string::npos;
}

// -1: not a RIFF WAVE; 0: a wave file of another format; 1: MPEG in RIFF WAVE.
int waveCarriesMpeg(const std::string& name) {
    PWaveIOCB cb;
    if (wioFileOpen(cb, name, FOURCC_WAVE, RIFF_FILE) != WIOERR_NOERROR) return -1;
    const uint16_t tag = cb->wfx()->wFormatTag;
    return (tag == kTagMpeg || tag == kTagMpegLayer3) ? 1 : 0;
}

// The mode is applied only together with a callback. Both setters may be absent from the loaded
// library, so each is tested before the call; a null result has to be checked by the caller.
MPEG_HANDLE newDecoder(MpegDecodeCallback callback, void* user, uint8_t mode) {
    const TMpegEntryPoints& dll = MpegDLL();
    int32_t code = MPEGDEC_VERSION;
    MPEG_HANDLE h = dll.mpeg_Init(&code, nullptr, nullptr);
    if (h && callback) {
        if (dll.mpeg_SetDecodeCallback) dll.mpeg_SetDecodeCallback(h, callback, user);
        if (dll.mpeg_SetDecodeMode) dll.mpeg_SetDecodeMode(h, mode);
    }
    return h;
}

std::string scanFileName(const std::string& name) {
    return std::filesystem::path(name).replace_extension(".scn").string();
}

}  // namespace

bool IsMpegFileEx(const std::string& name, MpegDecodeCallback callback, void* user, uint8_t mode) {
    if (!nameTest(name)) return false;
    const int wave = waveCarriesMpeg(name);
    // Only -1 goes on to the decoder; for a wave file the tag settles the answer.
    if (wave >= 0) return wave == 1;
    const TMpegEntryPoints& dll = MpegDLL();
    MPEG_HANDLE h = newDecoder(callback, user, mode);
    const bool ok = h && dll.mpeg_SetFileName(h, name.c_str()) == 0 && dll.mpeg_GetEmpty(h) == 0;
    if (h) dll.mpeg_Done(&h);
    return ok;
}

bool IsMpegFile(const std::string& name) { return IsMpegFileEx(name, nullptr, nullptr, 0); }

bool GetMpegFileInfoEx(const std::string& name, TMpegFileInfo& info, bool scan, MpegDecodeCallback callback,
                       void* user, uint8_t mode) {
    if (!nameTest(name)) return false;
    // Only a wave file of another format is refused; MPEG inside RIFF goes on, because the record
    // has to come from the decoder.
    if (waveCarriesMpeg(name) == 0) return false;
    const TMpegEntryPoints& dll = MpegDLL();
    MPEG_HANDLE h = newDecoder(callback, user, mode);
    if (!h) return false;
    // The library writes through this pointer, so TMpegFileInfo must keep the same layout as
    // MpegFileInfo.
    auto* record = reinterpret_cast<MpegFileInfo*>(&info);
    bool ok = dll.mpeg_SetFileName(h, name.c_str()) == 0 && dll.mpeg_GetEmpty(h) == 0 && dll.mpeg_OpenFile(h) == 0;
    if (ok) {
        dll.mpeg_CloseFile(h);
        ok = dll.mpeg_GetFileInfo(h, record) == 0;
        if (ok && scan && info.BitRate == 0) {
            // The scan's own result is not looked at: the record is read again either way, and
            // that read decides the outcome.
            if (!mmioFileExists(scanFileName(name))) dll.mpeg_ScanFile(h, 1, 0, 0);
            ok = dll.mpeg_GetFileInfo(h, record) == 0;
        }
    }
    dll.mpeg_Done(&h);
    return ok;
}

bool GetMpegFileInfoCB(const std::string& name, TMpegFileInfo& info, MpegDecodeCallback callback, void* user,
                       uint8_t mode) {
    return GetMpegFileInfoEx(name, info, false, callback, user, mode);
}

bool GetMpegFileInfo(const std::string& name, TMpegFileInfo& info) {
    return GetMpegFileInfoCB(name, info, nullptr, nullptr, 0);
}

}  // namespace velmaro
