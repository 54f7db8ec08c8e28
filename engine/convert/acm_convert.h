#pragma once
// The binding to the Audio Compression Manager and the multi-stage
// conversion built on it.
//
// The manager converts only between formats one of its drivers handles
// directly; ACMQueryConvert and ACMConvertOpen find a way through
// intermediate PCM formats (chosen with the manager's format suggestion)
// when there is no direct one, and TACMConvert runs one manager stream per
// stage.
//
// Stage buffers. Each stage reads from one buffer: the source bytes it kept
// back from the last call (its carry) at the start, the new bytes right
// behind them. The previous stage writes its output there, behind the carry;
// the first stage's new input is written there by the caller (at SrcBuffer,
// which moves with the carry) or copied from the caller's own buffer. Every
// buffer holds its input plus one block of the stage's source, so a carry
// never overflows it; the last stage writes into DstBuffer from offset 0.
//
// Threads: the binding is made once at start-up (LoadACM) before other
// threads exist. A TACMConvert is used by one thread at a time and takes no
// lock; converting allocates nothing. Nothing here throws: failures are
// false, nullptr or -1.
#include <cstdint>
#include <vector>

#include "platform/acm/acm.h"
#include "platform/core/wave_format.h"

namespace velmaro {

struct TACMConvertStage {
    uint8_t* SrcBuffer = nullptr;  // this stage's buffer: carry, then new input
    uint8_t* DstBuffer = nullptr;  // the next stage's buffer, or the last stage's output
    int32_t SrcSize = 0;           // bytes of SrcBuffer
    int32_t DstSize = 0;           // most output bytes of one call (the manager's estimate)
    int32_t Carry = 0;             // source bytes kept from the last call, at SrcBuffer
    HACMSTREAM Stream = nullptr;
    ACMSTREAMHEADER Header{};      // user fields: the full source and destination sizes
    int32_t Block = 0;             // most bytes the stream may keep back: room reserved for Carry
    bool OwnsDst = false;          // DstBuffer was allocated for this stage (the last one)
};

struct TACMConvert {
    void* SrcBuffer = nullptr;   // where the caller places new input (up to SrcBlock bytes)
    void* DstBuffer = nullptr;   // converted output of the last convert or flush
    int32_t SrcBlock = 0;        // most new input bytes per call, whole source blocks
    int32_t DstSize = 0;         // size of DstBuffer
    int32_t OutLength = 0;       // output bytes of the last convert or flush
    int32_t ReadPos = 0;         // output bytes the caller has taken; the caller advances it
    bool CarryPending = false;   // some stage keeps source bytes for the next call
    bool ConsumedNoOutput = false;  // some stage used bytes and gave nothing in the last convert
    bool OwnsSrcBuffer = false;  // SrcBuffer lies in the object's own first-stage buffer
    std::vector<TACMConvertStage*> Stages;
    void* CallerBuffer = nullptr;  // the caller's buffer, when it gave one
};

// Unit initialisation / finalisation (run at start and end of the program;
// tests call them to rebind to a fake manager).
void LoadACM();
void UnloadACM();
bool ACMLoaded();
HACMMODULE ACMHandle();
// Loaded, and the manager is version 2.00 or later.
bool ACMAvailable();

// False when either is nullptr; else whether tag, bits, channels or rate differ.
bool ACMFormatsDiffer(const WAVEFORMATEX* a, const WAVEFORMATEX* b);
// dst (18 bytes): a PCM src as it is, else the PCM the manager suggests for
// it; all zero (tag 0) when there is none.
void ACMSuggestPCMFormat(const WAVEFORMATEX* src, WAVEFORMATEX* dst);
// Whether src reaches dst, directly or through intermediate PCM formats.
// realTime false asks for non-real-time (higher quality) streams.
bool ACMQueryConvert(const WAVEFORMATEX* src, const WAVEFORMATEX* dst, bool realTime);

// A conversion from src to dst; nullptr when unavailable, impossible, or the
// formats are equal. srcBuffer, when given, is the caller's input buffer of
// at least SrcBlock bytes. blockSize is rounded down to src's block
// alignment, but never below one block.
TACMConvert* ACMConvertOpen(const WAVEFORMATEX* src, const WAVEFORMATEX* dst, void* srcBuffer,
                            int32_t blockSize, bool realTime);
// Converts min(count, SrcBlock) new bytes at SrcBuffer; bytes of output at
// DstBuffer, -1 on failure (after which every stage is back at its start).
int32_t ACMConvert(TACMConvert* obj, int32_t count);
// As ACMConvert, at the end of the input: every stage gives out what it holds.
// Source bytes a stage can never convert (less than one frame) are dropped.
int32_t ACMConvertFlush(TACMConvert* obj, int32_t count);
// Drops carry and pending output and returns every stream to its start.
bool ACMConvertReset(TACMConvert* obj);
void ACMConvertClose(TACMConvert*& obj);

}  // namespace velmaro
