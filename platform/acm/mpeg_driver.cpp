// MPEG audio layers I to III carried in WAVE files (tags 0x50 and 0x55) to
// 16-bit PCM at the format's channels and rate, through libmpg123's feed API.
// Input is fed in small pieces and only while output room is left, so what
// the decoder holds stays within a frame or two; the rest of the input is
// reported unused and comes back as carry-over.
#include <mpg123.h>

#include <algorithm>
#include <mutex>

#include "platform/acm/acm_driver.h"

namespace velmaro::acm {
namespace {

constexpr uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr uint32_t kPiece = 2048;      // input bytes fed per step
constexpr uint32_t kMaxFrame = 2881;   // largest frame: layer II, 384 kbit/s at 32 kHz, padded
constexpr uint32_t kFrameSamples = 1152;

bool InitLibrary() {
    static const bool ok = [] { return mpg123_init() == MPG123_OK; }();
    return ok;
}

class MpegStream final : public DriverStream {
public:
    MpegStream(const WAVEFORMATEX& src) : channels_(src.nChannels), rate_(src.nSamplesPerSec) {
        if (!InitLibrary()) throw std::bad_alloc();
        int err = MPG123_OK;
        mh_ = mpg123_new(nullptr, &err);
        if (mh_ == nullptr) throw std::bad_alloc();
        mpg123_param(mh_, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        // The output is what the format announces: the decoder mixes or
        // doubles channels to match, and a stream at another rate is refused.
        mpg123_param(mh_, MPG123_ADD_FLAGS, channels_ == 1 ? MPG123_MONO_MIX : MPG123_FORCE_STEREO, 0.0);
        mpg123_format_none(mh_);
        mpg123_format(mh_, long(rate_), channels_ == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
        Reset();
    }
    ~MpegStream() override {
        mpg123_close(mh_);
        mpg123_delete(mh_);
    }

    uint32_t SizeFromSource(uint32_t srcBytes) const override {
        // The smallest frames: 32 kbit/s for MPEG-1, 8 kbit/s for MPEG-2 and
        // 2.5, i.e. rate/4000 or rate/1000 samples per input byte; plus what
        // the decoder may hold from earlier input.
        const uint64_t perKiloByte = rate_ >= 32000 ? rate_ / 4 : rate_;
        const uint64_t samples = (uint64_t(srcBytes) + 2 * kMaxFrame) * perKiloByte / 1000 + 2 * kFrameSamples;
        return uint32_t(std::min<uint64_t>(samples * 2 * channels_, 0x7FFFFFFF / 2));
    }
    uint32_t SizeFromDest(uint32_t dstBytes) const override {
        const uint32_t frames = (dstBytes + kFrameSamples * 2 * channels_ - 1) / (kFrameSamples * 2 * channels_);
        return std::max<uint32_t>(frames, 1) * kMaxFrame;
    }

    MMRESULT Convert(const uint8_t* src, uint32_t srcLen, uint32_t& srcUsed, uint8_t* dst, uint32_t dstLen,
                     uint32_t& dstUsed, uint32_t flags) override {
        srcUsed = dstUsed = 0;
        const uint32_t block = 2 * channels_;
        dstLen -= dstLen % block;
        while (dstUsed < dstLen) {
            size_t done = 0;
            const int r = mpg123_read(mh_, dst + dstUsed, dstLen - dstUsed, &done);
            dstUsed += uint32_t(done);
            if (r == MPG123_NEED_MORE || (r == MPG123_OK && done == 0)) {
                if (srcUsed == srcLen) break;
                const uint32_t n = std::min(kPiece, srcLen - srcUsed);
                if (mpg123_feed(mh_, src + srcUsed, n) != MPG123_OK) return MMSYSERR_ERROR;
                srcUsed += n;
                fed_ = true;
            } else if (r == MPG123_NEW_FORMAT || r == MPG123_OK) {
                if (r == MPG123_NEW_FORMAT && !FormatMatches()) return ACMERR_NOTPOSSIBLE;
            } else if (r == MPG123_DONE) {
                break;
            } else {
                return ACMERR_NOTPOSSIBLE;
            }
        }
        if ((flags & ACM_STREAMCONVERTF_END) && srcUsed == srcLen && dstUsed < dstLen) {
            // All input is in and all decodable output is out; what the decoder
            // still holds is a cut-off frame. Start over for the next signal.
            Reset();
        }
        return MMSYSERR_NOERROR;
    }

    void Reset() override {
        mpg123_close(mh_);
        mpg123_open_feed(mh_);
        fed_ = false;
    }

private:
    bool FormatMatches() {
        long rate = 0;
        int channels = 0, encoding = 0;
        return mpg123_getformat(mh_, &rate, &channels, &encoding) == MPG123_OK && uint32_t(rate) == rate_ &&
               channels == channels_ && encoding == MPG123_ENC_SIGNED_16;
    }

    mpg123_handle* mh_ = nullptr;
    int channels_;
    uint32_t rate_;
    bool fed_ = false;
};

class Mpeg final : public Driver {
public:
    bool Reads(const WAVEFORMATEX& f) const override {
        return (f.wFormatTag == WAVE_FORMAT_MPEG || f.wFormatTag == WAVE_FORMAT_MPEGLAYER3) &&
               (f.nChannels == 1 || f.nChannels == 2) && f.nBlockAlign >= 1 &&
               std::find(std::begin(kRates), std::end(kRates), f.nSamplesPerSec) != std::end(kRates);
    }
    bool Supports(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) const override {
        return Reads(src) && IsPlainPcmOut(dst) && dst.wBitsPerSample == 16 && dst.nChannels == src.nChannels &&
               dst.nSamplesPerSec == src.nSamplesPerSec;
    }
    bool Suggest(const WAVEFORMATEX& src, WAVEFORMATEX& dst, uint32_t fixed) const override {
        return Reads(src) && SuggestFixedPcm16(src, dst, fixed);
    }
    std::unique_ptr<DriverStream> Open(const WAVEFORMATEX& src, const WAVEFORMATEX&, bool) const override {
        return std::make_unique<MpegStream>(src);
    }
};

}  // namespace

const Driver& MpegDriver() {
    static const Mpeg driver;
    return driver;
}

}  // namespace velmaro::acm
