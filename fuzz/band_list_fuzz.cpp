// The equalizer's band-list stream ("EQU"): any bytes are read or refused
// with EStreamError, a refused stream changes nothing, and a stream read is
// written back so that reading it again gives the same stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "analysis/dsp/equalizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmaro;
    TMMEqualizer eq;
    std::vector<uint8_t> before;
    eq.Filters().WriteData(before);
    try {
        eq.Filters().ReadData(data, size);
    } catch (const EStreamError&) {
        std::vector<uint8_t> after;
        eq.Filters().WriteData(after);
        if (after != before) std::abort();
        return 0;
    }
    std::vector<uint8_t> written;
    eq.Filters().WriteData(written);
    TMMEqualizer again;
    again.Filters().ReadData(written);  // a stream we wrote must read
    std::vector<uint8_t> rewritten;
    again.Filters().WriteData(rewritten);
    if (rewritten != written) std::abort();
    return 0;
}
