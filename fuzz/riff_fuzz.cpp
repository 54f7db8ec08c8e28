// Feeds arbitrary bytes to the RIFF WAVE reader: the header walk (format,
// data, fact, LIST INFO and DISP chunks), seeking and reading the data, and
// the INFO parser on its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/sources/riff_info.h"
#include "engine/sources/wave_format_text.h"
#include "engine/sources/wave_io.h"
#include "platform/riff/mmio.h"

using namespace velmaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    PWaveIOCB cb;
    if (wioOpenMemory(cb, data, int64_t(size)) == WIOERR_NOERROR) {
        std::string text;
        wioFormatToString(cb->wfx(), text);
        wioFormatTagName(cb->wfx(), text);
        for (int i = 0; i < kRIFFInfoIdCount; ++i) text = riffGetINFOText(cb->lpInfo.get(), kRIFFInfoIds[i].id);
        if (wioFileReopen(cb.get()) == WIOERR_NOERROR) {
            uint8_t buffer[1024];
            int guard = 0;
            while (wioFileRead(cb.get(), buffer, sizeof buffer) > 0 && ++guard < 4096) {
            }
            wioFileSeek(cb.get(), int32_t(cb->dwSamples / 2));
            wioFileRead(cb.get(), buffer, 7);
            wioFileSeek(cb.get(), INT32_MAX);
            wioFileRead(cb.get(), buffer, sizeof buffer);
            wioFileClose(cb.get());
        }
        wioFreeCB(cb);
    }
    // The INFO parser over the bytes as one LIST chunk's data.
    if (HMMIO h = mmioOpenMemory(data, int64_t(size))) {
        TRIFFInfoListPtr list;
        if (riffInitINFO(list) == 0) {
            MMCKINFO ck;
            ck.ckid = FOURCC_LIST;
            ck.cksize = uint32_t(size + 4);
            ck.fccType = mmioFOURCC('I', 'N', 'F', 'O');
            riffReadINFO(h, ck, list.get());
            for (const TRIFFInfoItem& item : list->lpItems) (void)riffINFOItemText(list.get(), &item);
            riffFreeINFO(list);
        }
        mmioClose(h);
    }
    return 0;
}
