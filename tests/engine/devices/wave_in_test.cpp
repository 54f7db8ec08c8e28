#include "engine/devices/wave_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/buffers/ring_buffer.h"
#include "engine/devices/wave_out.h"
#include "platform/core/dispatcher.h"
#include "platform/core/string_table.h"
#include "platform/wave/null_driver.h"
#include "tests/support/wave/scripted_driver.h"
#include "platform/wave/wave_driver.h"
#include "platform/wave/wave_in_null.h"
#include "tests/support/wave/wave_in_scripted.h"
#include "support/chain_fakes.h"
#include "wave_out_fixture.h"

namespace velmaro {
namespace {

using testing::MakePcmFormat;
using testing::TRecordingSink;

class WaveInTest : public ::testing::Test {
protected:
    void SetUp() override {
        setMainDispatcher(&dispatcher_);
        setWaveInDriver(&in_);
        setWaveDriver(&out_);
    }
    void TearDown() override {
        setWaveDriver(nullptr);
        setWaveInDriver(nullptr);
        setMainDispatcher(nullptr);
    }

    // A 16-bit stereo 44100 Hz input feeding a recording sink.
    std::unique_ptr<TMMWaveIn> MakeInput(TRecordingSink& sink, TMMCBMode mode = cmWindow, int32_t bufferSize = 2048) {
        auto w = std::make_unique<TMMWaveIn>();
        w->SetMode(mStereo);
        w->SetBitLength(b16Bit);
        w->SetSampleRate(44100);
        w->SetBufferSize(bufferSize);
        w->SetNumBuffers(4);
        w->SetCallBackMode(mode);
        w->SetOutput(&sink);
        return w;
    }

    HeadlessDispatcher dispatcher_;
    ScriptedWaveInDriver in_;
    NullWaveDriver out_{NullWaveDriver::Pace::AsFastAsPossible};
};

TEST_F(WaveInTest, PropertiesClampIgnoreAndFollowAPcmFormat) {
    TMMWaveIn w;
    w.SetSampleRate(5000);
    EXPECT_EQ(w.GetSampleRate(), 8000);
    w.SetSampleRate(200000);
    EXPECT_EQ(w.GetSampleRate(), 100000);
    w.SetNumBuffers(600);
    EXPECT_EQ(w.GetNumBuffers(), 500);
    w.SetNumBuffers(1);
    EXPECT_EQ(w.GetNumBuffers(), 500);
    w.SetBufferSize(16);
    EXPECT_EQ(w.GetBufferSize(), 32);
    EXPECT_EQ(w.GetProductName(), "Scripted wave input");

    const WAVEFORMATEX f = MakePcmFormat(8, 1, 22050);
    w.SetPWaveFormat(&f);
    EXPECT_EQ(w.GetSampleRate(), 22050);
    EXPECT_EQ(w.GetBitLength(), b8Bit);
    EXPECT_EQ(w.GetMode(), mMono);
    WAVEFORMATEX other = MakePcmFormat(16, 2, 44100);
    other.wFormatTag = 2;
    w.SetPWaveFormat(&other);
    EXPECT_EQ(w.GetSampleRate(), 22050);
    EXPECT_EQ(w.GetMode(), mMono);
}

TEST_F(WaveInTest, DeviceIdOutOfRangeIsInvalidAndOpenSaysSo) {
    TMMWaveIn w;
    w.SetDeviceID(1);
    EXPECT_EQ(w.GetDeviceID(), -2);
    EXPECT_EQ(w.GetProductName(), LoadCompStr(kMsgNoRecordingDevice));
    try {
        w.OpenDevice();
        FAIL();
    } catch (const EMMWaveInError& e) {
        EXPECT_EQ(e.what(), LoadCompStr(kMsgInvalidDeviceId));
    }
}

TEST_F(WaveInTest, RecordedBuffersGoDownTheChainAndBackToTheDriver) {
    TRecordingSink sink;
    auto w = MakeInput(sink);
    int starts = 0, stops = 0;
    w->OnStart = [&](TComponent*) { ++starts; };
    w->OnStop = [&](TComponent*) { ++stops; };
    w->StartDevice();
    ASSERT_TRUE(w->State() & wiRecording);
    ScriptedWaveInPort* port = in_.port();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->queuedCount(), 4u);
    EXPECT_EQ(port->fill(6, 7), 4);  // only the four added: none is back yet
    EXPECT_EQ(sink.ReadyCount(), 0);  // handled on the main thread
    dispatcher_.pump();
    EXPECT_EQ(sink.ReadyCount(), 4);
    EXPECT_EQ(port->queuedCount(), 4u);  // each added again
    EXPECT_EQ(port->fill(4, 7), 4);
    dispatcher_.pump();
    EXPECT_EQ(sink.ReadyCount(), 8);
    EXPECT_EQ(sink.ReceivedBytes(), std::vector<uint8_t>(8 * 2048, 7));
    EXPECT_EQ(w->RecordedBytes(), 8 * 2048);
    EXPECT_EQ(starts, 1);
    w->CloseDevice();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(w->State(), wiClosed);
}

TEST_F(WaveInTest, StopHandsOnThePartlyFilledBufferAndReAddsNothing) {
    TRecordingSink sink;
    auto w = MakeInput(sink);
    w->StartDevice();
    ScriptedWaveInPort* port = in_.port();
    port->feed(std::vector<char>(1000, 3));
    w->StopDevice();
    EXPECT_FALSE(w->State() & wiRecording);
    EXPECT_EQ(sink.ReadySizes(), std::vector<uint32_t>{1000});
    EXPECT_EQ(w->RecordedBytes(), 1000);
    EXPECT_EQ(port->queuedCount(), 0u);
    EXPECT_EQ(w->InBuffers(), 0);
    // Started again, every buffer is added anew.
    w->StartDevice();
    EXPECT_EQ(port->queuedCount(), 4u);
    w->CloseDevice();
}

// The stop waits for its buffers, running the main thread's queue meanwhile;
// a failure of other work there is reported once the stop is done, and the
// device stops as it would have (as the wave output's operations do).
TEST_F(WaveInTest, AFailureElsewhereDuringAStopIsReportedAfterTheStop) {
    TRecordingSink sink;
    auto w = MakeInput(sink);
    int errors = 0;
    w->OnError = [&](TComponent*) { ++errors; };
    w->StartDevice();
    in_.port()->feed(std::vector<char>(1000, 3));
    dispatcher_.post([] { throw std::runtime_error("elsewhere"); });
    EXPECT_NO_THROW(w->StopDevice());
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(w->State() & wiOpen);
    EXPECT_FALSE(w->State() & wiRecording);
    EXPECT_EQ(sink.ReadySizes(), std::vector<uint32_t>{1000});
    EXPECT_THROW(dispatcher_.pump(), std::runtime_error);
    w->CloseDevice();
}

TEST_F(WaveInTest, RecordingLimitCutsTheCrossingBufferAndStops) {
    TRecordingSink sink;
    auto w = MakeInput(sink, cmWindow, 44100);
    w->SetTimeFormat(tfMillisecond);
    w->SetMaxRecordTime(1000);
    EXPECT_EQ(w->MaxRecordBytes(), 176400);
    w->StartDevice();
    ScriptedWaveInPort* port = in_.port();
    // 44100 bytes is not a whole frame count of 4: buffers hold 44100 rounded down.
    for (int i = 0; i < 5 && (w->State() & wiRecording); ++i) {
        port->fill(1, 1);
        dispatcher_.pump();
        dispatcher_.pump();
    }
    EXPECT_FALSE(w->State() & wiRecording);
    uint64_t total = 0;
    for (uint32_t s : sink.ReadySizes()) total += s;
    EXPECT_EQ(total, 176400u);
    w->CloseDevice();
}

// The buffer a stop hands back counts, and the limit holds for it too.
TEST_F(WaveInTest, RecordingLimitHoldsForTheBufferAStopHandsBack) {
    TRecordingSink sink;
    auto w = MakeInput(sink);
    w->SetTimeFormat(tfByte);
    w->SetMaxRecordTime(3000);
    w->StartDevice();
    ScriptedWaveInPort* port = in_.port();
    port->fill(1, 1);
    dispatcher_.pump();
    port->feed(std::vector<char>(1500, 2));
    w->StopDevice();
    EXPECT_EQ(sink.ReadySizes(), (std::vector<uint32_t>{2048, 952}));
    EXPECT_EQ(w->RecordedBytes(), 3000);
    w->CloseDevice();
}

// The limit set on the main thread while the device thread counts what it
// records (the ThreadSanitizer build checks the two meet safely) holds from
// the next buffer counted on.
TEST_F(WaveInTest, RecordingLimitSetWhileTheDeviceThreadRecordsHolds) {
    TRecordingSink sink;
    auto w = MakeInput(sink, cmThread);
    w->SetTimeFormat(tfByte);
    w->StartDevice();
    // The two threads wait for each other through relaxed flags, which order
    // nothing: the device thread holds the second buffer until the limit is
    // set, and counts the third, recorded before, after it.
    std::atomic<int> counted{0};
    std::atomic<bool> limitSet{false};
    auto until = [](const std::function<bool()>& done) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
        return done();
    };
    w->OnBufferReady = [&](TComponent*, TMMWaveHeader*) {
        const int n = counted.load(std::memory_order_relaxed) + 1;
        counted.store(n, std::memory_order_relaxed);
        if (n == 2) until([&] { return limitSet.load(std::memory_order_relaxed); });
    };
    ScriptedWaveInPort* port = in_.port();
    ASSERT_EQ(port->fill(3, 1), 3);
    ASSERT_TRUE(until([&] { return counted.load(std::memory_order_relaxed) == 2; }));
    w->SetMaxRecordTime(3 * 2048 + 100);
    limitSet.store(true, std::memory_order_relaxed);
    ASSERT_EQ(port->fill(1, 1), 1);
    ASSERT_TRUE(dispatcher_.waitPumping([&] { return !(w->State() & wiRecording); }, std::chrono::seconds(10)));
    EXPECT_EQ(sink.ReadySizes(), (std::vector<uint32_t>{2048, 2048, 2048, 100}));
    w->CloseDevice();
}

// The stop at the recording limit is made on the main thread, whichever
// thread counted the buffer that reached it.
TEST_F(WaveInTest, TheStopAtTheRecordingLimitIsMadeOnTheMainThread) {
    for (TMMCBMode mode : {cmWindow, cmThread}) {
        SCOPED_TRACE(mode);
        ScriptedWaveInDriver driver;
        setWaveInDriver(&driver);
        TRecordingSink sink;
        auto w = MakeInput(sink, mode);
        int stops = 0;
        w->OnStop = [&](TComponent*) { ++stops; };
        w->SetTimeFormat(tfByte);
        w->SetMaxRecordTime(3 * 2048 + 100);
        w->StartDevice();
        ASSERT_EQ(driver.port()->fill(4, 1), 4);
        ASSERT_TRUE(dispatcher_.waitPumping([&] { return !(w->State() & wiRecording); }, std::chrono::seconds(10)));
        EXPECT_EQ(sink.ReadySizes(), (std::vector<uint32_t>{2048, 2048, 2048, 100}));
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(w->InBuffers(), 0);
        const std::set<std::thread::id> main{std::this_thread::get_id()};
        EXPECT_EQ(driver.callers(ScriptedWaveInDriver::Call::Stop), main);
        EXPECT_EQ(driver.callers(ScriptedWaveInDriver::Call::Reset), main);
        w->CloseDevice();
        setWaveInDriver(&in_);
    }
}

// A wave input that lets a test hold the main thread while it works out the
// bytes of a new recording limit, after the limit's time has been set.
class TLimitHeldWaveIn : public TMMWaveIn {
public:
    WAVEFORMATEX* GetPWaveFormat() const override {
        if (std::this_thread::get_id() == main_ && armed.exchange(false)) held();
        return TMMWaveIn::GetPWaveFormat();
    }
    mutable std::atomic<bool> armed{false};
    std::function<void()> held;

private:
    const std::thread::id main_ = std::this_thread::get_id();
};

// The device thread counts a buffer while the main thread changes the limit:
// the count holds to the limit before or the one after, never to the new time
// with the old bytes. Here no limit was set (0: its bytes are 0), and a whole
// buffer counted in between passes whole.
TEST_F(WaveInTest, ALimitChangedWhileTheDeviceThreadCountsIsReadWhole) {
    TRecordingSink sink;
    TLimitHeldWaveIn w;
    w.SetMode(mStereo);
    w.SetBitLength(b16Bit);
    w.SetSampleRate(44100);
    w.SetNumBuffers(4);
    w.SetCallBackMode(cmThread);
    w.SetOutput(&sink);
    w.SetTimeFormat(tfByte);
    w.SetMaxRecordTime(0);
    devtest::TGate counted;
    w.OnBufferReady = [&](TComponent*, TMMWaveHeader*) { counted.Open(); };
    w.held = [&] {
        ASSERT_EQ(in_.port()->fill(1, 1), 1);
        ASSERT_TRUE(counted.Wait());
    };
    w.StartDevice();
    w.armed = true;
    w.SetMaxRecordTime(3 * 2048 + 100);
    EXPECT_FALSE(w.armed);
    // Counted in the hold; the sink takes the buffer just after.
    ASSERT_TRUE(dispatcher_.waitPumping([&] { return sink.ReadyCount() > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(sink.ReadySizes(), std::vector<uint32_t>{2048});
    ASSERT_EQ(in_.port()->fill(3, 2), 3);
    ASSERT_TRUE(dispatcher_.waitPumping([&] { return !(w.State() & wiRecording); }, std::chrono::seconds(10)));
    EXPECT_EQ(sink.ReadySizes(), (std::vector<uint32_t>{2048, 2048, 2048, 100}));
    w.CloseDevice();
}

TEST_F(WaveInTest, NoLimitWhenMaxRecordTimeIsZeroOrLess) {
    TMMWaveIn w;
    w.SetMaxRecordTime(0);
    EXPECT_EQ(w.MaxRecordBytes(), 0);  // computed, but 0 or less means no limit
    w.SetMaxRecordTime(-1);
    EXPECT_EQ(w.MaxRecordBytes(), 0x7FFFFFFF - 0x7FFFFFFF % 1);
}

TEST_F(WaveInTest, UnsupportedFormatIsRefusedWithTheDevicesMessage) {
    in_.setCapsFormats(WAVE_FORMAT_4S16);  // only 44.1 kHz 16-bit stereo
    TRecordingSink sink;
    auto w = MakeInput(sink);
    w->SetSampleRate(11025);
    try {
        w->OpenDevice();
        FAIL();
    } catch (const EMMWaveInError& e) {
        EXPECT_EQ(e.what(), std::string("WaveInOpen:\n\r") + LoadCompStr(kMsgCannotRecordFormat));
    }
    EXPECT_EQ(w->State(), wiClosed);
    w->SetSampleRate(44100);
    EXPECT_NO_THROW(w->OpenDevice());
    w->CloseDevice();
}

TEST_F(WaveInTest, ThreadModeStopWhileTheDeviceThreadRecordsLosesNoBuffer) {
    NullWaveInDriver fast(NullWaveInDriver::Pace::AsFastAsPossible, NullWaveInDriver::Content::Ramp);
    setWaveInDriver(&fast);
    TRecordingSink sink;
    auto w = MakeInput(sink, cmThread, 1024);
    w->StartDevice();
    ASSERT_TRUE(dispatcher_.waitPumping([&] { return sink.ReadyCount() >= 200; }, std::chrono::seconds(20)));
    w->StopDevice();
    // A stop that met a buffer being handled finishes once that is done.
    ASSERT_TRUE(dispatcher_.waitPumping([&] { return !(w->State() & wiRecording); }, std::chrono::seconds(10)));
    EXPECT_EQ(w->InBuffers(), 0);
    // The ramp runs on without a gap or a repeat across every buffer.
    const std::vector<uint8_t> bytes = sink.ReceivedBytes();
    ASSERT_GE(bytes.size(), 200u * 1024u);
    for (std::size_t i = 4; i + 4 <= bytes.size(); i += 4) {
        uint16_t prev, cur;
        std::memcpy(&prev, &bytes[i - 4], 2);
        std::memcpy(&cur, &bytes[i], 2);
        ASSERT_EQ(static_cast<uint16_t>(prev + 1), cur) << "at byte " << i;
    }
    w->CloseDevice();
    setWaveInDriver(&in_);
}

// The device thread has taken a buffer's notice and not yet handled it when
// the recording stops (the stop, which cannot count that buffer back, ends on
// its time-out) and starts again: the notice belongs to the run before. Its
// buffer is queued at the driver again for the new run, so it is neither
// handed on unrecorded nor added a second time, and recording goes on.
TEST_F(WaveInTest, ANoticeTakenBeforeAStopIsNotAppliedToTheNextRun) {
    const TMMWaveIn::TTimeouts saved = TMMWaveIn::Timeouts();
    TRecordingSink sink;
    auto w = MakeInput(sink, cmThread);
    std::atomic<int> errors{0};
    w->OnError = [&](TComponent*) { errors.fetch_add(1); };
    devtest::TGate entered, release;
    std::atomic<int> taken{0};
    w->OnNoticeTaken = [&] {
        if (taken.fetch_add(1) != 1) return;
        entered.Open();  // the second buffer's notice
        release.Wait();
    };
    w->StartDevice();
    ScriptedWaveInPort* port = in_.port();
    ASSERT_EQ(port->fill(2, 1), 2);
    ASSERT_TRUE(entered.Wait());
    TMMWaveIn::Timeouts().deviceMs = 0;
    w->StopDevice();
    TMMWaveIn::Timeouts() = saved;
    w->StartDevice();
    ASSERT_EQ(port->queuedCount(), 4u);
    release.Open();
    // The thread handles its notices in order: the held one first, then the
    // buffer recorded now at the head of the queue.
    ASSERT_EQ(port->fill(1, 2), 1);
    ASSERT_TRUE(dispatcher_.waitPumping(
        [&] { return sink.ReadyCount() >= 2 && w->InBuffers() == 4 && w->HandlerDepth() == 0; },
        std::chrono::seconds(10)));
    EXPECT_EQ(sink.ReadySizes(), (std::vector<uint32_t>{2048, 2048}));
    std::vector<uint8_t> expected(2048, 1);
    expected.resize(2 * 2048, 2);
    EXPECT_EQ(sink.ReceivedBytes(), expected);
    EXPECT_EQ(port->queuedCount(), 4u);
    EXPECT_EQ(errors.load(), 0);
    EXPECT_TRUE(w->State() & wiRecording);
    w->CloseDevice();
}

TEST_F(WaveInTest, FullDuplexNeedsBothDirectionsAtOnce) {
    EXPECT_FALSE(IsFullDuplexDevice(-2, nullptr));
    EXPECT_FALSE(IsFullDuplexDevice(static_cast<TMMDeviceId>(waveOutGetNumDevs()), nullptr));
    EXPECT_EQ(in_.count(ScriptedWaveInDriver::Call::Open), 0);
    EXPECT_TRUE(IsFullDuplexDevice(0, nullptr));
    EXPECT_TRUE(IsFullDuplexDevice(-1, nullptr));
    in_.setFullDuplex(false);
    EXPECT_FALSE(IsFullDuplexDevice(0, nullptr));
    in_.setFullDuplex(true);
    in_.failNext(ScriptedWaveInDriver::Call::Open, MMSYSERR_ALLOCATED);
    EXPECT_FALSE(IsFullDuplexDevice(0, nullptr));
    EXPECT_EQ(in_.port(), nullptr);  // nothing left open
}

// The CD source's chain: the wave input (16-bit stereo 44.1 kHz, 8 buffers)
// -> ring buffer (qmDuplex, 8 elements) -> stage -> wave output, both devices
// on threads of their own.
struct TDuplexChain {
    static constexpr int32_t kBuffer = 2048;
    explicit TDuplexChain(int32_t outBuffers) {
        w.SetMode(mStereo);
        w.SetBitLength(b16Bit);
        w.SetSampleRate(44100);
        w.SetCallBackMode(cmThread);
        w.SetNumBuffers(8);
        w.SetBufferSize(kBuffer);
        ring.SetQueueMode(qmDuplex);
        ring.SetNumBuffers(8);
        out.SetCallBackMode(cmThread);
        out.SetNumBuffers(outBuffers);
        w.SetOutput(&ring);
        ring.SetOutput(&stage);
        stage.SetOutput(&out);
    }
    TMMWaveIn w;
    TMMRingBuffer ring;
    TRecordingSink stage{nullptr, "stage"};
    TMMWaveOut out;
};

// The duplex chain: null capture -> ring buffer -> recorder -> null output,
// both devices on threads of their own, running as fast as they go.
// Both devices run their own threads, but the test decides when the input
// records and when the output hands a buffer back, so what the output pulls is
// fixed however the threads are scheduled: silence while the ring buffer
// primes, the capture in order, then silence once the ring buffer runs empty.
TEST_F(WaveInTest, DuplexChainPlaysTheCaptureThroughTheRingBuffer) {
    ScriptedWaveDriver outDriver;
    setWaveDriver(&outDriver);
    TDuplexChain chain(4);
    // Plain references, not a structured binding: the lambdas below capture them.
    TMMWaveIn& w = chain.w;
    TMMRingBuffer& ring = chain.ring;
    TRecordingSink& stage = chain.stage;
    TMMWaveOut& out = chain.out;
    constexpr int32_t kBuffer = TDuplexChain::kBuffer;
    std::atomic<int> overflows{0};
    ring.OnOverlow = [&](TComponent*) { overflows.fetch_add(1); };

    w.StartDevice();
    ASSERT_TRUE(out.State() & wsPlaying);
    ScriptedWavePort* played = outDriver.port();
    ASSERT_NE(played, nullptr);
    ASSERT_TRUE(played->waitForWrites(4, std::chrono::seconds(10)));

    // Six buffers of a ramp (both channels alike): more than half the ring.
    constexpr int kRecorded = 6;
    std::vector<char> ramp(kRecorded * kBuffer);
    for (std::size_t frame = 0; frame < ramp.size() / 4; ++frame) {
        const uint16_t v = static_cast<uint16_t>(frame);
        std::memcpy(&ramp[4 * frame], &v, 2);
        std::memcpy(&ramp[4 * frame + 2], &v, 2);
    }
    ASSERT_EQ(in_.port()->feed(ramp), ramp.size());
    ASSERT_TRUE(dispatcher_.waitPumping([&] { return ring.Count() == kRecorded; }, std::chrono::seconds(10)));

    // Each buffer handed back is refilled from the ring on the output's thread.
    for (int total = 8; total <= 12; total += 4) {
        ASSERT_EQ(played->complete(4), 4);
        ASSERT_TRUE(played->waitForWrites(total, std::chrono::seconds(10)));
    }
    EXPECT_EQ(stage.LoadCount(), 12);

    w.StopDevice();
    ASSERT_TRUE(dispatcher_.waitPumping(
        [&] { return !(w.State() & wiRecording) && !(out.State() & wsPlaying); }, std::chrono::seconds(10)));
    w.CloseDevice();
    ASSERT_TRUE(dispatcher_.waitPumping([&] { return out.State() == wsClosed; }, std::chrono::seconds(10)));
    EXPECT_EQ(w.State(), wiClosed);
    EXPECT_EQ(overflows.load(), 0);

    const std::vector<uint8_t> bytes = stage.LoadedBytes();
    ASSERT_EQ(bytes.size(), std::size_t{12} * kBuffer);
    // The read that finds the ring primed still answers silence.
    const auto at = [&](int buffer) { return bytes.begin() + buffer * kBuffer; };
    EXPECT_TRUE(std::all_of(at(0), at(5), [](uint8_t b) { return b == 0; })) << "priming";
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), reinterpret_cast<const char*>(&*at(5)))) << "the capture";
    EXPECT_TRUE(std::all_of(at(11), at(12), [](uint8_t b) { return b == 0; })) << "run empty";
    setWaveDriver(&out_);
    setWaveInDriver(&in_);
}

// The output's device thread has taken a buffer's notice and not yet handled
// it when the CD source is paused and resumed: the pause handed every buffer
// back and the restart queued a new ring, to which the notice does not belong.
// Nothing is handed on as played before a buffer of the new ring comes back.
TEST_F(WaveInTest, ANoticeTakenBeforeADuplexPauseIsNotAppliedToTheRingOfTheRestart) {
    ScriptedWaveDriver outDriver;
    setWaveDriver(&outDriver);
    {
        TDuplexChain chain(4);
        TMMWaveOut& out = chain.out;
        devtest::TGate entered, release;
        std::atomic<bool> held{false};
        out.OnNoticeTaken = [&] {
            if (held.exchange(true)) return;
            entered.Open();
            release.Wait();
        };
        std::atomic<int> handedOn{0};
        out.OnBufferReady = [&](TComponent*, TMMWaveHeader*) { handedOn.fetch_add(1); };
        chain.w.StartDevice();
        ScriptedWavePort* played = outDriver.port();
        ASSERT_NE(played, nullptr);
        ASSERT_TRUE(played->waitForWrites(4, std::chrono::seconds(10)));
        ASSERT_EQ(played->complete(1), 1);
        ASSERT_TRUE(entered.Wait());
        out.PauseDevice();
        out.RestartDevice();
        ASSERT_EQ(played->queuedCount(), 4u);
        const int takes = played->takes();
        release.Open();
        // Done with the notice, the thread asks the driver for what has played.
        ASSERT_TRUE(dispatcher_.waitPumping([&] { return played->takes() > takes || handedOn.load() > 0; },
                                            std::chrono::seconds(10)));
        EXPECT_EQ(handedOn.load(), 0) << "a buffer still queued was handed on as played";
        EXPECT_EQ(out.InBuffers(), 4);
        chain.w.CloseDevice();
        ASSERT_TRUE(dispatcher_.waitPumping([&] { return out.State() == wsClosed; }, std::chrono::seconds(10)));
    }
    setWaveDriver(&out_);
}

// The CD source paused and resumed (Pause, then Unpause in the player): the
// output's pause hands every queued buffer back while the input records on,
// so the restart must queue buffers again; else no buffer ever comes back and
// the output never pulls again, though it reads as playing. Both devices run
// threads of their own; the output is paced like a sound card.
TEST_F(WaveInTest, DuplexOutputPullsAgainAfterPauseAndRestart) {
    constexpr int32_t kBuffer = TDuplexChain::kBuffer;
    constexpr int kOutBuffers = 4;
    constexpr auto kBound = std::chrono::seconds(10);
    // Six buffers of a 16-bit stereo ramp from first, both channels alike.
    auto ramp = [](uint16_t first) {
        std::vector<char> r(6 * kBuffer);
        for (std::size_t frame = 0; frame < r.size() / 4; ++frame) {
            const uint16_t v = static_cast<uint16_t>(first + frame);
            std::memcpy(&r[4 * frame], &v, 2);
            std::memcpy(&r[4 * frame + 2], &v, 2);
        }
        return r;
    };
    struct Case {
        const char* name;
        bool primeBeforePause;
    };
    for (const Case& c : {Case{"the ring primed", true}, Case{"before the ring primed", false}}) {
        SCOPED_TRACE(c.name);
        NullWaveDriver paced(NullWaveDriver::Pace::ByteRate);
        setWaveDriver(&paced);
        TDuplexChain chain(kOutBuffers);
        // Plain references, not a structured binding: the lambdas below capture them.
    TMMWaveIn& w = chain.w;
    TMMRingBuffer& ring = chain.ring;
    TRecordingSink& stage = chain.stage;
    TMMWaveOut& out = chain.out;

        w.StartDevice();
        ASSERT_TRUE(out.State() & wsPlaying);
        ASSERT_TRUE(dispatcher_.waitPumping([&] { return stage.LoadCount() > kOutBuffers; }, kBound));
        if (c.primeBeforePause) {
            ASSERT_EQ(in_.port()->feed(ramp(1)), 6u * kBuffer);
            ASSERT_TRUE(dispatcher_.waitPumping([&] { return ring.Primed(); }, kBound));
        }
        EXPECT_EQ(ring.Primed(), c.primeBeforePause);

        out.PauseDevice();
        EXPECT_EQ(out.InBuffers(), 0);
        const int loadsBefore = stage.LoadCount();
        out.RestartDevice();
        EXPECT_EQ(out.State(), wsOpen | wsPlaying);
        // More loads than a refill makes: buffers come back and the cycle pulls.
        EXPECT_TRUE(dispatcher_.waitPumping(
            [&] { return stage.LoadCount() > loadsBefore + kOutBuffers; }, kBound))
            << "the output did not pull again";

        // What is recorded from now on reaches the output, in order.
        const std::vector<char> later = ramp(0x4000);
        ASSERT_EQ(in_.port()->feed(later), later.size());
        auto heard = [&] {
            const std::vector<uint8_t> bytes = stage.LoadedBytes();
            std::vector<char> sound;
            for (std::size_t at = 0; at + kBuffer <= bytes.size(); at += kBuffer)
                if (std::any_of(bytes.begin() + at, bytes.begin() + at + kBuffer, [](uint8_t b) { return b != 0; }))
                    sound.insert(sound.end(), bytes.begin() + at, bytes.begin() + at + kBuffer);
            return std::search(sound.begin(), sound.end(), later.begin(), later.end()) != sound.end();
        };
        EXPECT_TRUE(dispatcher_.waitPumping(heard, kBound));

        w.StopDevice();
        ASSERT_TRUE(dispatcher_.waitPumping(
            [&] { return !(w.State() & wiRecording) && !(out.State() & wsPlaying); }, kBound));
        w.CloseDevice();
        ASSERT_TRUE(dispatcher_.waitPumping([&] { return out.State() == wsClosed; }, kBound));
        setWaveDriver(&out_);
    }
}

}  // namespace
}  // namespace velmaro
