// The RIFF WAVE reader through its file path, the way the player opens files:
// the buffered file I/O under the header walk, reading, seeking and the
// lists-only kind. The memory path has riff_fuzz.
#include <cstddef>
#include <cstdint>

#include "engine/sources/wave_io.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmaro;
    const std::string& name = fuzzing::InputAsFile(data, size);
    for (uint32_t kind : {RIFF_FILE, RIFF_LISTSONLY, RIFF_RAW}) {
        PWaveIOCB cb;
        if (wioFileOpen(cb, name, FOURCC_WAVE, kind) != WIOERR_NOERROR) continue;
        wioSetIOBuffer(cb.get(), 64);  // small, so reads cross the buffer often
        if (wioFileReopen(cb.get()) == WIOERR_NOERROR) {
            uint8_t buffer[777];
            for (int guard = 0; guard < 256 && wioFileRead(cb.get(), buffer, sizeof buffer) > 0; ++guard) {
            }
            wioFileSeek(cb.get(), int32_t(cb->dwSamples / 3));
            wioFileRead(cb.get(), buffer, 5);
            wioFileClose(cb.get());
        }
        wioFreeCB(cb);
    }
    return 0;
}
