// PCM to PCM: sample width, channel count and rate. Equal rates convert
// sample by sample in integers (8 to 16 bits and back are exact); a rate
// change runs through libsoxr in 32-bit float.
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/acm/acm_driver.h"

namespace velmaro::acm {
namespace {

// Reduces a source format to one of five sample kinds, then converts frame by frame along one of
// two paths. At equal rates each frame goes straight from source to destination and nothing is
// held between calls. Otherwise chunks are mixed to the output channels as floats, pushed through
// the resampler and rounded back to integers. That path keeps filter history, so an end of signal
// may take several calls to drain, and a reset is needed between unrelated signals.
enum class Kind { U8, S16, S24, S32, F32 };

// The KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT GUIDs after their Data1 field.
constexpr uint8_t kGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                   0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The sample kind of a PCM source, or false when it is none this driver reads.
bool SourceKind(const WAVEFORMATEX& f, Kind& kind) {
    uint16_t tag = f.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        // The fields read below fill 22 extra bytes: 2 of valid bits, 4 of channel mask and 16 of
        // GUID.
        if (f.cbSize < 22) return false;
        const uint8_t* x = ExtraBytes(f);
        const uint16_t valid = ReadLE16(x);
        // Fewer valid bits than the container holds are accepted, and the sample is then read at
        // container width: 24 valid bits in 32 become S32.
        if (valid > f.wBitsPerSample) return false;
        // wValidBitsPerSample, dwChannelMask, then the sub-format GUID whose
        // Data1 is the plain format tag.
        if (std::memcmp(x + 10, kGuidTail, sizeof kGuidTail) != 0 || ReadLE16(x + 8) != 0) return false;
        // Data1 is 32 bits wide; its upper half was just checked to be zero, so the lower half is
        // the whole tag. From here on both header forms pass the same checks.
        tag = ReadLE16(x + 6);
    }
    if (f.nChannels < 1 || f.nChannels > 2 || f.nSamplesPerSec < 1 || f.nSamplesPerSec > kMaxRate)
        return false;
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8 || f.wBitsPerSample % 8 != 0) return false;
    if (tag == WAVE_FORMAT_PCM) {
        switch (f.wBitsPerSample) {
            case 8: kind = Kind::U8; return true;
            case 16: kind = Kind::S16; return true;
            case 24: kind = Kind::S24; return true;
            case 32: kind = Kind::S32; return true;
            default: return false;
        }
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32) {
        kind = Kind::F32;
        return true;
    }
    return false;
}

// One sample as a 16-bit value (the integer path).
inline int32_t Sample16(Kind k, const uint8_t* p) {
    switch (k) {
        // Unsigned bytes are centred on 128: 0 gives -32768 and 255 gives 32512. Put undoes this
        // exactly.
        case Kind::U8: return (int32_t(p[0]) - 128) * 256;
        case Kind::S16: return ReadLE16s(p);
        // The sign comes from the top byte and the lowest byte is dropped, which rounds down:
        // -256, stored as 00 FF FF, gives -256 + 255 = -1.
        case Kind::S24: return int32_t(int8_t(p[2])) * 256 + p[1];
        case Kind::S32: return int32_t(int16_t(ReadLE16(p + 2)));
        case Kind::F32: {
            float v;
            std::memcpy(&v, p, 4);
            // A sample of 1.0 scales to 32768, one past the 16-bit range, hence the clamp.
            return Clamp16(int32_t(std::lrint(v * 32768.0f)));
        }
    }
    return 0;
}

// One sample as a float in [-1, 1) (the resampling path).
inline float SampleF(Kind k, const uint8_t* p) {
    switch (k) {
        case Kind::U8: return float(int32_t(p[0]) - 128) * (1.0f / 128.0f);
        case Kind::S16: return float(ReadLE16s(p)) * (1.0f / 32768.0f);
        case Kind::S24:
            // The three bytes go to the top of a 32-bit word so that the sign bit lands in place:
            // 00 00 40 becomes 0x40000000, which scales to 0.5.
            return float(int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24)) *
                   (1.0f / 2147483648.0f);
        case Kind::S32: return float(int32_t(ReadLE32(p))) * (1.0f / 2147483648.0f);
        case Kind::F32: {
            float v;
            std::memcpy(&v, p, 4);
            // Float input is not limited here; WriteFrames clamps after the filter.
            return v;
        }
    }
    return 0.0f;
}

// For 8 bits the top byte is kept and moved back to unsigned: -32768 gives 0, 32767 gives 255. Any
// other width is written as 16 bits.
inline void Put(uint8_t* p, int bits, int32_t v16) {
    if (bits == 8)
        *p = uint8_t((v16 >> 8) + 128);
    else
        WriteLE16(p, int16_t(v16));
}

class PcmStream final : public DriverStream {
public:
    PcmStream(const WAVEFORMATEX& src, Kind kind, const WAVEFORMATEX& dst, bool realTime)
        : kind_(kind),
          srcChannels_(src.nChannels),
          srcBlock_(src.nBlockAlign),
          srcBytes_(src.wBitsPerSample / 8),
          dstChannels_(dst.nChannels),
          dstBlock_(dst.nBlockAlign),
          dstBits_(dst.wBitsPerSample),
          srcRate_(src.nSamplesPerSec),
          dstRate_(dst.nSamplesPerSec) {
        // The resampler exists only when the rates differ; the other methods take a null soxr_ to
        // mean the integer path.
        if (srcRate_ != dstRate_) {
            soxr_error_t err = nullptr;
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t q = soxr_quality_spec(realTime ? SOXR_MQ : SOXR_HQ, 0);
            // Channels are mixed before the resampler sees them, so it runs at the output's
            // channel count.
            soxr_ = soxr_create(double(srcRate_), double(dstRate_), dstChannels_, &err, &io, &q, nullptr);
            if (soxr_ == nullptr || err != nullptr) throw std::bad_alloc();
            in_.resize(size_t(kChunk) * dstChannels_);
            out_.resize(size_t(kChunk) * dstChannels_);
        }
    }
    ~PcmStream() override {
        if (soxr_ != nullptr) soxr_delete(soxr_);
    }

    // For 44100 to 48000 Hz, 441 frames give 480 plus a backlog of 6325. The products are 64-bit,
    // and the result is capped before it is narrowed.
    uint32_t SizeFromSource(uint32_t srcBytes) const override {
        const uint64_t frames = srcBytes / srcBlock_;
        uint64_t out = frames;
        if (soxr_ != nullptr) {
            // Output for the new frames, plus what the filter may still hold
            // from earlier calls; a larger backlog simply waits in soxr.
            out = (frames * dstRate_ + srcRate_ - 1) / srcRate_ + Backlog();
        }
        return uint32_t(std::min<uint64_t>(out * dstBlock_, 0x7FFFFFFF / 2));
    }

    // Both divisions round up: 1000 bytes of 16-bit stereo are 250 frames, and from 44100 to 48000
    // Hz they need 230 source frames. An empty destination still asks for one.
    uint32_t SizeFromDest(uint32_t dstBytes) const override {
        const uint64_t frames = (uint64_t(dstBytes) + dstBlock_ - 1) / dstBlock_;
        const uint64_t in = (frames * srcRate_ + dstRate_ - 1) / dstRate_;
        return uint32_t(std::min<uint64_t>(std::max<uint64_t>(in, 1) * srcBlock_, 0x7FFFFFFF / 2));
    }

    MMRESULT Convert(const uint8_t* src, uint32_t srcLen, uint32_t& srcUsed, uint8_t* dst,
                     uint32_t dstLen, uint32_t& dstUsed, uint32_t flags) override {
        // Bytes beyond the last whole frame are not counted as used, so the caller still has them.
        const uint32_t frames = srcLen / srcBlock_;
        const uint32_t room = dstLen / dstBlock_;
        if (soxr_ == nullptr) {
            const uint32_t n = std::min(frames, room);
            for (uint32_t i = 0; i < n; ++i) CopyFrame(src + size_t(i) * srcBlock_, dst + size_t(i) * dstBlock_);
            srcUsed = n * srcBlock_;
            dstUsed = n * dstBlock_;
            return MMSYSERR_NOERROR;
        }
        return Resample(src, frames, srcUsed, dst, room, dstUsed, (flags & ACM_STREAMCONVERTF_END) != 0);
    }

    // Clearing the filter also ends a drain in progress, so the flag must fall with it.
    void Reset() override {
        if (soxr_ != nullptr) soxr_clear(soxr_);
        draining_ = false;
    }

private:
    static constexpr uint32_t kChunk = 1024;  // frames per soxr call

    // Two chunks of input expressed in output frames, plus a flat margin: 2229 + 4096 for 44100 to
    // 48000 Hz.
    uint64_t Backlog() const { return (uint64_t(kChunk) * 2 * dstRate_) / srcRate_ + 4096; }

    // Mono to stereo repeats the sample. Stereo to mono averages in 32 bits, where the sum cannot
    // overflow, and the shift rounds down: -3 and 0 give -2.
    void CopyFrame(const uint8_t* s, uint8_t* d) const {
        const int32_t a = Sample16(kind_, s);
        const int32_t b = srcChannels_ == 2 ? Sample16(kind_, s + srcBytes_) : a;
        const int step = dstBits_ / 8;
        if (dstChannels_ == 1) {
            Put(d, dstBits_, srcChannels_ == 2 ? (a + b) >> 1 : a);
        } else {
            Put(d, dstBits_, a);
            Put(d + step, dstBits_, b);
        }
    }

    // Writes n times dstChannels_ floats, so n must not exceed kChunk, the size of the buffer it
    // fills.
    void ReadFrames(const uint8_t* s, uint32_t n, float* out) const {
        for (uint32_t i = 0; i < n; ++i, s += srcBlock_) {
            const float a = SampleF(kind_, s);
            const float b = srcChannels_ == 2 ? SampleF(kind_, s + srcBytes_) : a;
            if (dstChannels_ == 1) {
                *out++ = srcChannels_ == 2 ? (a + b) * 0.5f : a;
            } else {
                *out++ = a;
                *out++ = b;
            }
        }
    }

    void WriteFrames(const float* in, size_t n, uint8_t* d) const {
        const size_t samples = n * dstChannels_;
        const int step = dstBits_ / 8;
        // A filter can overshoot full scale: 1.02 scales to 33423, which would wrap in 16 bits
        // without the clamp.
        for (size_t i = 0; i < samples; ++i, d += step)
            Put(d, dstBits_, Clamp16(int32_t(std::lrint(in[i] * 32768.0f))));
    }

    // Feeds input first, then drains the filter if this is the end. Both phases stop when the room
    // is full, and the counts tell the caller where to resume.
    MMRESULT Resample(const uint8_t* src, uint32_t frames, uint32_t& srcUsed, uint8_t* dst, uint32_t room,
                      uint32_t& dstUsed, bool end) {
        uint32_t pos = 0, written = 0;
        // Only an end call without input continues a drain. A call without the end flag drops the
        // undelivered tail, even if it brings no input.
        if (draining_ && !(end && frames == 0)) {
            // New input after an unfinished end: a fresh signal.
            soxr_clear(soxr_);
            draining_ = false;
        }
        while (pos < frames && written < room) {
            const uint32_t n = std::min(kChunk, frames - pos);
            ReadFrames(src + size_t(pos) * srcBlock_, n, in_.data());
            size_t idone = 0, odone = 0;
            if (soxr_process(soxr_, in_.data(), n, &idone, out_.data(), std::min(kChunk, room - written),
                             &odone) != nullptr)
                return Fail(srcUsed, dstUsed, pos, written);
            WriteFrames(out_.data(), odone, dst + size_t(written) * dstBlock_);
            // The resampler may take less than it was offered; the untaken frames are read again
            // in the next round.
            pos += uint32_t(idone);
            written += uint32_t(odone);
            // Taking input without giving output is normal while the filter fills. Neither means
            // no progress, and the loop would never end.
            if (idone == 0 && odone == 0) break;
        }
        // Output the filter holds is given out only once the input is used up,
        // so an end never overtakes input still waiting as carry-over.
        if (end && pos == frames) {
            // Set before the loop so that it survives when the room is already full or fills up;
            // the next empty end call then carries on here.
            draining_ = true;
            while (written < room) {
                size_t odone = 0;
                // Null input tells soxr that the signal is over, so it releases what the filter
                // still holds.
                if (soxr_process(soxr_, nullptr, 0, nullptr, out_.data(), std::min(kChunk, room - written),
                                 &odone) != nullptr)
                    return Fail(srcUsed, dstUsed, pos, written);
                WriteFrames(out_.data(), odone, dst + size_t(written) * dstBlock_);
                written += uint32_t(odone);
                // No more output means the tail is out. The cleared resampler can then take a new
                // signal.
                if (odone == 0) {
                    soxr_clear(soxr_);
                    draining_ = false;
                    break;
                }
            }
        }
        srcUsed = pos * srcBlock_;
        dstUsed = written * dstBlock_;
        return MMSYSERR_NOERROR;
    }

    // Reports the progress made before the failing call, so frames already taken and written are
    // still accounted for.
    MMRESULT Fail(uint32_t& srcUsed, uint32_t& dstUsed, uint32_t pos, uint32_t written) {
        srcUsed = pos * srcBlock_;
        dstUsed = written * dstBlock_;
        return MMSYSERR_ERROR;
    }

    Kind kind_;
    // The blocks are whole frames in bytes; srcBytes_ is one sample, and so the offset of the
    // right channel.
    int srcChannels_, srcBlock_, srcBytes_, dstChannels_, dstBlock_, dstBits_;
    uint32_t srcRate_, dstRate_;
    soxr_t soxr_ = nullptr;
    // True from the signalled end until the filter's tail has been delivered in full.
    bool draining_ = false;
    // Interleaved floats at the output's channel count, left empty when the rates are equal.
    std::vector<float> in_, out_;
};

class Pcm final : public Driver {
public:
    bool Reads(const WAVEFORMATEX& src) const override {
        Kind k;
        return SourceKind(src, k);
    }
    // Width and channel changes need no check against the source, but the rates do: a 1 Hz source
    // reaches 256 Hz at most.
    bool Supports(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) const override {
        if (!Reads(src) || !IsPlainPcmOut(dst)) return false;
        // Beyond 1:256 soxr's filters grow without bound.
        return uint64_t(src.nSamplesPerSec) <= uint64_t(dst.nSamplesPerSec) * 256 &&
               uint64_t(dst.nSamplesPerSec) <= uint64_t(src.nSamplesPerSec) * 256;
    }
    bool Suggest(const WAVEFORMATEX& src, WAVEFORMATEX& dst, uint32_t fixed) const override {
        if (!Reads(src)) return false;
        if ((fixed & ACM_FORMATSUGGESTF_WFORMATTAG) && dst.wFormatTag != WAVE_FORMAT_PCM) return false;
        uint16_t channels = src.nChannels;
        uint32_t rate = src.nSamplesPerSec;
        // Only plain 8-bit PCM stays at 8 bits; an extensible header with 8-bit samples is offered
        // 16.
        uint16_t bits = (src.wBitsPerSample == 8 && src.wFormatTag == WAVE_FORMAT_PCM) ? 8 : 16;
        if (fixed & ACM_FORMATSUGGESTF_NCHANNELS) channels = dst.nChannels;
        if (fixed & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) rate = dst.nSamplesPerSec;
        if (fixed & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) bits = dst.wBitsPerSample;
        // Checked after the overrides, since fixed values come from dst. On refusal dst is left as
        // it was.
        if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16) || rate < 1 || rate > kMaxRate)
            return false;
        BuildPcm(dst, bits, channels, rate);
        return true;
    }
    // Only the source is checked again, to find its kind. The destination is used as given, so the
    // pair must have passed Supports.
    std::unique_ptr<DriverStream> Open(const WAVEFORMATEX& src, const WAVEFORMATEX& dst,
                                       bool realTime) const override {
        Kind k;
        if (!SourceKind(src, k)) return nullptr;
        return std::make_unique<PcmStream>(src, k, dst, realTime);
    }
};

}  // namespace

const Driver& PcmDriver() {
    static const Pcm driver;
    return driver;
}

}  // namespace velmaro::acm
