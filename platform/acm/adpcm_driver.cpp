// IMA ADPCM (tag 0x11) and Microsoft ADPCM (tag 2) to 16-bit PCM at the same
// channels and rate. Both work in blocks of nBlockAlign bytes that decode to
// wSamplesPerBlock frames; with ACM_STREAMCONVERTF_END a short last block
// decodes the frames it holds, as far as whole nibble groups reach.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/acm/acm_driver.h"

namespace velmaro::acm {
namespace {

// Decodes two ADPCM variants into 16-bit PCM, one block at a time. Adpcm validates the format and
// opens an ImaStream or a MsStream, which supply PartialFrames and Decode to their BlockStream
// base. Each block begins with a header holding the full predictor state per channel, so Decode
// carries nothing from one block to the next. This table holds the IMA step sizes, and its 89
// entries are why the index is kept within 0 to 88.
constexpr int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Looked up with the low three bits of a code, leaving out the sign: small codes shrink the step
// by one place, large ones raise it by up to eight.
constexpr int8_t kImaIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Factors in 256ths for the next step: 230 shrinks it to about 0.9 times, 768 triples it.
constexpr int32_t kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                  768, 614, 512, 409, 307, 230, 230, 230};

class ImaStream final : public BlockStream {
public:
    using BlockStream::BlockStream;

protected:
    uint32_t PartialFrames(uint32_t bytes) const override {
        // The header takes 4 bytes per channel and yields one frame; each further 4 bytes per
        // channel yield eight. For stereo, 100 bytes hold 11 whole groups and so 89 frames, and
        // the 4 bytes left over are ignored.
        const uint32_t head = 4u * channels_;
        if (bytes < head) return 0;
        return std::min(spb_, 8 * ((bytes - head) / head) + 1);
    }
    void Decode(const uint8_t* b, uint32_t frames, uint8_t* out) const override {
        const int ch = channels_;
        for (int c = 0; c < ch; ++c) {
            int32_t pred = ReadLE16s(b + 4 * c);
            int index = b[4 * c + 2];
            if (index > 88) index = 0;  // a damaged header; decode from the smallest step
            // The header's predictor is itself the first frame, so the loop starts at 1.
            WriteLE16(out + 2 * c, int16_t(pred));
            const uint8_t* data = b + 4 * ch + 4 * c;
            for (uint32_t i = 1; i < frames; ++i) {
                const uint32_t j = i - 1;
                // Channels alternate in runs of 4 bytes, low nibble first. For stereo, j = 10
                // reads the low nibble of data[9].
                const uint8_t byte = data[(j / 8) * 4 * ch + (j % 8) / 2];
                const int nib = (j & 1) ? (byte >> 4) : (byte & 0x0F);
                const int32_t step = kImaSteps[index];
                // Builds roughly step * (code + 0.5) / 4 from shifts. With step 7 and code 5 that
                // is 0 + 7 + 1 = 8, and the index then rises by 4.
                int32_t diff = step >> 3;
                if (nib & 4) diff += step;
                if (nib & 2) diff += step >> 1;
                if (nib & 1) diff += step >> 2;
                pred = Clamp16((nib & 8) ? pred - diff : pred + diff);
                index = std::clamp(index + kImaIndex[nib & 7], 0, 88);
                WriteLE16(out + 2 * (size_t(i) * ch + c), int16_t(pred));
            }
        }
    }
};

class MsStream final : public BlockStream {
public:
    MsStream(int channels, uint32_t blockAlign, uint32_t spb, std::vector<int32_t> coefs)
        : BlockStream(channels, blockAlign, spb), coefs_(std::move(coefs)) {}

protected:
    uint32_t PartialFrames(uint32_t bytes) const override {
        const uint32_t head = 7u * channels_;
        if (bytes < head) return 0;
        // The 7 header bytes per channel already hold two frames, and each further nibble adds one
        // sample: 17 bytes of mono give 2 + 20 = 22 frames.
        return std::min(spb_, 2 + (bytes - head) * 2 / channels_);
    }
    void Decode(const uint8_t* b, uint32_t frames, uint8_t* out) const override {
        const int ch = channels_;
        int32_t c1[2], c2[2], delta[2], s1[2], s2[2];
        const int pairs = int(coefs_.size() / 2);
        for (int c = 0; c < ch; ++c) {
            int p = b[c];
            if (p >= pairs) p = 0;  // a damaged header; predict with the first pair
            c1[c] = coefs_[2 * p];
            c2[c] = coefs_[2 * p + 1];
            delta[c] = ReadLE16s(b + ch + 2 * c);
            s1[c] = ReadLE16s(b + 3 * ch + 2 * c);
            s2[c] = ReadLE16s(b + 5 * ch + 2 * c);
            // s2 is the older of the two header samples, so it is written first.
            WriteLE16(out + 2 * c, int16_t(s2[c]));
            if (frames > 1) WriteLE16(out + 2 * (ch + c), int16_t(s1[c]));
        }
        const uint8_t* data = b + 7 * ch;
        const uint32_t nibbles = frames > 2 ? (frames - 2) * ch : 0;
        for (uint32_t k = 0; k < nibbles; ++k) {
            const int c = int(k % ch);
            // High nibble first, unlike IMA, with the channels taking turns nibble by nibble.
            const int nib = (k & 1) ? (data[k / 2] & 0x0F) : (data[k / 2] >> 4);
            // The coefficients are in 256ths. The sum of two 16-bit products can exceed 32 bits,
            // hence int64_t.
            const int64_t predicted = (int64_t(s1[c]) * c1[c] + int64_t(s2[c]) * c2[c]) >> 8;
            // The code is signed: 13 becomes 13 - 16 = -3, which is multiplied by the current
            // step.
            const int32_t sample =
                int32_t(std::clamp<int64_t>(predicted + int64_t(nib - ((nib & 8) << 1)) * delta[c], -32768, 32767));
            // Keep the adaptive step finite on hostile data; valid streams never get near it.
            delta[c] = int32_t(std::clamp<int64_t>((int64_t(kMsAdapt[nib]) * delta[c]) >> 8, 16, INT32_MAX / 768));
            s2[c] = s1[c];
            s1[c] = sample;
            WriteLE16(out + 2 * (size_t(2 + k / ch) * ch + c), int16_t(sample));
        }
    }

private:
    std::vector<int32_t> coefs_;
};

// Samples per block for a well-formed format, or 0.
uint32_t ImaSamplesPerBlock(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_IMA_ADPCM || f.wBitsPerSample != 4) return 0;
    const uint32_t head = 4u * f.nChannels;
    if (f.nBlockAlign < head) return 0;
    // The most frames the block can hold: 2041 for mono with 1024-byte blocks. It is used when the
    // format states no count, and a stated count of 0 or above it makes the format invalid.
    const uint32_t most = 8 * ((f.nBlockAlign - head) / head) + 1;
    if (f.cbSize < 2) return most;
    const uint32_t stated = ReadLE16(ExtraBytes(f));
    return (stated >= 1 && stated <= most) ? stated : 0;
}

uint32_t MsSamplesPerBlock(const WAVEFORMATEX& f, std::vector<int32_t>* coefs) {
    if (f.wFormatTag != WAVE_FORMAT_ADPCM || f.wBitsPerSample != 4 || f.cbSize < 4) return 0;
    const uint8_t* x = ExtraBytes(f);
    const uint32_t stated = ReadLE16(x);
    const uint32_t pairs = ReadLE16(x + 2);
    // The extra bytes must hold all the pairs before any are read: 7 pairs need 4 + 28 = 32 bytes.
    if (pairs < 1 || pairs > 256 || f.cbSize < 4 + 4 * pairs) return 0;
    const uint32_t head = 7u * f.nChannels;
    if (f.nBlockAlign < head) return 0;
    const uint32_t most = (f.nBlockAlign - head) * 2 / f.nChannels + 2;
    if (stated < 2 || stated > most) return 0;
    if (coefs != nullptr) {
        coefs->resize(2 * pairs);
        for (uint32_t i = 0; i < 2 * pairs; ++i) (*coefs)[i] = ReadLE16s(x + 4 + 2 * i);
    }
    return stated;
}

class Adpcm final : public Driver {
public:
    bool Reads(const WAVEFORMATEX& f) const override {
        // Must come first: MsSamplesPerBlock divides by the channel count, and MsStream has state
        // for two channels only.
        if (f.nChannels < 1 || f.nChannels > 2 || f.nSamplesPerSec < 1 || f.nSamplesPerSec > kMaxRate)
            return false;
        return ImaSamplesPerBlock(f) != 0 || MsSamplesPerBlock(f, nullptr) != 0;
    }
    bool Supports(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) const override {
        return Reads(src) && IsPlainPcmOut(dst) && dst.wBitsPerSample == 16 && dst.nChannels == src.nChannels &&
               dst.nSamplesPerSec == src.nSamplesPerSec;
    }
    bool Suggest(const WAVEFORMATEX& src, WAVEFORMATEX& dst, uint32_t fixed) const override {
        return Reads(src) && SuggestFixedPcm16(src, dst, fixed);
    }
    // Relies on Supports having accepted the pair, as the samples per block are not checked for 0
    // again.
    std::unique_ptr<DriverStream> Open(const WAVEFORMATEX& src, const WAVEFORMATEX&, bool) const override {
        if (src.wFormatTag == WAVE_FORMAT_IMA_ADPCM)
            return std::make_unique<ImaStream>(src.nChannels, src.nBlockAlign, ImaSamplesPerBlock(src));
        std::vector<int32_t> coefs;
        const uint32_t spb = MsSamplesPerBlock(src, &coefs);
        return std::make_unique<MsStream>(src.nChannels, src.nBlockAlign, spb, std::move(coefs));
    }
};

}  // namespace

const Driver& AdpcmDriver() {
    // Built on first use, so kDrivers can take its address during static initialization in another
    // source file.
    static const Adpcm driver;
    return driver;
}

}  // namespace velmaro::acm
