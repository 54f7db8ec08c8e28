/*
 * Checks the waveIn calls against two drivers: a scripted one that records only what a test feeds
 * it, and a null one that fills buffers on a thread of its own. A test installs a driver, opens a
 * handle with the log as callback, prepares and queues headers, starts capture, and then compares
 * what the log saw with what the buffers hold. With the scripted driver, notices arrive before the
 * call that causes them returns, so the log is read directly; with the null driver a test must
 * wait on the log first. Queued buffers have to be returned by stop or reset before a close
 * succeeds.
 */
#include "platform/wave/wave_in.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/wave/wave_in_null.h"
#include "tests/support/wave/wave_in_scripted.h"

namespace velmaro {
namespace {

WAVEFORMATEX Pcm(uint32_t rate = 8000, uint16_t channels = 1, uint16_t bits = 16) {
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // Bytes per frame: the default 16-bit mono gives 1 * 16 / 8 = 2, and so 16000 bytes a second
    // at 8000 Hz.
    f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// Records the returned buffers; a bounded wait for the driver's thread.
struct InLog {
    static void callback(HWAVEIN, uint32_t msg, uintptr_t inst, uintptr_t p1, uintptr_t) {
        auto* self = reinterpret_cast<InLog*>(inst);
        std::lock_guard lk(self->mutex);
        // The recorded length is copied while the notice is being handled, so the log keeps it
        // even if the header is used again later.
        if (msg == WIM_DATA) self->done.push_back({reinterpret_cast<WAVEHDR*>(p1), reinterpret_cast<WAVEHDR*>(p1)->dwBytesRecorded});
        if (msg == WIM_OPEN) ++self->opens;
        if (msg == WIM_CLOSE) ++self->closes;
        self->cv.notify_all();
    }
    // Counts buffers already returned as well as new ones, so a notice that came before the wait
    // is not missed. Returns false if fewer than n are back after ten seconds.
    bool waitFor(std::size_t n) {
        std::unique_lock lk(mutex);
        return cv.wait_for(lk, std::chrono::seconds(10), [&] { return done.size() >= n; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<WAVEHDR*, uint32_t>> done;
    int opens = 0, closes = 0;
};

struct Buffers {
    // Each header points into its own vector in data, so a copy of this struct would still point
    // at the original's bytes. Flags start at 0, which leaves every header unprepared.
    explicit Buffers(int n, uint32_t size) : data(n, std::vector<char>(size)), headers(n) {
        for (int i = 0; i < n; ++i) headers[i] = WAVEHDR{data[i].data(), size, 0, 0, 0, 0, nullptr, 0};
    }
    std::vector<std::vector<char>> data;
    std::vector<WAVEHDR> headers;
};

class WaveInPlatformTest : public ::testing::Test {
protected:
    void SetUp() override { setWaveInDriver(&driver_); }
    // Uninstalls the driver while the fixture member is still alive.
    void TearDown() override { setWaveInDriver(nullptr); }
    ScriptedWaveInDriver driver_;
};

TEST_F(WaveInPlatformTest, StopReturnsThePartlyFilledBufferResetReturnsTheRest) {
    InLog log;
    HWAVEIN h = nullptr;
    const WAVEFORMATEX f = Pcm();
    ASSERT_EQ(waveInOpen(&h, 0, &f, &InLog::callback, reinterpret_cast<uintptr_t>(&log), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    EXPECT_EQ(log.opens, 1);
    Buffers b(3, 100);
    for (auto& hdr : b.headers) {
        // A refused header is not queued, which is why the same one can be prepared and added
        // right after.
        ASSERT_EQ(waveInAddBuffer(h, &hdr, sizeof hdr), WAVERR_UNPREPARED);
        waveInPrepareHeader(h, &hdr, sizeof hdr);
        ASSERT_EQ(waveInAddBuffer(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    }
    ScriptedWaveInPort* port = driver_.port();
    EXPECT_EQ(port->feed(std::vector<char>(50, 1)), 0u);  // not started: nothing recorded
    waveInStart(h);
    EXPECT_EQ(port->feed(std::vector<char>(151, 1)), 150u);  // whole frames only
    // Of the 150 bytes taken, 100 fill the first buffer and bring it back; the other 50 wait in
    // the second, which stays queued until the stop.
    ASSERT_EQ(log.done.size(), 1u);
    EXPECT_EQ(log.done[0].second, 100u);
    EXPECT_EQ(waveInUnprepareHeader(h, &b.headers[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    waveInStop(h);
    ASSERT_EQ(log.done.size(), 2u);
    EXPECT_EQ(log.done[1].second, 50u);
    // Stop gives back only the buffer with data in it. The untouched third one stays queued and
    // blocks the close until the reset returns it with 0 bytes.
    EXPECT_EQ(port->queuedCount(), 1u);
    EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
    waveInReset(h);
    ASSERT_EQ(log.done.size(), 3u);
    EXPECT_EQ(log.done[2].second, 0u);
    for (auto& hdr : b.headers) {
        EXPECT_TRUE(hdr.dwFlags & WAVEHDR_DONE);
        EXPECT_EQ(waveInUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(log.closes, 1);
}

TEST_F(WaveInPlatformTest, DeviceNumbersAndQueriesFollowTheOutputsRules) {
    EXPECT_EQ(waveInGetNumDevs(), 1u);
    WAVEINCAPS caps;
    EXPECT_EQ(waveInGetDevCaps(1, &caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInGetDevCaps(-1, &caps), MMSYSERR_NOERROR);
    WAVEFORMATEX bad = Pcm();
    bad.wBitsPerSample = 12;
    EXPECT_EQ(waveInOpen(nullptr, 0, &bad, nullptr, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    const WAVEFORMATEX f = Pcm();
    EXPECT_EQ(waveInOpen(nullptr, 0, &f, nullptr, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    // With no devices the mapper number -1, accepted above, has nothing to stand for and is
    // refused.
    ScriptedWaveInDriver none(std::vector<std::string>{});
    setWaveInDriver(&none);
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(&h, -1, &f, nullptr, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    char text[256];
    EXPECT_EQ(waveInGetErrorText(WAVERR_BADFORMAT, text, sizeof text), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInGetErrorText(9999, text, sizeof text), MMSYSERR_BADERRNUM);
}

TEST(NullWaveIn, FastCaptureRecordsAnUnbrokenRampAndCountsThePosition) {
    NullWaveInDriver d(NullWaveInDriver::Pace::AsFastAsPossible, NullWaveInDriver::Content::Ramp);
    setWaveInDriver(&d);
    InLog log;
    HWAVEIN h = nullptr;
    const WAVEFORMATEX f = Pcm(44100, 2, 16);
    ASSERT_EQ(waveInOpen(&h, 0, &f, &InLog::callback, reinterpret_cast<uintptr_t>(&log), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffers b(4, 4096);
    for (auto& hdr : b.headers) {
        waveInPrepareHeader(h, &hdr, sizeof hdr);
        waveInAddBuffer(h, &hdr, sizeof hdr);
    }
    waveInStart(h);
    ASSERT_TRUE(log.waitFor(4));
    MMTIME t;
    waveInGetPosition(h, &t, sizeof t);
    // At least, not exactly: four buffers of 4096 bytes at 4 bytes a frame make 4096 frames, and
    // the position may have moved on since the last one returned.
    EXPECT_GE(t.value, 4u * 1024u);
    waveInReset(h);
    for (int i = 0; i < 4; ++i) {
        const auto* p = reinterpret_cast<const uint16_t*>(b.data[i].data());
        for (int k = 0; k < 1024; ++k) {
            // The ramp goes up by one per frame and runs on across buffers: buffer 2 starts at
            // 2048 and the last frame of buffer 3 holds 4095. Both channels carry the same value.
            ASSERT_EQ(p[2 * k], static_cast<uint16_t>(i * 1024 + k));
            ASSERT_EQ(p[2 * k + 1], p[2 * k]);
        }
    }
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    setWaveInDriver(nullptr);
}

}  // namespace
}  // namespace velmaro
