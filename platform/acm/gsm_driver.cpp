// GSM 6.10 full rate (tag 0x31) to 16-bit mono PCM at the format's rate,
// through libgsm. WAVE files carry it in the framing of the Microsoft codec:
// blocks of 65 bytes, each two GSM frames of 32.5 bytes packed together,
// 320 samples per block.
#include <gsm.h>

#include <new>

#include "platform/acm/acm_driver.h"

namespace velmaro::acm {
namespace {

constexpr uint16_t kBlockAlign = 65;
constexpr uint32_t kSamplesPerBlock = 320;
constexpr uint32_t kFrameSamples = 160;
constexpr uint32_t kFirstFrameBytes = 33;  // the first frame and half a byte of the second

gsm MakeDecoder() {
    gsm g = gsm_create();
    if (g == nullptr) throw std::bad_alloc();
    int one = 1;
    gsm_option(g, GSM_OPT_WAV49, &one);
    return g;
}

class GsmStream final : public BlockStream {
public:
    GsmStream() : BlockStream(1, kBlockAlign, kSamplesPerBlock), gsm_(MakeDecoder()) {}
    ~GsmStream() override { gsm_destroy(gsm_); }

    // The decoder's history starts over. libgsm keeps it behind an opaque
    // handle, so a used one is replaced; a fresh one is kept.
    void Reset() override {
        if (!used_) return;
        gsm fresh = gsm_create();
        if (fresh == nullptr) return;  // no memory: decode on with the old history
        int one = 1;
        gsm_option(fresh, GSM_OPT_WAV49, &one);
        gsm_destroy(gsm_);
        gsm_ = fresh;
        used_ = false;
    }

protected:
    // A block cut short holds no whole pair of frames in this framing; other
    // decoders drop it too.
    uint32_t PartialFrames(uint32_t) const override { return 0; }

    void Decode(const uint8_t* b, uint32_t, uint8_t* out) const override {
        gsm_signal pcm[kSamplesPerBlock];
        // The pair shares the 33rd byte; libgsm reads the two halves in turn.
        gsm_decode(gsm_, const_cast<gsm_byte*>(b), pcm);
        gsm_decode(gsm_, const_cast<gsm_byte*>(b + kFirstFrameBytes), pcm + kFrameSamples);
        used_ = true;
        for (uint32_t i = 0; i < kSamplesPerBlock; ++i) WriteLE16(out + 2 * i, pcm[i]);
    }

private:
    mutable gsm gsm_;
    mutable bool used_ = false;
};

class Gsm final : public Driver {
public:
    bool Reads(const WAVEFORMATEX& f) const override {
        if (f.wFormatTag != WAVE_FORMAT_GSM610 || f.nChannels != 1 || f.nBlockAlign != kBlockAlign ||
            f.nSamplesPerSec < 1 || f.nSamplesPerSec > kMaxRate)
            return false;
        // The samples per block, when stated, must be this framing's.
        return f.cbSize < 2 || ReadLE16(ExtraBytes(f)) == kSamplesPerBlock;
    }
    bool Supports(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) const override {
        return Reads(src) && IsPlainPcmOut(dst) && dst.wBitsPerSample == 16 && dst.nChannels == 1 &&
               dst.nSamplesPerSec == src.nSamplesPerSec;
    }
    bool Suggest(const WAVEFORMATEX& src, WAVEFORMATEX& dst, uint32_t fixed) const override {
        return Reads(src) && SuggestFixedPcm16(src, dst, fixed);
    }
    std::unique_ptr<DriverStream> Open(const WAVEFORMATEX&, const WAVEFORMATEX&, bool) const override {
        return std::make_unique<GsmStream>();
    }
};

}  // namespace

const Driver& GsmDriver() {
    static const Gsm driver;
    return driver;
}

}  // namespace velmaro::acm
