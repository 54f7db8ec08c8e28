// The conversion manager's format checks and decoders: the input is a format
// record (its length in the first byte) and the data that follows, converted
// to the PCM format the manager suggests, in two pieces and then the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/acm/acm.h"

using namespace velmaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t formatBytes = std::min<size_t>(data[0] % 64, size - 1);
    // The caller's record is as long as its cbSize says, never longer.
    alignas(WAVEFORMATEX) uint8_t record[sizeof(WAVEFORMATEX) + 64] = {};
    std::memcpy(record, data + 1, formatBytes);
    WAVEFORMATEX src;
    std::memcpy(&src, record, sizeof src);
    src.cbSize = uint16_t(std::min<size_t>(src.cbSize, formatBytes > sizeof(WAVEFORMATEX) ? formatBytes - sizeof(WAVEFORMATEX) : 0));
    std::memcpy(record, &src, sizeof src);
    const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(record);
    acmIsWellFormed(format);

    WAVEFORMATEX dst{};
    dst.wFormatTag = 1;
    if (acmFormatSuggest(nullptr, format, &dst, sizeof dst, ACM_FORMATSUGGESTF_WFORMATTAG) != 0) return 0;
    HACMSTREAM stream = nullptr;
    if (acmStreamOpen(&stream, nullptr, format, &dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0) return 0;

    std::vector<uint8_t> in(data + 1 + formatBytes, data + size);
    uint32_t outBytes = 0;
    if (acmStreamSize(stream, uint32_t(std::max<size_t>(in.size(), 1)), &outBytes, ACM_STREAMSIZEF_SOURCE) == 0 &&
        outBytes <= (8u << 20)) {
        std::vector<uint8_t> out(std::max<uint32_t>(outBytes, 1));
        in.resize(std::max<size_t>(in.size(), 1));
        ACMSTREAMHEADER hdr{};
        hdr.cbStruct = sizeof hdr;
        hdr.pbSrc = in.data();
        hdr.cbSrcLength = uint32_t(in.size());
        hdr.pbDst = out.data();
        hdr.cbDstLength = uint32_t(out.size());
        if (acmStreamPrepareHeader(stream, &hdr, 0) == 0) {
            const uint32_t half = uint32_t(in.size() / 2);
            hdr.cbSrcLength = half;
            acmStreamConvert(stream, &hdr, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_BLOCKALIGN);
            hdr.pbSrc = in.data() + hdr.cbSrcLengthUsed;
            hdr.cbSrcLength = uint32_t(in.size()) - hdr.cbSrcLengthUsed;
            acmStreamConvert(stream, &hdr, ACM_STREAMCONVERTF_END);
            hdr.pbSrc = in.data();
            hdr.cbSrcLength = uint32_t(in.size());
            hdr.cbDstLength = uint32_t(out.size());
            acmStreamUnprepareHeader(stream, &hdr, 0);
        }
    }
    acmStreamClose(stream, 0);
    return 0;
}
