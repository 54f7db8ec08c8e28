// The manager as a run-time library: a module with named exports, the real
// one or, while a test installed it, the fake of acm_testing.h.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/acm/acm.h"
#include "platform/acm/acm_testing.h"

namespace velmaro {

// Hands out the conversion manager as a module whose functions are looked up by name, so a caller
// can load, search and free it much like a shared library. A module only points at an export
// table: the system one, or a copy in which acmInstallFake has swapped in the Fake* functions.
// Those forward to the real manager and bend its results as the installed AcmFake asks, with a
// FakeStream standing behind each handle. They share gFake with acmLoadLibrary, so the fake must
// be installed before loading for its table to be chosen.
struct AcmModule {
    const AcmExport* exports;
    std::size_t count;
};

namespace {

// Can become null while functions looked up earlier are still being called, which is why the Fake*
// functions test it before each use.
AcmFake* gFake = nullptr;

// --- the fake's streams ------------------------------------------------------

struct FakeStream {
    static constexpr uint32_t kMagic = 0x46414B45;  // "FAKE"
    uint32_t magic = kMagic;
    HACMSTREAM real = nullptr;
    bool block = false;
    bool failing = false;
    // Counts this stream's conversions alone, unlike convertCalls, because failAtConvert is
    // compared with it.
    int converts = 0;
    // Output kept back from earlier conversions. Its size is heldOutput, fixed at open, and the
    // first heldLen bytes are the ones waiting.
    std::vector<uint8_t> held;
    uint32_t heldLen = 0;
    uint32_t dstAlign = 1;
};

// Turns a handle back into its wrapper, or null if the handle is null or the magic differs, so
// callers answer MMSYSERR_INVALHANDLE for a foreign handle.
FakeStream* Fake(HACMSTREAM has) {
    auto* f = reinterpret_cast<FakeStream*>(has);
    return (f != nullptr && f->magic == FakeStream::kMagic) ? f : nullptr;
}

uint32_t FakeGetVersion() { return gFake != nullptr ? gFake->version : kAcmVersion; }

MMRESULT FakeFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* src, WAVEFORMATEX* dst, uint32_t cb,
                           uint32_t flags) {
    MMRESULT r;
    if (gFake != nullptr && src != nullptr && gFake->refuseSuggest && gFake->refuseSuggest(*src, flags))
        r = ACMERR_NOTPOSSIBLE;
    else
        r = acmFormatSuggest(had, src, dst, cb, flags);
    // Logged after the call, so dst shows the result; a refusal leaves it as the caller gave it.
    if (gFake != nullptr && src != nullptr && dst != nullptr)
        gFake->calls.push_back({AcmFakeCall::kSuggest, *src, *dst, flags, r});
    return r;
}

MMRESULT FakeStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* src, const WAVEFORMATEX* dst,
                        const void* filter, uintptr_t callback, uintptr_t instance, uint32_t flags) {
    const bool query = (flags & ACM_STREAMOPENF_QUERY) != 0;
    MMRESULT r;
    HACMSTREAM real = nullptr;
    if (phas != nullptr) *phas = nullptr;
    if (gFake != nullptr && src != nullptr && dst != nullptr &&
        ((gFake->refuseOpen && gFake->refuseOpen(*src, *dst)) ||
         (!query && gFake->refuseStreamOpen && gFake->refuseStreamOpen(*src, *dst))))
        r = ACMERR_NOTPOSSIBLE;
    else
        r = acmStreamOpen(query ? nullptr : &real, had, src, dst, filter, callback, instance, flags);
    if (gFake != nullptr && src != nullptr && dst != nullptr)
        gFake->calls.push_back({query ? AcmFakeCall::kQueryOpen : AcmFakeCall::kOpen, *src, *dst, flags, r});
    // A failed open or a query gets no wrapper, as there is no real stream for it to own.
    if (r != MMSYSERR_NOERROR || query) return r;
    auto* f = new FakeStream;
    f->real = real;
    f->dstAlign = dst->nBlockAlign;
    if (gFake != nullptr) {
        f->block = gFake->blockStream && gFake->blockStream(*src, *dst);
        f->failing = gFake->failingStream && gFake->failingStream(*src, *dst);
        if (f->block) f->held.resize(gFake->heldOutput);
        ++gFake->streamsOpen;
    }
    *phas = reinterpret_cast<HACMSTREAM>(f);
    return MMSYSERR_NOERROR;
}

MMRESULT FakeStreamClose(HACMSTREAM has, uint32_t flags) {
    FakeStream* f = Fake(has);
    if (f == nullptr) return MMSYSERR_INVALHANDLE;
    // The real stream goes first. If it refuses, for instance while headers are still prepared,
    // the wrapper stays valid and the close can be repeated.
    const MMRESULT r = acmStreamClose(f->real, flags);
    if (r != MMSYSERR_NOERROR) return r;
    f->magic = 0;
    delete f;
    if (gFake != nullptr) --gFake->streamsOpen;
    return r;
}

MMRESULT FakeStreamSize(HACMSTREAM has, uint32_t in, uint32_t* out, uint32_t flags) {
    FakeStream* f = Fake(has);
    if (f == nullptr) return MMSYSERR_INVALHANDLE;
    const MMRESULT r = acmStreamSize(f->real, in, out, flags);
    if (r != MMSYSERR_NOERROR || !f->block) return r;
    // A conversion may deliver held bytes on top of its own output, so the estimate grows by the
    // full hold size. In the other direction the source size is rounded up to whole blocks: 1000
    // bytes with a fixedBlock of 576 become 1152.
    if (flags == ACM_STREAMSIZEF_SOURCE) {
        *out += uint32_t(f->held.size());
    } else if (gFake != nullptr && gFake->fixedBlock > 0) {
        *out = (*out + gFake->fixedBlock - 1) / gFake->fixedBlock * gFake->fixedBlock;
    }
    return r;
}

MMRESULT FakeStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t flags) {
    FakeStream* f = Fake(has);
    if (f == nullptr) return MMSYSERR_INVALHANDLE;
    if (gFake != nullptr) ++gFake->convertCalls;
    ++f->converts;
    // The counter has already advanced, so failAtConvert 1 hits the first conversion. The injected
    // failure does not reach the driver and reports nothing consumed or produced.
    if (f->failing && gFake != nullptr &&
        (f->converts == gFake->failAtConvert || (gFake->failForever && f->converts > gFake->failAtConvert))) {
        hdr->cbSrcLengthUsed = hdr->cbDstLengthUsed = 0;
        hdr->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
        return MMSYSERR_ERROR;
    }
    if (!f->block) return acmStreamConvert(f->real, hdr, flags);

    const bool end = (flags & ACM_STREAMCONVERTF_END) != 0;
    if (flags & ACM_STREAMCONVERTF_START) f->heldLen = 0;
    const uint32_t srcLen = hdr->cbSrcLength, dstLen = hdr->cbDstLength;
    uint8_t* const dst = hdr->pbDst;
    const uint32_t block = gFake != nullptr && gFake->fixedBlock > 0 ? gFake->fixedBlock : 1;
    // Held output goes out first, as far as the destination takes it; the rest moves to the front
    // of held for the next call.
    const uint32_t out0 = std::min(f->heldLen, dstLen);
    if (out0 > 0) std::memcpy(dst, f->held.data(), out0);
    if (f->heldLen > out0) std::memmove(f->held.data(), f->held.data() + out0, f->heldLen - out0);
    f->heldLen -= out0;
    // Without END only whole blocks are offered: of 1000 source bytes with a block of 576, the
    // driver sees 576 and the other 424 stay unused.
    hdr->cbSrcLength = end ? srcLen : srcLen / block * block;
    hdr->pbDst = dst + out0;
    hdr->cbDstLength = dstLen - out0;
    const MMRESULT r = acmStreamConvert(f->real, hdr, flags);
    const uint32_t used = hdr->cbSrcLengthUsed;
    uint32_t total = out0 + hdr->cbDstLengthUsed;
    // The caller's values must be put back, since unpreparing compares them with those recorded at
    // prepare time.
    hdr->cbSrcLength = srcLen;
    hdr->pbDst = dst;
    hdr->cbDstLength = dstLen;
    // A new tail is held back only once the older held bytes are all out, or the output would get
    // out of order. With 50 bytes in total, heldOutput 10 and 4-byte frames, keep is cut from 10
    // to 8 and 42 bytes are delivered.
    if (!end && f->heldLen == 0) {
        uint32_t keep = std::min<uint32_t>(uint32_t(f->held.size()), total);
        keep -= keep % f->dstAlign;
        if (keep > 0) std::memcpy(f->held.data(), dst + total - keep, keep);
        f->heldLen = keep;
        total -= keep;
    }
    hdr->cbSrcLengthUsed = used;
    hdr->cbDstLengthUsed = total;
    return r;
}

MMRESULT FakeStreamReset(HACMSTREAM has, uint32_t flags) {
    FakeStream* f = Fake(has);
    return f == nullptr ? MMSYSERR_INVALHANDLE : acmStreamReset(f->real, flags);
}

MMRESULT FakePrepare(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t flags) {
    FakeStream* f = Fake(has);
    return f == nullptr ? MMSYSERR_INVALHANDLE : acmStreamPrepareHeader(f->real, hdr, flags);
}

MMRESULT FakeUnprepare(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t flags) {
    FakeStream* f = Fake(has);
    return f == nullptr ? MMSYSERR_INVALHANDLE : acmStreamUnprepareHeader(f->real, hdr, flags);
}

// The fake's exports: the real table with the used entry points replaced.
std::vector<AcmExport>& FakeExports() {
    static std::vector<AcmExport> table;
    return table;
}

// Copies the real table and swaps in the fake addresses by name. versionMissing is read here
// alone, so changing it later needs a new install, whereas version and libraryMissing are read at
// each call.
void BuildFakeExports(const AcmFake& fake) {
    std::size_t n = 0;
    const AcmExport* real = acmSystemExports(&n);
    auto& table = FakeExports();
    table.assign(real, real + n);
    const AcmExport replaced[] = {
        {"acmGetVersion", fake.versionMissing ? nullptr : reinterpret_cast<void*>(&FakeGetVersion)},
        {"acmFormatSuggest", reinterpret_cast<void*>(&FakeFormatSuggest)},
        {"acmStreamOpen", reinterpret_cast<void*>(&FakeStreamOpen)},
        {"acmStreamClose", reinterpret_cast<void*>(&FakeStreamClose)},
        {"acmStreamSize", reinterpret_cast<void*>(&FakeStreamSize)},
        {"acmStreamConvert", reinterpret_cast<void*>(&FakeStreamConvert)},
        {"acmStreamReset", reinterpret_cast<void*>(&FakeStreamReset)},
        {"acmStreamPrepareHeader", reinterpret_cast<void*>(&FakePrepare)},
        {"acmStreamUnprepareHeader", reinterpret_cast<void*>(&FakeUnprepare)},
    };
    for (AcmExport& e : table)
        for (const AcmExport& r : replaced)
            if (std::strcmp(e.name, r.name) == 0) e.proc = r.proc;
}

}  // namespace

void acmInstallFake(AcmFake* fake) {
    gFake = fake;
    if (fake != nullptr) BuildFakeExports(*fake);
}

HACMMODULE acmLoadLibrary() {
    if (gFake != nullptr) {
        if (gFake->libraryMissing) return nullptr;
        // The module borrows the shared table, so a later install also changes what an already
        // loaded module finds.
        return new AcmModule{FakeExports().data(), FakeExports().size()};
    }
    std::size_t n = 0;
    const AcmExport* e = acmSystemExports(&n);
    return new AcmModule{e, n};
}

// Answers null both for an unknown name and for an entry whose proc is null, which is how a
// missing acmGetVersion shows.
void* acmGetProcAddress(HACMMODULE module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    for (std::size_t i = 0; i < module->count; ++i)
        if (std::strcmp(module->exports[i].name, name) == 0) return module->exports[i].proc;
    return nullptr;
}

// Frees only the module record; the export table and any open streams are untouched.
void acmFreeLibrary(HACMMODULE module) { delete module; }

}  // namespace velmaro
