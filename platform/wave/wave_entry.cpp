/*
 * Holds the plain checks and texts that the wave entry points lean on, and the step that ends an
 * open device's life. Nothing here keeps state between calls.
 */
#include "platform/wave/wave_entry.h"

#include <algorithm>
#include <cstring>

namespace velmaro {

// Only the bits under 0x70000 are judged; other flags pass unexamined. A function given along with
// CALLBACK_NULL is accepted too, so the caller has to drop it, as waveInOpen does through
// wantsCallback.
MMRESULT checkCallbackFlags(uint32_t flags, bool haveCallback) {
    const uint32_t kind = flags & 0x70000;
    if (kind == CALLBACK_FUNCTION && !haveCallback) return MMSYSERR_INVALPARAM;
    if (kind != CALLBACK_FUNCTION && kind != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    return MMSYSERR_NOERROR;
}

// With size 10, "Undefined external error." (25 characters) is cut to n = 9, giving "Undefined"
// and the 0 in text[9].
void copyErrorText(const char* s, char* text, uint32_t size) {
    const std::size_t n = std::min<std::size_t>(std::strlen(s), size - 1);
    std::memcpy(text, s, n);
    text[n] = '\0';
}

// The result points at a string literal, so it stays valid and must not be freed.
const char* waveErrorText(MMRESULT error) {
    static const struct {
        MMRESULT code;
        const char* text;
    } kTexts[] = {
        {MMSYSERR_NOERROR, "The command was carried out."},
        {MMSYSERR_ERROR, "Undefined external error."},
        {MMSYSERR_BADDEVICEID, "A device ID has been used that is out of range for your system."},
        {MMSYSERR_NOTENABLED, "The driver was not enabled."},
        {MMSYSERR_ALLOCATED, "The specified device is already in use. Wait until it is free, and then try again."},
        {MMSYSERR_INVALHANDLE, "The specified device handle is invalid."},
        {MMSYSERR_NODRIVER,
         "No sound device could be opened: there is no sound card, or no sound server is running. "
         "Set VELMARO_AUDIO=null to play without sound."},
        {MMSYSERR_NOMEM, "There is not enough memory available for this task."},
        {MMSYSERR_NOTSUPPORTED, "This function is not supported."},
        {MMSYSERR_BADERRNUM, "An error number was specified that is not defined in the system."},
        {MMSYSERR_INVALFLAG, "An invalid flag was passed to a system function."},
        {MMSYSERR_INVALPARAM, "An invalid parameter was passed to a system function."},
        {WAVERR_BADFORMAT, "The specified format is not supported or cannot be translated."},
        {WAVERR_STILLPLAYING, "Cannot perform this operation while media data is still playing."},
        {WAVERR_UNPREPARED, "The wave header was not prepared."},
    };
    for (const auto& e : kTexts)
        if (e.code == error) return e.text;
    return nullptr;
}

// A refused close leaves the device alive and its handle usable, so the caller can try again.
// After MMSYSERR_NOERROR the handle points at freed memory and must not be used.
MMRESULT closeAndFree(WaveHeaderQueue* device) {
    if (!device) return MMSYSERR_INVALHANDLE;
    const MMRESULT r = device->close();
    if (r == MMSYSERR_NOERROR) delete device;
    return r;
}

}  // namespace velmaro
