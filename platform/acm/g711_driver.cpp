// G.711 mu-law and a-law to 16-bit PCM at the same channels and rate.
#include <algorithm>
#include <array>

#include "platform/acm/acm_driver.h"

namespace velmaro::acm {
namespace {

// Expands each 8-bit companded byte to a 16-bit sample through a 256-entry lookup table, filled
// once for each law by the two functions that do the arithmetic. The driver object vets the
// formats and opens a stream, which keeps a reference to the table for its tag and turns whole
// frames into twice as many bytes. Nothing carries over from one sample to the next.
int16_t MuLaw(uint8_t u) {
    u = uint8_t(~u);
    int32_t t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return int16_t((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

// After the XOR, 0xAA becomes 0xFF: segment 7 and step 15, so (240 + 264) << 6 = 32256. Here a set
// top bit means positive, the reverse of mu-law.
int16_t ALaw(uint8_t a) {
    a ^= 0x55;
    int32_t t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return int16_t((a & 0x80) ? t : -t);
}

using Table = std::array<int16_t, 256>;

// The first call builds both tables. They last until the program ends, so a stream may hold the
// reference.
const Table& TableFor(uint16_t tag) {
    static const Table mu = [] {
        Table t{};
        for (int i = 0; i < 256; ++i) t[i] = MuLaw(uint8_t(i));
        return t;
    }();
    static const Table a = [] {
        Table t{};
        for (int i = 0; i < 256; ++i) t[i] = ALaw(uint8_t(i));
        return t;
    }();
    return tag == WAVE_FORMAT_MULAW ? mu : a;
}

class G711Stream final : public DriverStream {
public:
    G711Stream(const Table& table, int channels) : table_(table), channels_(channels) {}
    uint32_t SizeFromSource(uint32_t srcBytes) const override { return srcBytes / channels_ * channels_ * 2; }
    // Rounds up to whole frames, at least one: 5 stereo output bytes need (5 + 3) / 4 = 2 frames,
    // thus 4 source bytes.
    uint32_t SizeFromDest(uint32_t dstBytes) const override {
        const uint32_t frames = (dstBytes + 2 * channels_ - 1) / (2 * channels_);
        return std::max<uint32_t>(frames, 1) * channels_;
    }
    MMRESULT Convert(const uint8_t* src, uint32_t srcLen, uint32_t& srcUsed, uint8_t* dst, uint32_t dstLen,
                     uint32_t& dstUsed, uint32_t) override {
        // The tighter side sets the count: stereo with 7 bytes in and room for 10 gives min(3, 2)
        // = 2 frames, so 4 bytes are used and 8 written.
        const uint32_t frames = std::min(srcLen / channels_, dstLen / (2 * channels_));
        const uint32_t n = frames * channels_;
        for (uint32_t i = 0; i < n; ++i) WriteLE16(dst + 2 * size_t(i), table_[src[i]]);
        srcUsed = n;
        dstUsed = 2 * n;
        return MMSYSERR_NOERROR;
    }
    void Reset() override {}

private:
    const Table& table_;
    int channels_;
};

class G711 final : public Driver {
public:
    bool Reads(const WAVEFORMATEX& src) const override {
        return (src.wFormatTag == WAVE_FORMAT_MULAW || src.wFormatTag == WAVE_FORMAT_ALAW) &&
               src.wBitsPerSample == 8 && src.nChannels >= 1 && src.nChannels <= 2 &&
               src.nBlockAlign == src.nChannels && src.nSamplesPerSec >= 1 && src.nSamplesPerSec <= kMaxRate;
    }
    bool Supports(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) const override {
        return Reads(src) && IsPlainPcmOut(dst) && dst.wBitsPerSample == 16 && dst.nChannels == src.nChannels &&
               dst.nSamplesPerSec == src.nSamplesPerSec;
    }
    bool Suggest(const WAVEFORMATEX& src, WAVEFORMATEX& dst, uint32_t fixed) const override {
        return Reads(src) && SuggestFixedPcm16(src, dst, fixed);
    }
    std::unique_ptr<DriverStream> Open(const WAVEFORMATEX& src, const WAVEFORMATEX&, bool) const override {
        return std::make_unique<G711Stream>(TableFor(src.wFormatTag), src.nChannels);
    }
};

}  // namespace

const Driver& G711Driver() {
    static const G711 driver;
    return driver;
}

}  // namespace velmaro::acm
