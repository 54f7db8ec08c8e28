#pragma once
// Test helpers for the conversion tests: a fixture that binds the conversion
// manager's fake for the length of a test, and a driver that pushes a whole
// input through a TACMConvert the way the converters do.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/convert/acm_convert.h"
#include "platform/acm/acm_testing.h"

namespace velmaro::testing {

class WithFakeAcm : public ::testing::Test {
protected:
    // Binds to the fake as configured so far; tests that change the library
    // itself (missing, old) call Rebind after setting the fake up.
    void SetUp() override { Rebind(); }
    void TearDown() override {
        UnloadACM();
        acmInstallFake(nullptr);
        LoadACM();
        EXPECT_EQ(0, fake.streamsOpen) << "streams left open";
    }
    void Rebind() {
        UnloadACM();
        acmInstallFake(&fake);
        LoadACM();
    }
    int Suggestions(uint32_t flags) const {
        int n = 0;
        for (const AcmFakeCall& c : fake.calls) n += c.kind == AcmFakeCall::kSuggest && c.flags == flags;
        return n;
    }
    AcmFake fake;
};

inline bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample;
}

// Converts data in pieces of at most `piece` bytes (written at SrcBuffer,
// which moves with the carry), then flushes until the streams give nothing.
inline std::vector<uint8_t> ConvertAll(TACMConvert* c, const std::vector<uint8_t>& data, size_t piece) {
    std::vector<uint8_t> out;
    const auto take = [&](int32_t n) {
        EXPECT_GE(n, 0);
        if (n > 0) {
            const auto* d = static_cast<const uint8_t*>(c->DstBuffer);
            out.insert(out.end(), d, d + n);
            c->ReadPos = c->OutLength;
        }
    };
    for (size_t pos = 0; pos < data.size();) {
        const size_t n = std::min({piece, data.size() - pos, size_t(c->SrcBlock)});
        std::memcpy(c->CallerBuffer != nullptr ? c->CallerBuffer : c->SrcBuffer, data.data() + pos, n);
        pos += n;
        take(ACMConvert(c, int32_t(n)));
    }
    for (int i = 0; i < 100; ++i) {
        const int32_t n = ACMConvertFlush(c, 0);
        take(n);
        if (n <= 0) break;
    }
    EXPECT_FALSE(c->CarryPending);
    return out;
}

}  // namespace velmaro::testing
