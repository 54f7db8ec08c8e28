// The manager's entry points: handle and header checks, and the dispatch of
// formats to the drivers. The drivers do the conversion work.
#include <atomic>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/acm/acm.h"
#include "platform/acm/acm_driver.h"
#include "platform/acm/acm_testing.h"

namespace velmaro {
namespace {
// Checks handles, flags and headers, then passes the work that survives to a codec driver.
// Suggestions and opens ask the drivers in turn, and the DriverStream of the chosen one lives
// inside the AcmStream behind the handle. A stream is opened, has a header prepared, converts as
// often as needed, unprepares the header and is closed. Preparing records the buffers in the
// header, and converting and unpreparing check against that record. This counter is shared by all
// streams: a successful open raises it and a successful close lowers it.
std::atomic<int> gLiveStreams{0};
}

int acmLiveStreams() { return gLiveStreams.load(); }

// The object behind a handle. magic marks it as live, driver owns the conversion state, and
// preparedHeaders counts the headers still bound to it, which block closing.
struct AcmStream {
    static constexpr uint32_t kMagic = 0x41434D53;  // "ACMS"
    uint32_t magic = kMagic;
    std::unique_ptr<acm::DriverStream> driver;
    int preparedHeaders = 0;
};

namespace acm {

// Accepts PCM only if the derived fields agree with the basic ones: 16-bit stereo at 44100 Hz
// needs nBlockAlign 4 and nAvgBytesPerSec 176400. cbSize is not looked at.
bool IsPlainPcmOut(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
           (f.nChannels == 1 || f.nChannels == 2) && f.nSamplesPerSec >= 1 &&
           f.nSamplesPerSec <= kMaxRate && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           f.nAvgBytesPerSec == f.nBlockAlign * f.nSamplesPerSec;
}

// Derives the block size and byte rate from the arguments, so 16-bit mono at 8000 Hz gets 2 and
// 16000. It checks no limits; callers must pass sensible values.
void BuildPcm(WAVEFORMATEX& f, uint16_t bits, uint16_t channels, uint32_t rate) {
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = uint16_t(bits * channels / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    f.cbSize = 0;
}

// On entry dst carries the fields the caller insists on, and fixed says which of them count. A
// conflict returns false before anything is written, so the tests must stay ahead of BuildPcm,
// which overwrites those fields.
bool SuggestFixedPcm16(const WAVEFORMATEX& src, WAVEFORMATEX& dst, uint32_t fixed) {
    if ((fixed & ACM_FORMATSUGGESTF_WFORMATTAG) && dst.wFormatTag != WAVE_FORMAT_PCM) return false;
    if ((fixed & ACM_FORMATSUGGESTF_NCHANNELS) && dst.nChannels != src.nChannels) return false;
    if ((fixed & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && dst.nSamplesPerSec != src.nSamplesPerSec)
        return false;
    if ((fixed & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && dst.wBitsPerSample != 16) return false;
    if (src.nChannels > 2) return false;  // no PCM driver takes it further
    BuildPcm(dst, 16, src.nChannels, src.nSamplesPerSec);
    return true;
}

}  // namespace acm

namespace {

// The order matters: the first driver that agrees wins, so one placed earlier can take format
// pairs from those after it.
const acm::Driver* const kDrivers[] = {&acm::PcmDriver(), &acm::G711Driver(), &acm::AdpcmDriver(),
                                       &acm::MpegDriver(), &acm::GsmDriver()};

// Common limits every format must meet before a driver looks at it.
bool BasicShape(const WAVEFORMATEX* f) {
    // A driver may narrow these limits itself; the ADPCM one, for example, stops at two channels.
    return f != nullptr && f->nChannels >= 1 && f->nChannels <= 8 && f->nSamplesPerSec >= 1 &&
           f->nSamplesPerSec <= acm::kMaxRate && f->nBlockAlign >= 1;
}

// Null covers malformed formats as well as pairs that no driver converts, and acmStreamOpen
// reports both as ACMERR_NOTPOSSIBLE.
const acm::Driver* FindDriver(const WAVEFORMATEX* src, const WAVEFORMATEX* dst) {
    if (!BasicShape(src) || !BasicShape(dst)) return nullptr;
    for (const acm::Driver* d : kDrivers)
        if (d->Supports(*src, *dst)) return d;
    return nullptr;
}

AcmStream* Checked(HACMSTREAM has) {
    return (has != nullptr && has->magic == AcmStream::kMagic) ? has : nullptr;
}

// Slots of dwReservedDriver in a prepared header: the owning stream, then the pointers and lengths
// as they were at prepare time.
enum Reserved { kOwner, kSrc, kSrcLen, kDst, kDstLen };

// Gives names that are exported without an implementation an address, so that looking them up
// succeeds.
MMRESULT NotSupported() { return MMSYSERR_NOTSUPPORTED; }

}  // namespace

// Judges one format without a partner: plain PCM passes at once, anything else needs a driver that
// can read it as a source.
bool acmIsWellFormed(const WAVEFORMATEX* format) {
    if (!BasicShape(format)) return false;
    if (acm::IsPlainPcmOut(*format)) return true;
    for (const acm::Driver* d : kDrivers)
        if (d->Reads(*format)) return true;
    return false;
}

uint32_t acmGetVersion() { return kAcmVersion; }

MMRESULT acmFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* src, WAVEFORMATEX* dst,
                          uint32_t cbwfxDst, uint32_t fdwSuggest) {
    if (had != nullptr) return MMSYSERR_INVALHANDLE;
    if (src == nullptr || dst == nullptr) return MMSYSERR_INVALPARAM;
    if (fdwSuggest & ~ACM_FORMATSUGGESTF_TYPEMASK) return MMSYSERR_INVALFLAG;
    if (fdwSuggest & ~(ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                       ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE))
        return MMSYSERR_INVALFLAG;
    if (cbwfxDst < sizeof(WAVEFORMATEX)) return MMSYSERR_INVALPARAM;
    if (!BasicShape(src)) return ACMERR_NOTPOSSIBLE;
    for (const acm::Driver* d : kDrivers) {
        // Each driver starts from a fresh copy of the caller's dst. One that changes fields and
        // then declines can neither mislead the next driver nor alter dst when the whole call
        // fails.
        WAVEFORMATEX candidate{};
        std::memcpy(&candidate, dst, sizeof candidate);
        // A suggestion counts only if the same driver also supports the resulting pair; otherwise
        // the search goes on.
        if (d->Suggest(*src, candidate, fdwSuggest) && d->Supports(*src, candidate)) {
            std::memcpy(dst, &candidate, sizeof candidate);
            return MMSYSERR_NOERROR;
        }
    }
    return ACMERR_NOTPOSSIBLE;
}

MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* src,
                       const WAVEFORMATEX* dst, const void* filter, uintptr_t callback,
                       uintptr_t /*instance*/, uint32_t fdwOpen) {
    const bool query = (fdwOpen & ACM_STREAMOPENF_QUERY) != 0;
    // Cleared ahead of the checks, so a failed open leaves no old handle in the caller's variable.
    if (phas != nullptr) *phas = nullptr;
    if (had != nullptr) return MMSYSERR_INVALHANDLE;
    if (fdwOpen & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME))
        return MMSYSERR_INVALFLAG;
    // Conversion is synchronous; there is no one to call back.
    if ((fdwOpen & ACM_STREAMOPENF_ASYNC) || callback != 0 || filter != nullptr)
        return MMSYSERR_NOTSUPPORTED;
    // A query needs no place for a handle, as it stops after the driver lookup without allocating.
    if (src == nullptr || dst == nullptr || (!query && phas == nullptr)) return MMSYSERR_INVALPARAM;
    const acm::Driver* driver = FindDriver(src, dst);
    if (driver == nullptr) return ACMERR_NOTPOSSIBLE;
    if (query) return MMSYSERR_NOERROR;
    auto stream = new (std::nothrow) AcmStream;
    if (stream == nullptr) return MMSYSERR_NOMEM;
    // If memory runs out in the driver, stream->driver stays null, so the test below handles a
    // thrown bad_alloc and a null result alike.
    try {
        stream->driver = driver->Open(*src, *dst, (fdwOpen & ACM_STREAMOPENF_NONREALTIME) == 0);
    } catch (const std::bad_alloc&) {
    }
    if (!stream->driver) {
        delete stream;
        return MMSYSERR_NOMEM;
    }
    *phas = stream;
    // Counted only when the open can no longer fail, so that each increment pairs with the one
    // decrement in acmStreamClose.
    ++gLiveStreams;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, uint32_t fdwClose) {
    AcmStream* s = Checked(has);
    if (s == nullptr) return MMSYSERR_INVALHANDLE;
    if (fdwClose != 0) return MMSYSERR_INVALFLAG;
    // A prepared header still names this stream as its owner and must be unprepared first.
    if (s->preparedHeaders > 0) return ACMERR_BUSY;
    s->magic = 0;
    delete s;
    --gLiveStreams;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM has, uint32_t cbInput, uint32_t* pdwOutputBytes, uint32_t fdwSize) {
    AcmStream* s = Checked(has);
    if (s == nullptr) return MMSYSERR_INVALHANDLE;
    if (pdwOutputBytes == nullptr) return MMSYSERR_INVALPARAM;
    *pdwOutputBytes = 0;
    uint32_t bytes;
    // With SOURCE, cbInput is a number of source bytes and the answer an output size; with
    // DESTINATION it is the other way round.
    if (fdwSize == ACM_STREAMSIZEF_SOURCE)
        bytes = s->driver->SizeFromSource(cbInput);
    else if (fdwSize == ACM_STREAMSIZEF_DESTINATION)
        bytes = s->driver->SizeFromDest(cbInput);
    else
        return MMSYSERR_INVALFLAG;
    // A size of 0 counts as failure, and the caller's variable keeps the zero stored above.
    if (bytes == 0) return ACMERR_NOTPOSSIBLE;
    *pdwOutputBytes = bytes;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t fdwPrepare) {
    AcmStream* s = Checked(has);
    if (s == nullptr) return MMSYSERR_INVALHANDLE;
    if (hdr == nullptr || hdr->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (fdwPrepare != 0) return MMSYSERR_INVALFLAG;
    // Preparing again on the same stream succeeds without counting twice; otherwise a single
    // unprepare would leave preparedHeaders above zero and the stream could not be closed. A
    // header bound to another stream is turned away.
    if (hdr->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) {
        return hdr->dwReservedDriver[kOwner] == reinterpret_cast<uintptr_t>(s) ? MMSYSERR_NOERROR
                                                                             : MMSYSERR_INVALHANDLE;
    }
    // An empty source is accepted here, an empty destination is not.
    if (hdr->pbSrc == nullptr || hdr->pbDst == nullptr || hdr->cbDstLength == 0)
        return MMSYSERR_INVALPARAM;
    hdr->dwReservedDriver[kOwner] = reinterpret_cast<uintptr_t>(s);
    hdr->dwReservedDriver[kSrc] = reinterpret_cast<uintptr_t>(hdr->pbSrc);
    hdr->dwReservedDriver[kSrcLen] = hdr->cbSrcLength;
    hdr->dwReservedDriver[kDst] = reinterpret_cast<uintptr_t>(hdr->pbDst);
    hdr->dwReservedDriver[kDstLen] = hdr->cbDstLength;
    // A plain assignment, so a DONE bit left from earlier use is dropped as well.
    hdr->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
    ++s->preparedHeaders;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t fdwUnprepare) {
    AcmStream* s = Checked(has);
    if (s == nullptr) return MMSYSERR_INVALHANDLE;
    if (hdr == nullptr || hdr->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (fdwUnprepare != 0) return MMSYSERR_INVALFLAG;
    if (!(hdr->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    if (hdr->dwReservedDriver[kOwner] != reinterpret_cast<uintptr_t>(s)) return MMSYSERR_INVALHANDLE;
    // The buffers and lengths must be those given at prepare time again.
    if (reinterpret_cast<uintptr_t>(hdr->pbSrc) != hdr->dwReservedDriver[kSrc] ||
        hdr->cbSrcLength != hdr->dwReservedDriver[kSrcLen] ||
        reinterpret_cast<uintptr_t>(hdr->pbDst) != hdr->dwReservedDriver[kDst] ||
        hdr->cbDstLength != hdr->dwReservedDriver[kDstLen])
        return MMSYSERR_INVALPARAM;
    // Only the PREPARED bit goes; a DONE bit from the last conversion stays readable.
    hdr->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    std::memset(hdr->dwReservedDriver, 0, sizeof hdr->dwReservedDriver);
    --s->preparedHeaders;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t fdwConvert) {
    AcmStream* s = Checked(has);
    if (s == nullptr) return MMSYSERR_INVALHANDLE;
    if (hdr == nullptr || hdr->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (fdwConvert &
        ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
        return MMSYSERR_INVALFLAG;
    if (!(hdr->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    if (hdr->dwReservedDriver[kOwner] != reinterpret_cast<uintptr_t>(s)) return MMSYSERR_INVALHANDLE;
    // The ranges converted must lie inside the prepared buffers; this is what
    // keeps a caller's miscounted length from running over memory.
    const auto inside = [](const uint8_t* p, uint32_t len, uintptr_t base, uintptr_t baseLen) {
        // Written with subtractions so that no sum can wrap around. With base 1000 and baseLen
        // 100, p at 1040 leaves 60 bytes: len 60 passes and 61 fails.
        const auto a = reinterpret_cast<uintptr_t>(p);
        return a >= base && a - base <= baseLen && len <= baseLen - (a - base);
    };
    // The ranges may be smaller than the prepared ones, so a caller can step through a buffer
    // without preparing again. FakeStreamConvert relies on this when it narrows the header.
    if (!inside(hdr->pbSrc, hdr->cbSrcLength, hdr->dwReservedDriver[kSrc],
                hdr->dwReservedDriver[kSrcLen]) ||
        !inside(hdr->pbDst, hdr->cbDstLength, hdr->dwReservedDriver[kDst],
                hdr->dwReservedDriver[kDstLen]))
        return MMSYSERR_INVALPARAM;
    hdr->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    hdr->cbSrcLengthUsed = 0;
    hdr->cbDstLengthUsed = 0;
    // The restart happens here, before any data is converted, and the flag is stripped from what
    // the driver receives.
    if (fdwConvert & ACM_STREAMCONVERTF_START) s->driver->Reset();
    uint32_t used = 0, produced = 0;
    const MMRESULT r = s->driver->Convert(hdr->pbSrc, hdr->cbSrcLength, used, hdr->pbDst,
                                          hdr->cbDstLength, produced,
                                          fdwConvert & ~ACM_STREAMCONVERTF_START);
    // Stored whatever the driver returned, so even after an error the caller gets its counts and
    // the DONE bit.
    hdr->cbSrcLengthUsed = used;
    hdr->cbDstLengthUsed = produced;
    hdr->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return r;
}

MMRESULT acmStreamReset(HACMSTREAM has, uint32_t fdwReset) {
    // Streams convert synchronously, so nothing is ever queued to cancel.
    if (Checked(has) == nullptr) return MMSYSERR_INVALHANDLE;
    // No driver state changes here; a restart is requested with ACM_STREAMCONVERTF_START on the
    // next conversion.
    return fdwReset == 0 ? MMSYSERR_NOERROR : MMSYSERR_INVALFLAG;
}

// The table has static storage, so modules can keep the pointer without owning it. Names are
// matched with strcmp and must be exact. The casts to void* hide signature changes from the
// compiler, so an implemented entry point has to keep the signature its callers expect.
const AcmExport* acmSystemExports(std::size_t* count) {
    static const AcmExport kExports[] = {
        {"acmGetVersion", reinterpret_cast<void*>(&acmGetVersion)},
        {"acmMetrics", reinterpret_cast<void*>(&NotSupported)},
        {"acmDriverEnum", reinterpret_cast<void*>(&NotSupported)},
        {"acmDriverDetailsA", reinterpret_cast<void*>(&NotSupported)},
        {"acmDriverAddA", reinterpret_cast<void*>(&NotSupported)},
        {"acmDriverRemove", reinterpret_cast<void*>(&NotSupported)},
        {"acmDriverOpen", reinterpret_cast<void*>(&NotSupported)},
        {"acmDriverClose", reinterpret_cast<void*>(&NotSupported)},
        {"acmDriverMessage", reinterpret_cast<void*>(&NotSupported)},
        {"acmDriverID", reinterpret_cast<void*>(&NotSupported)},
        {"acmDriverPriority", reinterpret_cast<void*>(&NotSupported)},
        {"acmFormatTagDetailsA", reinterpret_cast<void*>(&NotSupported)},
        {"acmFormatTagEnumA", reinterpret_cast<void*>(&NotSupported)},
        {"acmFormatChooseA", reinterpret_cast<void*>(&NotSupported)},
        {"acmFormatDetailsA", reinterpret_cast<void*>(&NotSupported)},
        {"acmFormatEnumA", reinterpret_cast<void*>(&NotSupported)},
        {"acmFormatSuggest", reinterpret_cast<void*>(&acmFormatSuggest)},
        {"acmFilterTagDetailsA", reinterpret_cast<void*>(&NotSupported)},
        {"acmFilterTagEnumA", reinterpret_cast<void*>(&NotSupported)},
        {"acmFilterChooseA", reinterpret_cast<void*>(&NotSupported)},
        {"acmFilterDetailsA", reinterpret_cast<void*>(&NotSupported)},
        {"acmFilterEnumA", reinterpret_cast<void*>(&NotSupported)},
        {"acmStreamOpen", reinterpret_cast<void*>(&acmStreamOpen)},
        {"acmStreamClose", reinterpret_cast<void*>(&acmStreamClose)},
        {"acmStreamSize", reinterpret_cast<void*>(&acmStreamSize)},
        {"acmStreamConvert", reinterpret_cast<void*>(&acmStreamConvert)},
        {"acmStreamReset", reinterpret_cast<void*>(&acmStreamReset)},
        {"acmStreamPrepareHeader", reinterpret_cast<void*>(&acmStreamPrepareHeader)},
        {"acmStreamUnprepareHeader", reinterpret_cast<void*>(&acmStreamUnprepareHeader)},
    };
    *count = std::size(kExports);
    return kExports;
}

}  // namespace velmaro
