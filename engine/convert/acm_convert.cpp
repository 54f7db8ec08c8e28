/*
 * Loads the Audio Compression Manager at run time and converts wave data with it through a chain
 * of one or more streams. Building a conversion tries a direct stream first and otherwise inserts
 * a PCM format, repeating from there until the target is reached; the headers are prepared once
 * the chain is complete. Each call then pushes one batch of bytes through the stages in order,
 * every stage writing behind the bytes the next one kept back. The function table and library
 * handle are shared by all conversions, so the library must be loaded before one is opened and
 * stay loaded until it is closed.
 */
#include "engine/convert/acm_convert.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/core/mm_alloc.h"

namespace velmaro {
namespace {

// --- the binding --------------------------------------------------------------

struct AcmFunctions {
    AcmGetVersionProc acmGetVersion = nullptr;
    // Bound and never called.
    void* acmMetrics = nullptr;
    void* acmDriverEnum = nullptr;
    void* acmDriverDetailsA = nullptr;
    void* acmDriverAddA = nullptr;
    void* acmDriverRemove = nullptr;
    void* acmDriverOpen = nullptr;
    void* acmDriverClose = nullptr;
    void* acmDriverMessage = nullptr;
    void* acmDriverID = nullptr;
    void* acmDriverPriority = nullptr;
    void* acmFormatTagDetailsA = nullptr;
    void* acmFormatTagEnumA = nullptr;
    void* acmFormatChooseA = nullptr;
    void* acmFormatDetailsA = nullptr;
    void* acmFormatEnumA = nullptr;
    AcmFormatSuggestProc acmFormatSuggest = nullptr;
    void* acmFilterTagDetailsA = nullptr;
    void* acmFilterTagEnumA = nullptr;
    void* acmFilterChooseA = nullptr;
    void* acmFilterDetailsA = nullptr;
    void* acmFilterEnumA = nullptr;
    AcmStreamOpenProc acmStreamOpen = nullptr;
    AcmStreamCloseProc acmStreamClose = nullptr;
    AcmStreamSizeProc acmStreamSize = nullptr;
    AcmStreamConvertProc acmStreamConvert = nullptr;
    AcmStreamResetProc acmStreamReset = nullptr;
    AcmStreamPrepareHeaderProc acmStreamPrepareHeader = nullptr;
    AcmStreamUnprepareHeaderProc acmStreamUnprepareHeader = nullptr;
};

// Becomes true as soon as the version entry point is bound, even if the version then proves too
// old, so it is a weaker statement than ACMAvailable.
bool gLoaded = false;
HACMMODULE gHandle = nullptr;
AcmFunctions gAcm;

// Looks the name up in gHandle, which must therefore be set first. An export that is not found
// leaves the slot null, and ACMAvailable later checks the slots the conversions call.
template <class T>
void Bind(T& slot, const char* name) {
    slot = reinterpret_cast<T>(acmGetProcAddress(gHandle, name));
}

// Loaded at program start, released at its end.
struct AcmUnit {
    // This object is defined after the handle and the function table, so both hold their initial
    // values before LoadACM fills them.
    AcmUnit() { LoadACM(); }
    ~AcmUnit() { UnloadACM(); }
} gAcmUnit;

// --- formats ------------------------------------------------------------------

constexpr uint32_t kSuggestTag = ACM_FORMATSUGGESTF_WFORMATTAG;
constexpr uint32_t kSuggestChannels = ACM_FORMATSUGGESTF_NCHANNELS;
constexpr uint32_t kSuggestRate = ACM_FORMATSUGGESTF_NSAMPLESPERSEC;
constexpr uint32_t kSuggestBits = ACM_FORMATSUGGESTF_WBITSPERSAMPLE;

// The candidate intermediate format: a buffer of 1025 bytes, the size handed
// to the suggestion, so a driver may describe any format there.
struct TmpFormat {
    // The alignment lets get() treat the start of the array as a WAVEFORMATEX; the room behind
    // that structure is for a driver's extra format bytes.
    alignas(WAVEFORMATEX) uint8_t bytes[1025] = {};
    WAVEFORMATEX* get() { return reinterpret_cast<WAVEFORMATEX*>(bytes); }
};

// Queries and real opens both take their flags from here, so a query asks about the same kind of
// stream that is opened afterwards.
uint32_t OpenFlags(bool realTime) { return realTime ? 0 : ACM_STREAMOPENF_NONREALTIME; }

// With the query flag the manager only tells whether a driver would accept the pair. No stream is
// created, so there is no handle to receive or close.
bool QueryOpen(const WAVEFORMATEX* src, const WAVEFORMATEX* dst, bool realTime) {
    return gAcm.acmStreamOpen(nullptr, nullptr, src, dst, nullptr, 0, 0,
                              ACM_STREAMOPENF_QUERY | OpenFlags(realTime)) == MMSYSERR_NOERROR;
}

// The flags name the fields of tmp that are fixed on entry; the driver chooses the others. tmp
// must point to a full TmpFormat buffer, because 1025 is passed as its size.
bool Suggest(const WAVEFORMATEX* src, WAVEFORMATEX* tmp, uint32_t flags) {
    return gAcm.acmFormatSuggest(nullptr, src, tmp, 1025, flags) == MMSYSERR_NOERROR;
}

// An intermediate PCM format on the way from src to dst, or false.
bool FindIntermediate(const WAVEFORMATEX* src, const WAVEFORMATEX* dst, bool realTime, TmpFormat& tmp) {
    WAVEFORMATEX* t = tmp.get();
    std::memset(tmp.bytes, 0, sizeof tmp.bytes);
    // A compressed source has to become PCM first. Asking for the target's channels and rate at
    // once can save a later stage; if no driver offers that, any PCM format will do and the next
    // round handles the rest.
    if (src->wFormatTag != WAVE_FORMAT_PCM) {
        t->wFormatTag = WAVE_FORMAT_PCM;
        t->nChannels = dst->nChannels;
        t->nSamplesPerSec = dst->nSamplesPerSec;
        if (!Suggest(src, t, kSuggestTag | kSuggestChannels | kSuggestRate)) {
            if (!Suggest(src, t, kSuggestTag)) return false;
        }
    } else {
        // The direct way has already failed when this runs, and with equal channels and rate an
        // intermediate format would bring the source no closer, so the search ends here.
        if (dst->nChannels == src->nChannels && dst->nSamplesPerSec == src->nSamplesPerSec) return false;
        t->nChannels = dst->nChannels;
        t->nSamplesPerSec = dst->nSamplesPerSec;
        if (!Suggest(src, t, kSuggestChannels | kSuggestRate)) return false;
        // If the suggested format cannot reach dst, the other sample width is tried: a suggestion
        // of 16 bits becomes 8, and one of 8 or 24 becomes 16. The new width is then fixed by
        // kSuggestBits so that the driver cannot go back to its first choice.
        if (!QueryOpen(t, dst, realTime)) {
            t->wBitsPerSample = t->wBitsPerSample == 16 ? 8 : 16;
            if (!Suggest(src, t, kSuggestChannels | kSuggestRate | kSuggestBits)) return false;
        }
    }
    // Only the first leg is confirmed here. Whether the intermediate format reaches dst is settled
    // by the callers, which go on from it.
    return QueryOpen(src, t, realTime);
}

// --- stages -------------------------------------------------------------------

constexpr int32_t kMaxBlock = 1 << 24;

void FreeStage(TACMConvertStage* s) {
    // Unpreparing needs the same buffers and lengths as preparing, but RunStages and ResetStages
    // change them on each call, so they are restored from the stage and the user fields. This must
    // come before the stream is closed and the buffers are freed.
    if (s->Header.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) {
        s->Header.pbSrc = s->SrcBuffer;
        s->Header.pbDst = s->DstBuffer;
        s->Header.cbSrcLength = uint32_t(s->Header.dwSrcUser);
        s->Header.cbDstLength = uint32_t(s->Header.dwDstUser);
        gAcm.acmStreamUnprepareHeader(s->Stream, &s->Header, 0);
    }
    if (s->Stream != nullptr) gAcm.acmStreamClose(s->Stream, 0);
    GlobalFreeMem(s->SrcBuffer);
    // Except in the last stage, DstBuffer is the next stage's SrcBuffer and is freed by that
    // stage; freeing it here too would release it twice.
    if (s->OwnsDst) GlobalFreeMem(s->DstBuffer);
    delete s;
}

// Opens the stream from -> to and gives the stage its own buffer (its input
// capacity plus one block for the carry). The previous stage's output then
// lands in that buffer. Headers are prepared once all stages stand.
bool AddStage(TACMConvert* obj, const WAVEFORMATEX* from, const WAVEFORMATEX* to, bool realTime) {
    auto* s = new (std::nothrow) TACMConvertStage;
    if (s == nullptr) return false;
    try {
        if (gAcm.acmStreamOpen(&s->Stream, nullptr, from, to, nullptr, 0, 0, OpenFlags(realTime)) !=
            MMSYSERR_NOERROR) {
            // A null handle keeps FreeStage from closing a stream that never opened.
            s->Stream = nullptr;
            FreeStage(s);
            return false;
        }
        // The most source bytes the stream may keep back: one source block, or
        // what the stream needs for one output block when that is more.
        uint32_t need = 0;
        // For example, with a source block of 2 bytes and a stream that needs 12 source bytes for
        // one output block, Block becomes 12.
        int64_t block = from->nBlockAlign;
        if (gAcm.acmStreamSize(s->Stream, std::max<uint32_t>(to->nBlockAlign, 1), &need,
                               ACM_STREAMSIZEF_DESTINATION) == MMSYSERR_NOERROR)
            block = std::max<int64_t>(block, need);
        s->Block = int32_t(std::min<int64_t>(block, kMaxBlock));
        // The first stage takes at most SrcBlock new bytes, a later one at most what its
        // predecessor is estimated to give out. With 8192 new bytes and a Block of 4, the buffer
        // gets 8196 bytes.
        const int32_t input = obj->Stages.empty() ? obj->SrcBlock : obj->Stages.back()->DstSize;
        const int64_t size = int64_t(input) + s->Block;
        uint32_t dstSize = 0;
        // Holding both sizes to half the int32_t range keeps later sums of carry, block and input
        // from overflowing. An estimate of zero output bytes is refused as well, since the stage
        // could then deliver nothing.
        if (size > INT32_MAX / 2 ||
            gAcm.acmStreamSize(s->Stream, uint32_t(size), &dstSize, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR ||
            dstSize == 0 || dstSize > uint32_t(INT32_MAX / 2)) {
            FreeStage(s);
            return false;
        }
        s->SrcSize = int32_t(size);
        s->SrcBuffer = static_cast<uint8_t*>(GlobalAllocMem(size_t(size)));
        s->DstSize = int32_t(dstSize);
    } catch (const std::bad_alloc&) {
        FreeStage(s);
        return false;
    }
    if (!obj->Stages.empty()) obj->Stages.back()->DstBuffer = s->SrcBuffer;
    obj->Stages.push_back(s);
    return true;
}

// Each round adds one stage and goes on from the format it produced. For example, a compressed
// mono source bound for stereo PCM may get a decoding stage to mono PCM, then a second one to
// stereo. On failure the stages already added stay in obj, and ACMConvertClose frees them.
bool BuildStages(TACMConvert* obj, const WAVEFORMATEX* src, const WAVEFORMATEX* dst, bool realTime) {
    if (!ACMAvailable() || src == nullptr || !ACMFormatsDiffer(src, dst)) return false;
    if (QueryOpen(src, dst, realTime)) return AddStage(obj, src, dst, realTime);
    TmpFormat tmp;
    if (!FindIntermediate(src, dst, realTime, tmp)) return false;
    if (!AddStage(obj, src, tmp.get(), realTime)) return false;
    // This check has to precede the recursion, because BuildStages returns false for equal formats
    // and would turn a finished chain into a failure.
    if (!ACMFormatsDiffer(tmp.get(), dst)) return true;
    return BuildStages(obj, tmp.get(), dst, realTime);
}

// The last stage's output buffer, and every header prepared with the full
// buffers; the user fields keep the full sizes for the unprepare.
bool FinishStages(TACMConvert* obj) {
    // Needs at least one stage, which a successful BuildStages guarantees.
    TACMConvertStage* last = obj->Stages.back();
    try {
        last->DstBuffer = static_cast<uint8_t*>(GlobalAllocMem(size_t(last->DstSize)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    last->OwnsDst = true;
    for (size_t i = 0; i < obj->Stages.size(); ++i) {
        TACMConvertStage* s = obj->Stages[i];
        // An inner stage may fill the next stage's whole buffer, which is larger than its own
        // DstSize by the next stage's Block.
        const uint32_t dstFull = i + 1 < obj->Stages.size() ? uint32_t(obj->Stages[i + 1]->SrcSize)
                                                              : uint32_t(s->DstSize);
        ACMSTREAMHEADER& h = s->Header;
        std::memset(&h, 0, sizeof h);
        h.cbStruct = sizeof h;
        h.pbSrc = s->SrcBuffer;
        h.cbSrcLength = uint32_t(s->SrcSize);
        h.dwSrcUser = uint32_t(s->SrcSize);
        h.pbDst = s->DstBuffer;
        h.cbDstLength = dstFull;
        h.dwDstUser = dstFull;
        // If a later header fails, the earlier ones are already prepared; the status flag tells
        // FreeStage which ones to unprepare.
        if (gAcm.acmStreamPrepareHeader(s->Stream, &h, 0) != MMSYSERR_NOERROR) return false;
    }
    obj->DstBuffer = last->DstBuffer;
    obj->DstSize = last->DstSize;
    return true;
}

void ResetStages(TACMConvert* obj) {
    // Moving the read position to the end marks the output not yet taken as dropped.
    obj->ReadPos = obj->OutLength;
    obj->CarryPending = false;
    obj->ConsumedNoOutput = false;
    // All carries are cleared before any stream is restarted, because a restarting stage may write
    // its leftovers into the next stage's buffer, where they must count for nothing.
    for (TACMConvertStage* s : obj->Stages) s->Carry = 0;
    for (size_t i = 0; i < obj->Stages.size(); ++i) {
        TACMConvertStage* s = obj->Stages[i];
        s->Header.pbSrc = s->SrcBuffer;
        s->Header.cbSrcLength = 0;
        s->Header.pbDst = s->DstBuffer;
        s->Header.cbDstLength = uint32_t(s->Header.dwDstUser);
        // An empty conversion with the start and end flags returns the stream to its beginning.
        // Its result and output are ignored.
        gAcm.acmStreamConvert(s->Stream, &s->Header, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END);
    }
    if (obj->OwnsSrcBuffer && !obj->Stages.empty()) obj->SrcBuffer = obj->Stages.front()->SrcBuffer;
}

// One pass through all stages with n new bytes for the first.
int32_t RunStages(TACMConvert* obj, int32_t count, bool end) {
    if (obj->Stages.empty()) return -1;
    // A negative count becomes 0 and one above SrcBlock is cut to it, so bytes beyond SrcBlock are
    // not taken and the caller has to pass them again.
    int32_t n = std::max(0, std::min(count, obj->SrcBlock));
    TACMConvertStage* first = obj->Stages.front();
    if (obj->CallerBuffer != nullptr && n > 0)
        std::memcpy(first->SrcBuffer + first->Carry, obj->CallerBuffer, size_t(n));
    obj->CarryPending = false;
    if (!end) obj->ConsumedNoOutput = false;
    // Block-aligned conversion takes whole source blocks and leaves a partial one as carry. The
    // end flag asks the stream to give out what it still holds.
    const uint32_t flags = end ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN;
    for (size_t i = 0; i < obj->Stages.size(); ++i) {
        TACMConvertStage* s = obj->Stages[i];
        TACMConvertStage* next = i + 1 < obj->Stages.size() ? obj->Stages[i + 1] : nullptr;
        ACMSTREAMHEADER& h = s->Header;
        h.pbSrc = s->SrcBuffer;
        // From the second stage on, n is the output of the stage before. If that gave 100 bytes
        // and this stage had kept 3, it converts 103.
        h.cbSrcLength = uint32_t(s->Carry + n);
        h.pbDst = next != nullptr ? next->SrcBuffer + next->Carry : s->DstBuffer;
        h.cbDstLength = next != nullptr ? uint32_t(next->SrcSize - next->Carry) : uint32_t(s->DstSize);
        const MMRESULT r = gAcm.acmStreamConvert(s->Stream, &h, flags);
        // Conversion is synchronous here: a header not done after the call
        // would never become done.
        if (r != MMSYSERR_NOERROR || !(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE) ||
            h.cbSrcLengthUsed > h.cbSrcLength || h.cbDstLengthUsed > h.cbDstLength) {
            // Earlier stages have already taken their input: start all over
            // rather than continue from a half-advanced chain.
            ResetStages(obj);
            return -1;
        }
        // For example, when 1000 bytes arrive at a stage with 256-byte blocks and it takes three
        // of them, 768 are used and 232 are left to move to the front as the carry.
        const uint32_t left = h.cbSrcLength - h.cbSrcLengthUsed;
        const bool progress = h.cbSrcLengthUsed > 0 || h.cbDstLengthUsed > 0;
        n = int32_t(h.cbDstLengthUsed);
        if (left > 0 && end && !progress) {
            // At the end, bytes a stream will not take with nothing to follow
            // never convert; keeping them would announce data that never comes.
            s->Carry = 0;
        } else {
            // Source and destination can overlap, so memmove is required. What is left must start
            // at offset 0, since the next input is placed right behind it.
            std::memmove(s->SrcBuffer, s->SrcBuffer + h.cbSrcLengthUsed, left);
            s->Carry = int32_t(left);
        }
        if (s->Carry > 0)
            obj->CarryPending = true;
        else if (!end && h.cbDstLengthUsed == 0 && h.cbSrcLengthUsed > 0)
            obj->ConsumedNoOutput = true;
    }
    // The caller writes a whole SrcBlock behind the first stage's carry next
    // time; a stream that kept back more than its block leaves no room.
    if (first->Carry + obj->SrcBlock > first->SrcSize) {
        ResetStages(obj);
        return -1;
    }
    // Without a buffer of its own, the caller writes straight into the first stage. The pointer
    // moves with the carry, so it must be read again after every call.
    if (obj->OwnsSrcBuffer) obj->SrcBuffer = first->SrcBuffer + first->Carry;
    obj->OutLength = n;
    obj->ReadPos = 0;
    return n;
}

}  // namespace

void LoadACM() {
    // A second call changes nothing; binding anew takes an UnloadACM first.
    if (gHandle != nullptr) return;
    gHandle = acmLoadLibrary();
    if (gHandle == nullptr) return;
    Bind(gAcm.acmGetVersion, "acmGetVersion");
    if (gAcm.acmGetVersion == nullptr) {
        acmFreeLibrary(gHandle);
        gHandle = nullptr;
        return;
    }
    // The high word of the version holds major and minor number, so 2.00 reads as 0x0200. An older
    // manager stays loaded with only its version function bound, and ACMAvailable then answers
    // false.
    gLoaded = true;
    if ((gAcm.acmGetVersion() >> 16) < 0x0200) return;
    Bind(gAcm.acmMetrics, "acmMetrics");
    Bind(gAcm.acmDriverEnum, "acmDriverEnum");
    Bind(gAcm.acmDriverDetailsA, "acmDriverDetailsA");
    Bind(gAcm.acmDriverAddA, "acmDriverAddA");
    Bind(gAcm.acmDriverRemove, "acmDriverRemove");
    Bind(gAcm.acmDriverOpen, "acmDriverOpen");
    Bind(gAcm.acmDriverClose, "acmDriverClose");
    Bind(gAcm.acmDriverMessage, "acmDriverMessage");
    Bind(gAcm.acmDriverID, "acmDriverID");
    Bind(gAcm.acmDriverPriority, "acmDriverPriority");
    Bind(gAcm.acmFormatTagDetailsA, "acmFormatTagDetailsA");
    Bind(gAcm.acmFormatTagEnumA, "acmFormatTagEnumA");
    Bind(gAcm.acmFormatChooseA, "acmFormatChooseA");
    Bind(gAcm.acmFormatDetailsA, "acmFormatDetailsA");
    Bind(gAcm.acmFormatEnumA, "acmFormatEnumA");
    Bind(gAcm.acmFormatSuggest, "acmFormatSuggest");
    Bind(gAcm.acmFilterTagDetailsA, "acmFilterTagDetailsA");
    Bind(gAcm.acmFilterTagEnumA, "acmFilterTagEnumA");
    Bind(gAcm.acmFilterChooseA, "acmFilterChooseA");
    Bind(gAcm.acmFilterDetailsA, "acmFilterDetailsA");
    Bind(gAcm.acmFilterEnumA, "acmFilterEnumA");
    Bind(gAcm.acmStreamOpen, "acmStreamOpen");
    Bind(gAcm.acmStreamClose, "acmStreamClose");
    Bind(gAcm.acmStreamSize, "acmStreamSize");
    Bind(gAcm.acmStreamConvert, "acmStreamConvert");
    Bind(gAcm.acmStreamReset, "acmStreamReset");
    Bind(gAcm.acmStreamPrepareHeader, "acmStreamPrepareHeader");
    Bind(gAcm.acmStreamUnprepareHeader, "acmStreamUnprepareHeader");
}

// Clearing the table keeps later calls from jumping into the released library. Open conversions
// must be closed beforehand, because FreeStage calls through this table.
void UnloadACM() {
    if (gHandle != nullptr) acmFreeLibrary(gHandle);
    gHandle = nullptr;
    gLoaded = false;
    gAcm = AcmFunctions{};
}

bool ACMLoaded() { return gLoaded; }
HACMMODULE ACMHandle() { return gHandle; }

bool ACMAvailable() {
    if (!gLoaded || gAcm.acmGetVersion == nullptr || (gAcm.acmGetVersion() >> 16) < 0x0200) return false;
    // A library that lacks one of the entry points the conversions call is
    // as good as none.
    return gAcm.acmFormatSuggest != nullptr && gAcm.acmStreamOpen != nullptr &&
           gAcm.acmStreamClose != nullptr && gAcm.acmStreamSize != nullptr &&
           gAcm.acmStreamConvert != nullptr && gAcm.acmStreamPrepareHeader != nullptr &&
           gAcm.acmStreamUnprepareHeader != nullptr;
}

// Block alignment, byte rate and extra format bytes are not compared, so two formats that differ
// only there count as equal.
bool ACMFormatsDiffer(const WAVEFORMATEX* a, const WAVEFORMATEX* b) {
    if (a == nullptr || b == nullptr) return false;
    return a->wFormatTag != b->wFormatTag || a->wBitsPerSample != b->wBitsPerSample ||
           a->nChannels != b->nChannels || a->nSamplesPerSec != b->nSamplesPerSec;
}

void ACMSuggestPCMFormat(const WAVEFORMATEX* src, WAVEFORMATEX* dst) {
    if (dst == nullptr) return;
    if (src != nullptr && src->wFormatTag == WAVE_FORMAT_PCM) {
        std::memcpy(dst, src, sizeof(WAVEFORMATEX));
        return;
    }
    *dst = WAVEFORMATEX{};
    if (src == nullptr || !ACMAvailable()) return;
    WAVEFORMATEX scratch{};
    scratch.wFormatTag = WAVE_FORMAT_PCM;
    // The size passed is that of the plain structure, so unlike in FindIntermediate the driver has
    // no room for extra format bytes.
    if (gAcm.acmFormatSuggest(nullptr, src, &scratch, sizeof scratch, kSuggestTag) != MMSYSERR_NOERROR) return;
    if (gAcm.acmStreamOpen(nullptr, nullptr, src, &scratch, nullptr, 0, 0, ACM_STREAMOPENF_QUERY) !=
        MMSYSERR_NOERROR)
        return;
    // dst is filled only after both the suggestion and the query have succeeded; until then it
    // stays zeroed, which is how a caller recognises failure.
    std::memcpy(dst, &scratch, sizeof scratch);
}

// Follows the same path as BuildStages without opening streams, so the two must be changed
// together or the answer here no longer matches what ACMConvertOpen can do. They differ on purpose
// for equal formats: true here, refused there.
bool ACMQueryConvert(const WAVEFORMATEX* src, const WAVEFORMATEX* dst, bool realTime) {
    if (!ACMAvailable() || src == nullptr) return false;
    if (!ACMFormatsDiffer(src, dst)) return true;
    if (QueryOpen(src, dst, realTime)) return true;
    TmpFormat tmp;
    if (!FindIntermediate(src, dst, realTime, tmp)) return false;
    if (!ACMFormatsDiffer(tmp.get(), dst)) return true;
    return ACMQueryConvert(tmp.get(), dst, realTime);
}

TACMConvert* ACMConvertOpen(const WAVEFORMATEX* src, const WAVEFORMATEX* dst, void* srcBuffer,
                            int32_t blockSize, bool realTime) {
    // A zero block alignment is refused because the block size is divided by it below.
    if (!ACMAvailable() || src == nullptr || dst == nullptr || src->nBlockAlign == 0) return nullptr;
    auto* obj = new (std::nothrow) TACMConvert;
    if (obj == nullptr) return nullptr;
    // With a block size of 8192 and an alignment of 3000, SrcBlock becomes 6000; with 1000 and
    // 2048 it becomes 2048.
    const int32_t align = src->nBlockAlign;
    // A block alignment above the block size still converts one block a call.
    obj->SrcBlock = std::max(1, blockSize / align) * align;
    obj->CallerBuffer = srcBuffer;
    obj->SrcBuffer = srcBuffer;
    bool ok;
    try {
        ok = BuildStages(obj, src, dst, realTime) && FinishStages(obj);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Closing also copes with a half-built chain, since FreeStage releases just what each stage
    // has acquired so far.
    if (!ok) {
        ACMConvertClose(obj);
        return nullptr;
    }
    if (srcBuffer == nullptr) {
        obj->OwnsSrcBuffer = true;
        obj->SrcBuffer = obj->Stages.front()->SrcBuffer;
    }
    return obj;
}

int32_t ACMConvert(TACMConvert* obj, int32_t count) {
    return obj == nullptr ? -1 : RunStages(obj, count, false);
}

// A count of 0 is valid and drains the streams without new input. One call may not empty them, so
// a caller can repeat it until it returns 0 or less.
int32_t ACMConvertFlush(TACMConvert* obj, int32_t count) {
    return obj == nullptr ? -1 : RunStages(obj, count, true);
}

bool ACMConvertReset(TACMConvert* obj) {
    if (obj == nullptr) return false;
    ResetStages(obj);
    return true;
}

void ACMConvertClose(TACMConvert*& obj) {
    if (obj == nullptr) return;
    // Stages holds plain pointers, so each stage must be freed here before the object is deleted.
    // The reference is then set to null, which makes a second close do nothing.
    for (auto it = obj->Stages.rbegin(); it != obj->Stages.rend(); ++it) FreeStage(*it);
    obj->Stages.clear();
    delete obj;
    obj = nullptr;
}

}  // namespace velmaro
