#pragma once
// Test hook: a fake conversion manager that acmLoadLibrary hands out instead
// of the real one while installed. It wraps the real drivers and can
// pretend to be an old version, lack the library or an export, refuse chosen
// suggestions and one-step conversions, work in fixed blocks while holding
// output back until the end, or fail a chosen conversion call. Every
// suggestion and open is recorded.
//
// Tests only: install before the binding loads (UnloadACM, acmInstallFake,
// LoadACM) and remove after; the fake is not thread-safe.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/acm/acm.h"

namespace velmaro {

struct AcmFakeCall {
    enum Kind { kSuggest, kQueryOpen, kOpen } kind;
    WAVEFORMATEX src;
    WAVEFORMATEX dst;  // suggest: the result (as given when it failed)
    uint32_t flags;
    MMRESULT result;
};

using AcmFormatPair = std::function<bool(const WAVEFORMATEX& src, const WAVEFORMATEX& dst)>;

struct AcmFake {
    bool libraryMissing = false;  // acmLoadLibrary answers nullptr
    bool versionMissing = false;  // the library has no acmGetVersion
    uint32_t version = kAcmVersion;

    // Suggestions refused (src, flags); refused one-step conversions, for
    // query and real opens alike.
    std::function<bool(const WAVEFORMATEX& src, uint32_t flags)> refuseSuggest;
    AcmFormatPair refuseOpen;
    // Refused only when a stream is really opened (queries still succeed).
    AcmFormatPair refuseStreamOpen;

    // Streams of a matching pair convert only whole multiples of fixedBlock
    // source bytes (unless ended; their size from the destination side is
    // whole blocks too) and keep the last heldOutput bytes of their output
    // back until a conversion with ACM_STREAMCONVERTF_END.
    AcmFormatPair blockStream;
    uint32_t fixedBlock = 0;
    uint32_t heldOutput = 0;

    // Streams of a matching pair fail their failAtConvert-th conversion
    // (1-based; every later one too when failForever).
    AcmFormatPair failingStream;
    int failAtConvert = 0;
    bool failForever = false;

    std::vector<AcmFakeCall> calls;
    int streamsOpen = 0;      // fake streams not yet closed
    int convertCalls = 0;
};

// Installs fake (nullptr removes it). The fake must outlive its installation.
void acmInstallFake(AcmFake* fake);

// Real streams alive in the manager, over all callers.
int acmLiveStreams();

}  // namespace velmaro
