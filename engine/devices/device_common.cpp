/*
 * Words the devices' errors and lays out their buffers: NewDeviceHeader puts a header and its
 * sample data in one block, so a single FreeBuffer returns both.
 */
#include "engine/devices/device_common.h"

#include <new>

#include "platform/core/message_box.h"
#include "platform/core/string_table.h"

namespace velmaro {

namespace {
constexpr const char* kLfCr = "\n\r";
}  // namespace

std::string DeviceErrorPrefixed(const char* prefix, const std::string& text) {
    return std::string(prefix) + kLfCr + text;
}

std::string DeviceErrorText(MMRESULT r, MMRESULT (*getText)(MMRESULT, char*, uint32_t)) {
    char text[256] = {};
    // The size passed is one less than the zeroed array, so text stays terminated even if all 255
    // characters are filled.
    if (getText(r, text, 255) == MMSYSERR_NOERROR) return text;
    return LoadCompStr(kMsgUnknownError);
}

void WarnCallbackModeRefused() {
    // Notices arrive on the driver's thread there, where the buffer work
    // must not run; the mode stays as it was.
    MessageDlg(std::string("\"CallBacks\" are called at interrupt time !") + kLfCr +
                   "This is currently only supported under Windows 95",
               mtWarning, mbOK);
}

TMMWaveHeader* NewDeviceHeader(TMMAllocator& pool, int32_t size) {
    void* block = nullptr;
    try {
        block = pool.AllocBuffer(sizeof(TMMWaveHeader) + static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    auto* h = new (block) TMMWaveHeader{};
    // h + 1 steps over one whole TMMWaveHeader to the first data byte; lpData therefore must not
    // be freed by itself.
    h->lpData = reinterpret_cast<char*>(h + 1);
    h->dwBufferLength = static_cast<uint32_t>(size);
    return h;
}

}  // namespace velmaro
