#pragma once
// A chain head that serves a byte string in any wave format (compressed ones
// included), at most MaxChunk bytes per load, and a pull loop that checks the
// output device's rule: a load that announced more data is never followed by
// an empty one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/chain/dsp_component.h"
#include "tests/support/chain_fakes.h"

namespace velmaro::testing {

class TByteSource : public TMMDSPComponent {
public:
    bool PublishesInput() const override { return false; }

    void SetData(const std::vector<uint8_t>& format, std::vector<uint8_t> data) {
        data_ = std::move(data);
        pos_ = 0;
        SetPWaveFormat(reinterpret_cast<const WAVEFORMATEX*>(format.data()));
    }
    void Seek(size_t pos) { pos_ = pos; }
    size_t Position() const { return pos_; }

    // Serves from the current position; at the end, rewinds once when
    // LoopOnce is set (marking the header as a source does at a loop point).
    void BufferLoad(TMMWaveHeader* h, bool& MoreBuffers) override {
        ++loads;
        const size_t n = std::min({size_t(h->dwBufferLength - h->dwBytesRecorded), data_.size() - pos_, MaxChunk});
        std::memcpy(h->lpData + h->dwBytesRecorded, data_.data() + pos_, n);
        h->dwBytesRecorded += uint32_t(n);
        pos_ += n;
        MoreBuffers = pos_ < data_.size();
        if (!MoreBuffers && LoopOnce) {
            LoopOnce = false;
            pos_ = 0;
            h->dwLooped = -1;
            MoreBuffers = true;
        }
    }

    size_t MaxChunk = size_t(-1);
    bool LoopOnce = false;
    int loads = 0;

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
};

struct PullResult {
    std::vector<uint8_t> bytes;
    int buffers = 0;
    bool emptyAfterMore = false;
};

// Pulls buffers of `size` bytes from end until it says no more follows.
inline PullResult PullAll(TMMDSPComponent& end, uint32_t size, int most = 100000) {
    PullResult r;
    TTestBuffer buffer(size);
    bool more = true;
    while (more && r.buffers < most) {
        const bool announced = r.buffers > 0;
        buffer.Header()->dwLooped = 0;  // as the device presets it
        more = PullOnce(end, buffer, size);
        const std::vector<uint8_t> got = buffer.Valid();
        if (announced && got.empty()) r.emptyAfterMore = true;
        r.bytes.insert(r.bytes.end(), got.begin(), got.end());
        ++r.buffers;
    }
    return r;
}

}  // namespace velmaro::testing
