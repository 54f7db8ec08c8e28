#pragma once
// The in-process Audio Compression Manager: the calls the conversion binding
// makes (version, format suggestion, stream open/size/convert/reset/prepare/
// unprepare/close), with the constants and records of their Windows names.
//
// Drivers (all in this folder):
//   - PCM: 8/16/24/32-bit integer and 32-bit float (tags 1, 3 and the PCM/float
//     forms of WAVE_FORMAT_EXTENSIBLE) to 8 or 16-bit PCM, 1 or 2 channels,
//     any rate (libsoxr when the rate changes);
//   - G.711 mu-law and a-law, IMA ADPCM, Microsoft ADPCM: decoders to 16-bit PCM;
//   - MPEG layers I to III inside WAVE (tags 0x50, 0x55): libmpg123's feed API;
//   - GSM 6.10 (tag 0x31) in 65-byte blocks of 320 samples: libgsm.
//
// The binding never links these functions: it looks them up by name in the
// module acmLoadLibrary returns, like a run-time loaded library, so a test
// can install a table of its own (acm_testing.h).
//
// Threads: every stream is independent and used by one thread at a time; the
// functions keep no shared mutable state. Conversion is synchronous: the done
// bit is set before acmStreamConvert returns.
#include <cstddef>
#include <cstdint>

#include "platform/core/mm_result.h"
#include "platform/core/wave_format.h"

namespace velmaro {

inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
inline constexpr MMRESULT ACMERR_BUSY = 513;
inline constexpr MMRESULT ACMERR_UNPREPARED = 514;

inline constexpr uint16_t WAVE_FORMAT_ADPCM = 0x0002;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
inline constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
inline constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
inline constexpr uint16_t WAVE_FORMAT_GSM610 = 0x0031;
inline constexpr uint16_t WAVE_FORMAT_MPEG = 0x0050;
inline constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

inline constexpr uint32_t ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
inline constexpr uint32_t ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
inline constexpr uint32_t ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
inline constexpr uint32_t ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;
inline constexpr uint32_t ACM_FORMATSUGGESTF_TYPEMASK = 0x00FF0000;

inline constexpr uint32_t ACM_STREAMOPENF_QUERY = 0x1;
inline constexpr uint32_t ACM_STREAMOPENF_ASYNC = 0x2;
inline constexpr uint32_t ACM_STREAMOPENF_NONREALTIME = 0x4;

inline constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x0;
inline constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 0x1;

inline constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x4;
inline constexpr uint32_t ACM_STREAMCONVERTF_START = 0x10;
inline constexpr uint32_t ACM_STREAMCONVERTF_END = 0x20;

inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_INQUEUE = 0x00100000;

// The version this manager reports: 4.00 in the high word.
inline constexpr uint32_t kAcmVersion = 0x04000000;

struct AcmStream;
using HACMSTREAM = AcmStream*;
using HACMDRIVER = void*;

// The stream header. Windows' 32-bit record is 84 bytes; here pointers are
// native, so cbStruct is sizeof(ACMSTREAMHEADER). dwReservedDriver belongs to
// the manager (it keeps the prepared buffers there).
struct ACMSTREAMHEADER {
    uint32_t cbStruct;
    uint32_t fdwStatus;
    uintptr_t dwUser;
    uint8_t* pbSrc;
    uint32_t cbSrcLength;
    uint32_t cbSrcLengthUsed;
    uintptr_t dwSrcUser;
    uint8_t* pbDst;
    uint32_t cbDstLength;
    uint32_t cbDstLengthUsed;
    uintptr_t dwDstUser;
    uintptr_t dwReservedDriver[10];
};

// The used entry points, with the signatures the binding casts to.
using AcmGetVersionProc = uint32_t (*)();
using AcmFormatSuggestProc = MMRESULT (*)(HACMDRIVER had, const WAVEFORMATEX* src, WAVEFORMATEX* dst,
                                          uint32_t cbwfxDst, uint32_t fdwSuggest);
using AcmStreamOpenProc = MMRESULT (*)(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* src,
                                       const WAVEFORMATEX* dst, const void* filter,
                                       uintptr_t callback, uintptr_t instance, uint32_t fdwOpen);
using AcmStreamCloseProc = MMRESULT (*)(HACMSTREAM has, uint32_t fdwClose);
using AcmStreamSizeProc = MMRESULT (*)(HACMSTREAM has, uint32_t cbInput, uint32_t* pdwOutputBytes,
                                       uint32_t fdwSize);
using AcmStreamConvertProc = MMRESULT (*)(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t fdwConvert);
using AcmStreamResetProc = MMRESULT (*)(HACMSTREAM has, uint32_t fdwReset);
using AcmStreamPrepareHeaderProc = MMRESULT (*)(HACMSTREAM has, ACMSTREAMHEADER* hdr,
                                                uint32_t fdwPrepare);
using AcmStreamUnprepareHeaderProc = MMRESULT (*)(HACMSTREAM has, ACMSTREAMHEADER* hdr,
                                                  uint32_t fdwUnprepare);

uint32_t acmGetVersion();
// Fills dst with a format src converts to in one step. The fields named by
// the ACM_FORMATSUGGESTF_ flags are taken from dst as given; the manager
// chooses the others. cbwfxDst must hold the result (18 bytes for PCM).
MMRESULT acmFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* src, WAVEFORMATEX* dst,
                          uint32_t cbwfxDst, uint32_t fdwSuggest);
// With ACM_STREAMOPENF_QUERY only answers whether src converts to dst in one
// step (phas may be null). Malformed formats are refused with
// ACMERR_NOTPOSSIBLE, unsupported pairs likewise.
MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* src,
                       const WAVEFORMATEX* dst, const void* filter, uintptr_t callback,
                       uintptr_t instance, uint32_t fdwOpen);
MMRESULT acmStreamClose(HACMSTREAM has, uint32_t fdwClose);
// From the source side: the most output bytes a conversion of cbInput source
// bytes can give, the stream's held-back samples included. From the
// destination side: the source bytes needed for at least cbInput output bytes.
MMRESULT acmStreamSize(HACMSTREAM has, uint32_t cbInput, uint32_t* pdwOutputBytes, uint32_t fdwSize);
// Converts pbSrc[0..cbSrcLength) into pbDst[0..cbDstLength). Both ranges must
// lie inside the buffers the header was prepared with. BLOCKALIGN converts
// whole source blocks only; END converts everything and gives out what the
// stream held back; START returns the stream to its initial state first.
MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t fdwConvert);
MMRESULT acmStreamReset(HACMSTREAM has, uint32_t fdwReset);
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t fdwPrepare);
// The header's lengths must be the prepared ones again.
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t fdwUnprepare);

// Whether a format is well formed for the manager (known tag, consistent
// block alignment and extra bytes). Used by every call that takes a format.
bool acmIsWellFormed(const WAVEFORMATEX* format);

// --- the library as the binding sees it -------------------------------------

struct AcmExport {
    const char* name;
    void* proc;  // nullptr: the library lacks this entry point
};

struct AcmModule;
using HACMMODULE = AcmModule*;

// Loads the manager (or the table a test installed); nullptr when it is
// unavailable. Each successful load is released with acmFreeLibrary.
HACMMODULE acmLoadLibrary();
// The entry point of that name, or nullptr.
void* acmGetProcAddress(HACMMODULE module, const char* name);
void acmFreeLibrary(HACMMODULE module);

// The manager's own exports, in the binding's order; entry points the system
// binds but never calls answer MMSYSERR_NOTSUPPORTED.
const AcmExport* acmSystemExports(std::size_t* count);

}  // namespace velmaro
