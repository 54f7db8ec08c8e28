// The waveOut calls over the scripted driver: the rules every driver shares
// (queue order, done bits, reset, notices, position) and the script itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/wave/scripted_driver.h"
#include "platform/wave/wave_driver.h"
#include "wave_test_util.h"

namespace velmaro {
namespace {

using namespace wavetest;
using Call = ScriptedWaveDriver::Call;

// Fixture around one open handle on a scripted driver with two devices. Buffers come back only
// when a test completes them through the port or resets the device, and the notices are in the log
// by the time that call returns, so no test here waits.
class ScriptedWave : public ::testing::Test {
protected:
    void SetUp() override { setWaveDriver(&driver); }
    void TearDown() override {
        // Runs for tests that leave the device open, also after a failed assertion. The reset has
        // to come first, since close refuses while buffers are queued. Tests that close the device
        // themselves set handle to null to keep this from closing it twice.
        if (handle) {
            waveOutReset(handle);
            waveOutClose(handle);
        }
        setWaveDriver(nullptr);
    }
    void open(const WAVEFORMATEX& f = pcm()) {
        format = f;
        ASSERT_EQ(waveOutOpen(&handle, 0, &format, &NoticeLog::callback, log.instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    // A failed ASSERT in here leaves only this helper; the calling test carries on.
    void queue(Block& b) {
        ASSERT_EQ(waveOutPrepareHeader(handle, &b.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(handle, &b.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Also checks that the answer came in samples, so it cannot be used once the driver is told to
    // answer in bytes.
    uint32_t samples() {
        MMTIME t;
        t.wType = TIME_SAMPLES;
        EXPECT_EQ(waveOutGetPosition(handle, &t, sizeof t), MMSYSERR_NOERROR);
        EXPECT_EQ(t.wType, TIME_SAMPLES);
        return t.value;
    }

    // Blocks live in the fixture, so a buffer still queued at the end of a test
    // is alive when TearDown resets the device.
    Block& make(uint32_t bytes, char fill = 0) { return *blocks.emplace_back(std::make_unique<Block>(bytes, fill)); }

    // Held by pointer so that the references make hands out stay valid when the vector grows.
    std::vector<std::unique_ptr<Block>> blocks;
    ScriptedWaveDriver driver{{"First", "Second"}};
    NoticeLog log;
    WAVEFORMATEX format{};
    HWAVEOUT handle = nullptr;
};

TEST_F(ScriptedWave, OpenAndCloseNoticesArriveBeforeTheCallsReturn) {
    open();
    EXPECT_EQ(log.count(WOM_OPEN), 1);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    handle = nullptr;
    EXPECT_EQ(log.count(WOM_CLOSE), 1);
    EXPECT_EQ(driver.port(), nullptr);
}

// Suppressing the notices does not make the calls fail: open and close still succeed, so a caller
// that waits for a notice can be tested.
TEST_F(ScriptedWave, HeldBackNoticesNeverCome) {
    driver.setOpenNotice(ScriptedWaveDriver::Notice::Never);
    driver.setCloseNotice(ScriptedWaveDriver::Notice::Never);
    open();
    EXPECT_EQ(log.count(WOM_OPEN), 0);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    handle = nullptr;
    EXPECT_EQ(log.count(WOM_CLOSE), 0);
}

TEST_F(ScriptedWave, BuffersComeBackInWriteOrderWithTheDoneBit) {
    open();
    Block& a = make(64, 'a');
    Block& b = make(64, 'b');
    Block& c = make(64, 'c');
    queue(a);
    queue(b);
    queue(c);
    // The mask leaves out the prepared bit, so this reads as queued and not yet done.
    EXPECT_EQ(waveHdrFlags(&a.hdr).load() & (WAVEHDR_DONE | WAVEHDR_INQUEUE), WAVEHDR_INQUEUE);
    EXPECT_EQ(driver.port()->complete(2), 2);
    EXPECT_EQ(log.done(), (std::vector<WAVEHDR*>{&a.hdr, &b.hdr}));
    // Completion swaps the queue bit for the done bit and leaves the header prepared, so it can be
    // written again without another prepare.
    EXPECT_EQ(waveHdrFlags(&a.hdr).load() & (WAVEHDR_DONE | WAVEHDR_INQUEUE | WAVEHDR_PREPARED),
              WAVEHDR_DONE | WAVEHDR_PREPARED);
    EXPECT_EQ(driver.port()->queuedCount(), 1u);
    EXPECT_EQ(samples(), 32u);  // two buffers of 16 frames
}

TEST_F(ScriptedWave, HeaderRulesRefuseWhatWouldCorruptTheQueue) {
    open();
    Block& a = make(64);
    EXPECT_EQ(waveOutWrite(handle, &a.hdr, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    queue(a);
    EXPECT_EQ(waveOutWrite(handle, &a.hdr, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &a.hdr, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    // One queued buffer is enough to make write of the same header, unprepare and close all answer
    // "still playing"; the unprepare goes through once the buffer is back.
    EXPECT_EQ(waveOutClose(handle), WAVERR_STILLPLAYING);
    driver.port()->complete();
    EXPECT_EQ(waveOutUnprepareHeader(handle, &a.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveHdrFlags(&a.hdr).load() & WAVEHDR_PREPARED, 0u);
    EXPECT_EQ(waveOutWrite(handle, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutWrite(nullptr, &a.hdr, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
}

TEST_F(ScriptedWave, ResetReturnsEveryQueuedBufferBeforeItReturnsAndKeepsThePause) {
    open();
    Block& a = make(64);
    Block& b = make(64);
    ASSERT_EQ(waveOutPause(handle), MMSYSERR_NOERROR);
    queue(a);
    queue(b);
    driver.port()->advance(10);
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    // Compared straight after the reset with no wait: both notices must have been delivered, in
    // write order, before the call returned.
    EXPECT_EQ(log.done(), (std::vector<WAVEHDR*>{&a.hdr, &b.hdr}));
    EXPECT_TRUE(waveHdrFlags(&b.hdr).load() & WAVEHDR_DONE);
    EXPECT_EQ(driver.port()->queuedCount(), 0u);
    EXPECT_TRUE(driver.port()->isPaused());
    EXPECT_EQ(samples(), 0u);
}

// The driver must accept a write and a reset while it is still delivering a notice. The first two
// notices each write the buffer again. The third writes it and resets, which delivers a fourth
// notice nested in the third; that one matches neither branch and ends the chain. Three
// completions therefore give four notices, and the nested return is not counted in the result of
// complete.
TEST_F(ScriptedWave, ACallbackMayWriteTheReturnedBufferAgainAndReset) {
    open();
    Block& a = make(64);
    int rewrites = 0;
    log.onNotice = [&](uint32_t msg, WAVEHDR* h) {
        if (msg != WOM_DONE) return;
        if (++rewrites < 3) {
            EXPECT_EQ(waveOutWrite(handle, h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        } else if (rewrites == 3) {
            EXPECT_EQ(waveOutWrite(handle, h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            EXPECT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);  // returns h once more, nested
        }
    };
    queue(a);
    EXPECT_EQ(driver.port()->complete(), 1);
    EXPECT_EQ(driver.port()->complete(), 1);
    EXPECT_EQ(driver.port()->complete(), 1);
    EXPECT_EQ(log.count(WOM_DONE), 4);
    EXPECT_EQ(driver.port()->queuedCount(), 0u);
}

TEST_F(ScriptedWave, CloseFromInsideACallbackIsRefusedNotDeadlocked) {
    open();
    Block& a = make(64);
    MMRESULT inside = MMSYSERR_NOERROR;
    // The hook refers to a local variable while the log belongs to the fixture, so the queue must
    // be empty when the test body ends; otherwise the reset in TearDown would run it after that
    // variable is gone.
    log.onNotice = [&](uint32_t msg, WAVEHDR*) {
        if (msg == WOM_DONE) inside = waveOutClose(handle);
    };
    queue(a);
    driver.port()->complete();
    // The variable started as no error, so this value can only come from the close inside the
    // callback. The handle stays open and TearDown closes it.
    EXPECT_EQ(inside, MMSYSERR_NOTSUPPORTED);
}

TEST_F(ScriptedWave, CounterStartsWhereToldAndWrapsAtItsWidth) {
    struct Case {
        unsigned bits;
        uint32_t start;
        uint32_t afterTwoBuffers;  // buffers of 16 frames
    };
    // Two buffers add 32 frames. 0xFFFFFFF8 is 8 short of the 32-bit wrap, which leaves 24;
    // 0x00FFFFF0 is 16 short of the 24-bit wrap, which leaves 16; 5 does not wrap and gives 37.
    const Case cases[] = {
        {32, 0xFFFFFFF8u, 24},
        {24, 0x00FFFFF0u, 16},
        {24, 5, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // Width and start are set before each open, and the first reading after it must already
        // show the start value.
        driver.setCounterBits(c.bits);
        driver.setCounterStart(c.start);
        open();
        EXPECT_EQ(samples(), c.start);
        Block& a = make(64);
        Block& b = make(64);
        queue(a);
        queue(b);
        driver.port()->complete(2);
        EXPECT_EQ(samples(), c.afterTwoBuffers);
        ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
        handle = nullptr;
    }
}

// The driver may change wType, so a caller has to read it after the call before using the value.
// Here 100 frames of 4 bytes come back as 400.
TEST_F(ScriptedWave, PositionAskedInSamplesMayBeAnsweredInBytes) {
    driver.setPositionInBytes(true);
    open();
    driver.port()->advance(100);
    MMTIME t;
    t.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(handle, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.wType, TIME_BYTES);
    EXPECT_EQ(t.value, 400u);
}

TEST_F(ScriptedWave, ScriptedFailuresHitTheNamedCallsOnly) {
    driver.failNext(Call::Write, MMSYSERR_NOMEM);
    // Without a count only the next call fails, as with the write above; -1 keeps the failure in
    // force, so both pauses below fail.
    driver.failNext(Call::Pause, MMSYSERR_ERROR, -1);
    open();
    Block& a = make(64);
    ASSERT_EQ(waveOutPrepareHeader(handle, &a.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(handle, &a.hdr, sizeof(WAVEHDR)), MMSYSERR_NOMEM);
    // The failed write left the header prepared and out of the queue, so the same call now
    // succeeds. Both attempts are counted.
    EXPECT_EQ(waveOutWrite(handle, &a.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutPause(handle), MMSYSERR_ERROR);
    EXPECT_EQ(waveOutPause(handle), MMSYSERR_ERROR);
    EXPECT_EQ(driver.count(Call::Write), 2);
    driver.failNext(Call::Open, MMSYSERR_ALLOCATED);
    HWAVEOUT second = nullptr;
    EXPECT_EQ(waveOutOpen(&second, 1, &format, &NoticeLog::callback, log.instance(), CALLBACK_FUNCTION),
              MMSYSERR_ALLOCATED);
    EXPECT_EQ(second, nullptr);
}

TEST_F(ScriptedWave, DeviceNumbersRunFromTheMapperToTheLastDevice) {
    EXPECT_EQ(waveOutGetNumDevs(), 2u);
    WAVEOUTCAPS caps;
    struct Case {
        int id;
        MMRESULT result;
        const char* name;
    };
    const Case cases[] = {{-2, MMSYSERR_BADDEVICEID, ""}, {-1, MMSYSERR_NOERROR, "First"},
                          {0, MMSYSERR_NOERROR, "First"}, {1, MMSYSERR_NOERROR, "Second"},
                          {2, MMSYSERR_BADDEVICEID, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Cleared each time so that a refused number is seen to leave the name empty, not to keep
        // the one from the case before.
        caps = {};
        EXPECT_EQ(waveOutGetDevCaps(c.id, &caps), c.result);
        EXPECT_EQ(caps.szPname, c.name);
    }
    HWAVEOUT h = nullptr;
    const WAVEFORMATEX f = pcm();
    EXPECT_EQ(waveOutOpen(&h, 2, &f, &NoticeLog::callback, log.instance(), CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(&h, kWaveMapper, &f, &NoticeLog::callback, log.instance(), CALLBACK_FUNCTION | WAVE_MAPPED),
              MMSYSERR_NOERROR);
    // The driver is handed the mapper number itself, not the device it resolves to, and the mapped
    // flag reaches it too.
    EXPECT_EQ(driver.lastOpenDevice(), kWaveMapper);
    EXPECT_EQ(driver.lastOpenFlags() & WAVE_MAPPED, WAVE_MAPPED);
    // This handle is local, so TearDown would not close it.
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST(WaveOutWithoutDevices, EvenTheMapperIsRefused) {
    ScriptedWaveDriver none{{}};
    setWaveDriver(&none);
    WAVEOUTCAPS caps;
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    EXPECT_EQ(waveOutGetDevCaps(kWaveMapper, &caps), MMSYSERR_BADDEVICEID);
    setWaveDriver(nullptr);
}

TEST_F(ScriptedWave, FormatQueryOpensNothing) {
    const WAVEFORMATEX good = pcm(22050, 1, 8);
    // Only the tag differs from a format that is accepted, so the refusal must come from the tag.
    WAVEFORMATEX adpcm = pcm();
    adpcm.wFormatTag = 2;
    EXPECT_EQ(waveOutOpen(nullptr, 0, &good, nullptr, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &adpcm, nullptr, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    EXPECT_EQ(driver.openCount(), 0);
    EXPECT_EQ(log.notices().size(), 0u);
}

TEST(WaveOutErrorText, KnownCodesHaveTextAndTheRestAreRefused) {
    char text[256];
    ASSERT_EQ(waveOutGetErrorText(MMSYSERR_ALLOCATED, text, sizeof text), MMSYSERR_NOERROR);
    EXPECT_NE(std::string(text).find("already in use"), std::string::npos);
    EXPECT_EQ(waveOutGetErrorText(12345, text, sizeof text), MMSYSERR_BADERRNUM);
    char tiny[8];
    ASSERT_EQ(waveOutGetErrorText(WAVERR_BADFORMAT, tiny, sizeof tiny), MMSYSERR_NOERROR);
    // Text that does not fit is cut, not refused: 8 bytes hold 7 characters and the terminator.
    EXPECT_EQ(std::strlen(tiny), 7u);
}

TEST(WaveDriverChoice, NamesPickDriversAndUnknownNamesNone) {
    EXPECT_EQ(makeWaveDriver("null")->name(), "null");
    EXPECT_EQ(makeWaveDriver("null-fast")->name(), "null-fast");
    // An unknown name gives a null pointer, not a default driver, so callers must check before
    // using the result.
    EXPECT_EQ(makeWaveDriver("speakers"), nullptr);
#ifdef VELMARO_HAVE_ALSA
    EXPECT_EQ(makeWaveDriver("alsa")->name(), "alsa");
#endif
}

}  // namespace
}  // namespace velmaro
