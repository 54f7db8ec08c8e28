#pragma once
// What the manager asks of each of its drivers. Internal to platform/acm.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/acm/acm.h"

namespace velmaro::acm {

// One open conversion. Convert and Reset run on the stream owner's thread;
// nothing here allocates after the stream was created.
class DriverStream {
public:
    virtual ~DriverStream() = default;
    // Most output bytes a call with srcBytes of input may give, including
    // anything the stream holds back from earlier calls.
    virtual uint32_t SizeFromSource(uint32_t srcBytes) const = 0;
    // Source bytes that give at least dstBytes of output (whole blocks).
    virtual uint32_t SizeFromDest(uint32_t dstBytes) const = 0;
    // flags: ACM_STREAMCONVERTF_BLOCKALIGN / _END (START is handled by the
    // manager through Reset). Returns MMSYSERR_NOERROR or an error; srcUsed
    // and dstUsed are set in either case.
    virtual MMRESULT Convert(const uint8_t* src, uint32_t srcLen, uint32_t& srcUsed, uint8_t* dst,
                             uint32_t dstLen, uint32_t& dstUsed, uint32_t flags) = 0;
    // Back to the state right after open.
    virtual void Reset() = 0;
};

// Block codec bookkeeping shared by the decoders of fixed-size blocks (IMA and
// MS ADPCM, GSM 6.10): whole blocks decode while room is left; with
// ACM_STREAMCONVERTF_END a short last block decodes the frames it holds.
class BlockStream : public DriverStream {
public:
    BlockStream(int channels, uint32_t blockAlign, uint32_t samplesPerBlock)
        : channels_(channels), block_(blockAlign), spb_(samplesPerBlock) {}

    uint32_t SizeFromSource(uint32_t srcBytes) const override {
        const uint64_t blocks = (uint64_t(srcBytes) + block_ - 1) / block_;
        return uint32_t(std::min<uint64_t>(blocks * BlockOut(), 0x7FFFFFFF / 2));
    }
    uint32_t SizeFromDest(uint32_t dstBytes) const override {
        const uint64_t blocks = std::max<uint64_t>((uint64_t(dstBytes) + BlockOut() - 1) / BlockOut(), 1);
        return uint32_t(std::min<uint64_t>(blocks * block_, 0x7FFFFFFF / 2));
    }
    MMRESULT Convert(const uint8_t* src, uint32_t srcLen, uint32_t& srcUsed, uint8_t* dst, uint32_t dstLen,
                     uint32_t& dstUsed, uint32_t flags) override {
        srcUsed = dstUsed = 0;
        while (srcLen - srcUsed >= block_ && dstLen - dstUsed >= BlockOut()) {
            Decode(src + srcUsed, spb_, dst + dstUsed);
            srcUsed += block_;
            dstUsed += BlockOut();
        }
        const uint32_t rest = srcLen - srcUsed;
        if ((flags & ACM_STREAMCONVERTF_END) && rest > 0 && rest < block_) {
            const uint32_t frames = PartialFrames(rest);
            // A fragment too short for one frame cannot be decoded, ever: it is
            // used up without output. One that does not fit waits for room.
            if (frames == 0) {
                srcUsed = srcLen;
            } else if (dstLen - dstUsed >= frames * 2 * channels_) {
                Decode(src + srcUsed, frames, dst + dstUsed);
                dstUsed += frames * 2 * channels_;
                srcUsed = srcLen;
            }
        }
        return MMSYSERR_NOERROR;
    }
    void Reset() override {}

protected:
    uint32_t BlockOut() const { return spb_ * 2 * channels_; }
    // Frames a short last block of this many bytes holds.
    virtual uint32_t PartialFrames(uint32_t bytes) const = 0;
    // Decodes the first `frames` frames of the block at b into out (16-bit
    // little-endian, interleaved).
    virtual void Decode(const uint8_t* b, uint32_t frames, uint8_t* out) const = 0;

    int channels_;
    uint32_t block_, spb_;
};

class Driver {
public:
    virtual ~Driver() = default;
    // Whether this driver knows the source format and finds it well formed.
    virtual bool Reads(const WAVEFORMATEX& src) const = 0;
    // Whether this driver converts src to dst in one step (both well formed).
    virtual bool Supports(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) const = 0;
    // Fills dst: the fields named in fixedFlags keep the caller's values, the
    // driver picks the rest. False when it has nothing src can reach so.
    virtual bool Suggest(const WAVEFORMATEX& src, WAVEFORMATEX& dst, uint32_t fixedFlags) const = 0;
    // A stream for a supported pair; nullptr only when memory runs out.
    virtual std::unique_ptr<DriverStream> Open(const WAVEFORMATEX& src, const WAVEFORMATEX& dst,
                                               bool realTime) const = 0;
};

const Driver& PcmDriver();
const Driver& G711Driver();
const Driver& AdpcmDriver();
const Driver& MpegDriver();
const Driver& GsmDriver();

// --- shared format helpers ---------------------------------------------------

// The PCM destination formats the drivers produce: tag 1, 8 or 16 bits,
// 1 or 2 channels, rate 1..kMaxRate, blockAlign and byte rate consistent.
inline constexpr uint32_t kMaxRate = 768000;
bool IsPlainPcmOut(const WAVEFORMATEX& f);
void BuildPcm(WAVEFORMATEX& f, uint16_t bits, uint16_t channels, uint32_t rate);

// Applies a codec's fixed output (16-bit PCM at its own channels and rate)
// to a suggestion: false when a fixed field asks for something else.
bool SuggestFixedPcm16(const WAVEFORMATEX& src, WAVEFORMATEX& dst, uint32_t fixedFlags);

// Little-endian readers for the extra bytes behind a format record.
inline uint16_t ReadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline int16_t ReadLE16s(const uint8_t* p) { return int16_t(ReadLE16(p)); }
inline uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline const uint8_t* ExtraBytes(const WAVEFORMATEX& f) {
    return reinterpret_cast<const uint8_t*>(&f) + sizeof(WAVEFORMATEX);
}
inline void WriteLE16(uint8_t* p, int16_t v) {
    p[0] = uint8_t(uint16_t(v) & 0xFF);
    p[1] = uint8_t(uint16_t(v) >> 8);
}
inline int16_t Clamp16(int32_t v) {
    return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

}  // namespace velmaro::acm
