// The buffer cycle on the scripted driver: buffers come back when the test
// returns them, in cmWindow on the (headless) main thread, in cmThread on the
// device thread. Every wait is bounded and pumps the dispatcher.
#include <gtest/gtest.h>

#include "engine/devices/wave_out.h"
#include "wave_out_fixture.h"

namespace velmaro {
namespace {

using namespace devtest;
using Call = ScriptedWaveDriver::Call;

class WaveOutCycle : public WaveOutFixture, public ::testing::WithParamInterface<TMMCBMode> {};

std::string ModeName(const ::testing::TestParamInfo<TMMCBMode>& info) {
    return info.param == cmWindow ? "Window" : "Thread";
}

TEST_P(WaveOutCycle, AOneBufferSourcePlaysOnceAndStopsOnTheMainThread) {
    Build(GetParam());
    src->Total = 40;
    out->StartDevice();
    EXPECT_EQ(out->BuffersInUse(), 1);
    EXPECT_EQ(Port().writes(), 1);
    CompleteOne();
    EXPECT_EQ(out->InBuffers(), 0);
    EXPECT_EQ(sink->ReceivedBytes(), TCountingSource::Expected(0, 40));
    ASSERT_TRUE(PumpUntil([&] { return events.Count("Stop") > 0; }));
    dispatcher.pump();
    EXPECT_EQ(events.Count("Stop"), 1);
    EXPECT_TRUE(events.AllOnMain("Stop"));
    EXPECT_EQ(out->State(), wsOpen);
    EXPECT_EQ(Port().writes(), 1);
    EXPECT_EQ(src->Loads(), 1);
}

TEST_P(WaveOutCycle, EveryByteArrivesOnceInOrderWithThePlayingHeaderSet) {
    Build(GetParam());
    src->Total = 64 * 9 + 10;  // the last load brings data and says no more
    std::vector<TMMWaveHeader*> passed, playing;
    out->OnBufferReady = [&](TComponent*, TMMWaveHeader* h) {
        passed.push_back(h);
        playing.push_back(h->lpPlayingHdr);
    };
    out->StartDevice();
    PlayToEnd();
    EXPECT_EQ(sink->ReceivedBytes(), TCountingSource::Expected(0, src->Total));
    EXPECT_EQ(src->Loads(), 10);  // nothing loaded after the short last buffer
    EXPECT_EQ(events.Count("Stop"), 1);
    EXPECT_TRUE(events.AllOnMain("Stop"));
    ASSERT_EQ(passed.size(), 10u);
    // The buffer audible when one comes back is the next one to come back.
    for (std::size_t i = 0; i + 1 < passed.size(); ++i) EXPECT_EQ(playing[i], passed[i + 1]) << i;
    EXPECT_EQ(out->BuffersInUse(), 0);
    EXPECT_EQ(Port().queuedCount(), 0u);
}

TEST_P(WaveOutCycle, AnnouncedDataThatNeverComesClosesTheDeviceOnTheMainThread) {
    Build(GetParam());
    src->EmptyFrom = 4;  // the first fill gets its four, the first refill nothing
    out->StartDevice();
    ASSERT_EQ(Port().complete(1), 1);
    try {
        PumpUntil([&] { return out->State() == wsClosed; });
        ADD_FAILURE() << "no error came out of the dispatcher";
    } catch (const EMMWaveOutError& e) {
        EXPECT_STREQ(e.what(), "Error filling wave buffer");
    }
    EXPECT_EQ(out->State(), wsClosed);
    EXPECT_EQ(events.Count("Stop"), 1);
    EXPECT_EQ(events.Count("Close"), 1);
    EXPECT_TRUE(events.AllOnMain("Stop"));
    EXPECT_TRUE(events.AllOnMain("Close"));
    // The chain's close walk ran.
    const auto closes = log.NamesWithOp("Close");
    EXPECT_NE(std::find(closes.begin(), closes.end(), "src"), closes.end());
    EXPECT_NE(std::find(closes.begin(), closes.end(), "sink"), closes.end());
    EXPECT_FALSE(src->Opened());

    // And the next play works.
    src->EmptyFrom = -1;
    src->Total = 64 * 6;
    events.names.clear();
    events.onMain.clear();
    sink->ClearRecords();
    out->StartDevice();
    PlayToEnd();
    EXPECT_EQ(sink->ReceivedBytes(), TCountingSource::Expected(0, src->Total));
    EXPECT_EQ(events.Count("Stop"), 1);
}

TEST_P(WaveOutCycle, ResetWhilePausedRefillsFromTheNewPlaceAndStaysPaused) {
    Build(GetParam());
    out->SetTimeFormat(tfSample);
    out->StartDevice();
    CompleteOne();
    out->PauseDevice();
    src->Seek(1000);
    out->ResetDevice();
    EXPECT_EQ(out->State(), wsOpen | wsPlaying | wsPaused);
    EXPECT_TRUE(Port().isPaused());
    EXPECT_EQ(Port().queuedCount(), 4u);
    EXPECT_EQ(out->InBuffers(), 4);
    EXPECT_EQ(out->GetPosition(), 0);
    EXPECT_EQ(log.NamesWithOp("Reset"), (std::vector<std::string>{"src", "sink"}));
    out->RestartDevice();
    sink->ClearRecords();
    CompleteOne();
    EXPECT_EQ(sink->ReceivedBytes(), TCountingSource::Expected(1000, 64));
    EXPECT_EQ(out->GetPosition(), 16);
}

TEST_P(WaveOutCycle, ResetAtTheEndOfTheSourceWritesNothingAndStops) {
    Build(GetParam());
    src->Total = 64 * 6;
    out->StartDevice();
    CompleteOne();
    CompleteOne();  // the source is now at its end
    const int writes = Port().writes();
    out->ResetDevice();
    EXPECT_EQ(Port().writes(), writes);
    EXPECT_EQ(out->State(), wsOpen);
    EXPECT_EQ(events.Count("Stop"), 1);
}

TEST_P(WaveOutCycle, LoopingRaisesOnLoopingWhenTheLoopPointHasPlayed) {
    Build(GetParam());
    out->SetTimeFormat(tfSample);
    src->Total = 100;  // 25 frames: buffers of 64 and 36 bytes
    out->SetLooping(true);
    out->SetLoopCount(2);
    out->StartDevice();
    CompleteOne();
    CompleteOne();
    EXPECT_EQ(events.Count("Looping"), 0);
    EXPECT_EQ(out->GetPosition(), 25);
    CompleteOne();  // the buffer in which the source rewound
    EXPECT_EQ(events.Count("Looping"), 1);
    EXPECT_EQ(out->GetPosition(), 0);
    CompleteOne();
    EXPECT_EQ(out->GetPosition(), 9);
    PlayToEnd();
    EXPECT_EQ(events.Count("Looping"), 2);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; ++i) {
        const auto once = TCountingSource::Expected(0, 100);
        expected.insert(expected.end(), once.begin(), once.end());
    }
    EXPECT_EQ(sink->ReceivedBytes(), expected);
    EXPECT_EQ(log.NamesWithOp("Looped").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, WaveOutCycle, ::testing::Values(cmWindow, cmThread), ModeName);

using WaveOutPosition = WaveOutFixture;

TEST_F(WaveOutPosition, SurvivesWrapsOfTheDeviceCounter) {
    const struct {
        unsigned bits;
        uint32_t start;
        int64_t perWrap;
    } cases[] = {{24, 0xFFFFFFu - 20, 16777215}, {32, 0xFFFFFFFFu - 20, 0xFFFFFFFFll}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        driver.setCounterBits(c.bits);
        driver.setCounterStart(c.start);
        Build(cmWindow);
        out->SetTimeFormat(tfSample);
        out->StartDevice();
        EXPECT_EQ(out->GetPosition(), c.start);
        CompleteOne();
        EXPECT_EQ(out->GetPosition(), int64_t{c.start} + 16);
        CompleteOne();  // the counter wraps here
        const int64_t wrapped = (int64_t{c.start} + 32) % (int64_t{1} << c.bits);
        EXPECT_EQ(out->GetPosition(), wrapped + c.perWrap);
        CompleteOne();
        EXPECT_EQ(out->GetPosition(), wrapped + 16 + c.perWrap);
        out->CloseDevice();
    }
}

TEST_F(WaveOutPosition, IsGivenInTheTimeFormat) {
    const struct {
        TMMTimeFormats format;
        int64_t value;  // after 4 buffers of 16 frames of 44.1 kHz 16-bit stereo
    } cases[] = {{tfSample, 64}, {tfByte, 256}, {tfMillisecond, 1}};
    for (bool inBytes : {false, true}) {
        driver.setPositionInBytes(inBytes);
        Build(cmWindow);
        out->StartDevice();
        for (int i = 0; i < 4; ++i) CompleteOne();
        for (const auto& c : cases) {
            out->SetTimeFormat(c.format);
            EXPECT_EQ(out->GetPosition(), c.value) << c.format << (inBytes ? " asked in bytes" : "");
        }
        out->CloseDevice();
        EXPECT_EQ(out->GetPosition(), 0);
    }
}

TEST_F(WaveOutPosition, AFailedByteQueryIsReported) {
    driver.setPositionInBytes(true);
    Build(cmWindow);
    out->StartDevice();
    driver.failNext(Call::Position, MMSYSERR_NOTSUPPORTED, 2);
    try {
        out->GetPosition();
        ADD_FAILURE();
    } catch (const EMMWaveOutError& e) {
        EXPECT_STREQ(e.what(), "WaveOutGetPosition:\n\rThis function is not supported.");
    }
}

// The buffer audible now is found by the device's position among the buffers
// written: its bytes from the start, how long it has been heard, and no copy
// while the caller has it already. A refilled buffer is found where it plays
// again; nothing is audible before the device reaches what was written, while
// paused, or once stopped; a seek starts the list again where the device is.
TEST_F(WaveOutPosition, TheBufferAudibleNowIsFoundByThePosition) {
    driver.setCounterStart(1000);  // a device whose count does not start at 0
    Build(cmWindow);               // 4 buffers of 64 bytes, 16 frames each
    out->OpenDevice();
    Port().keepWrittenBytes(true);
    out->StartDevice();
    std::vector<char> dst(256);
    auto audible = [&](TAudibleCopy& c) { return out->CopyAudible(dst.data(), int32_t(dst.size()), c); };
    auto bytes = [&](const TAudibleCopy& c) { return std::vector<uint8_t>(dst.begin(), dst.begin() + c.bytes); };

    TAudibleCopy first;
    ASSERT_EQ(audible(first), TAudible::Copied);
    EXPECT_EQ(bytes(first), TCountingSource::Expected(0, 64));
    EXPECT_EQ(first.heardUs, 0);
    TAudibleCopy again = first;
    EXPECT_EQ(audible(again), TAudible::Same);

    Port().setCounter(1000 + 16 + 5);  // five frames into the second buffer
    TAudibleCopy second = first;
    ASSERT_EQ(audible(second), TAudible::Copied);
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(bytes(second), TCountingSource::Expected(64, 64));
    EXPECT_EQ(second.heardUs, 5 * 1000000 / 44100);

    // A cap shorter than the buffer copies what fits.
    TAudibleCopy part;
    ASSERT_EQ(out->CopyAudible(dst.data(), 10, part), TAudible::Copied);
    EXPECT_EQ(part.bytes, 10);

    CompleteOne();  // the first buffer is refilled with bytes 256..319 and plays after the fourth
    Port().setCounter(1000 + 64 + 1);
    TAudibleCopy refilled;
    ASSERT_EQ(audible(refilled), TAudible::Copied);
    EXPECT_EQ(bytes(refilled), TCountingSource::Expected(256, 64));
    Port().setCounter(1000 + 80);
    TAudibleCopy past;
    EXPECT_EQ(audible(past), TAudible::None);  // nothing written plays there
    Port().setCounter(999);
    EXPECT_EQ(audible(past), TAudible::None);  // the device has not reached what was written

    Port().setCounter(1000 + 20);
    out->PauseDevice();
    EXPECT_EQ(audible(past), TAudible::None);
    out->RestartDevice();
    EXPECT_EQ(audible(past), TAudible::Copied);

    const std::size_t before = Port().writtenBytes().size();
    out->ResetDevice();  // the device's count starts again at 0 with the refill
    TAudibleCopy afterSeek;
    ASSERT_EQ(audible(afterSeek), TAudible::Copied);
    const std::vector<char> written = Port().writtenBytes();
    ASSERT_GE(written.size(), before + 64);
    EXPECT_EQ(std::vector<char>(dst.begin(), dst.begin() + 64),
              std::vector<char>(written.begin() + std::ptrdiff_t(before), written.begin() + std::ptrdiff_t(before) + 64));

    out->StopDevice();
    EXPECT_EQ(audible(afterSeek), TAudible::None);
}

// cmThread only: the device thread in the middle of a buffer.
using WaveOutThread = WaveOutFixture;

TEST_F(WaveOutThread, StopDuringProcessingCompletesAfterItOnTheMainThread) {
    Build(cmThread);
    TGate entered, release;
    src->OnLoad = [&](int load) {
        if (load == 4) {
            entered.Open();
            release.Wait();
        }
    };
    out->StartDevice();
    ASSERT_EQ(Port().complete(1), 1);
    ASSERT_TRUE(entered.Wait());
    out->StopDevice();
    EXPECT_TRUE(out->StopPending());
    EXPECT_EQ(events.Count("Stop"), 0);
    release.Open();
    ASSERT_TRUE(PumpUntil([&] { return events.Count("Stop") > 0; }));
    EXPECT_EQ(events.Count("Stop"), 1);
    EXPECT_TRUE(events.AllOnMain("Stop"));
    EXPECT_EQ(out->State(), wsOpen);
    EXPECT_EQ(Port().writes(), 4);  // the buffer being refilled was not written
    EXPECT_FALSE(out->StopPending());
}

// A driver that lets the waiting thread take back what has played: once the
// cycle runs, the device thread asks before it sleeps and handles what it
// took itself; a stop and close end it whatever it was doing.
TEST_F(WaveOutThread, TheDeviceThreadTakesBackWhatHasPlayedWhenTheDriverLetsIt) {
    Build(cmThread);
    std::mutex m;
    std::vector<std::thread::id> readyOn;
    out->OnBufferReady = [&](TComponent*, TMMWaveHeader*) {
        std::lock_guard lk(m);
        readyOn.push_back(std::this_thread::get_id());
    };
    out->StartDevice();
    Port().answerTakes(1);
    Port().handBackOnTake(2);
    ASSERT_EQ(Port().complete(1), 1);  // the driver's own hand-back starts the cycle
    ASSERT_TRUE(Port().waitForWrites(7, std::chrono::seconds(5)));  // 4, its refill and two taken back
    EXPECT_GE(Port().takes(), 1);
    EXPECT_NE(Port().taker(), std::this_thread::get_id());
    {
        // The one the driver gave back and the two the thread took, all
        // handled on the thread that took them.
        std::lock_guard lk(m);
        EXPECT_EQ(readyOn, std::vector<std::thread::id>(3, Port().taker()));
    }
    out->StopDevice();  // the thread may be in the middle of a buffer: the stop then ends after it
    ASSERT_TRUE(PumpUntil([&] { return events.Count("Stop") > 0; }));
    out->CloseDevice();
    ASSERT_TRUE(PumpUntil([&] { return out->State() == wsClosed; }));
    EXPECT_EQ(events.Count("Stop"), 1);
}

// While the displays ask for the audible buffer themselves, the device thread
// takes back about a quarter of what the ring holds at a time, at most 200 ms
// and at least 25 ms; once the source has no more, or when nobody asks, 25 ms,
// so the end is noticed soon after it is heard and the buffers handed
// downstream follow the sound.
TEST_F(WaveOutThread, TheDeviceThreadTakesBackInBatchesThatFitTheRing) {
    const struct {
        int buffers;
        int64_t total;  // bytes the source has; -1 endless
        bool asked;
        uint32_t batch;
    } cases[] = {{132, -1, true, 200}, {40, -1, true, 120}, {8, -1, true, 25}, {132, 3 * 2048, true, 25},
                 {132, -1, false, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffers);
        Build(cmThread, c.buffers, 2048);  // 12 ms each, rounded
        src->Total = c.total;
        out->SetAudibleAsked(c.asked);
        out->StartDevice();
        Port().answerTakes(1);
        ASSERT_EQ(Port().complete(1), 1);
        ASSERT_TRUE(PumpUntil([&] { return Port().takes() > 0; }));
        EXPECT_EQ(Port().takeBatchMs(), c.batch);
        out->CloseDevice();
        ASSERT_TRUE(PumpUntil([&] { return out->State() == wsClosed; }));
    }
}

TEST_F(WaveOutThread, CloseDuringProcessingWaitsAndThePositionReadsZeroMeanwhile) {
    Build(cmThread);
    TGate entered, release;
    src->OnLoad = [&](int load) {
        if (load == 4) {
            entered.Open();
            release.Wait();
        }
    };
    out->StartDevice();
    ASSERT_EQ(Port().complete(1), 1);
    ASSERT_TRUE(entered.Wait());
    out->CloseDevice();
    EXPECT_TRUE(out->ClosePending());
    EXPECT_TRUE(out->State() & wsOpen);
    EXPECT_EQ(out->GetPosition(), 0);
    release.Open();
    ASSERT_TRUE(PumpUntil([&] { return out->State() == wsClosed; }));
    EXPECT_EQ(events.Count("Stop"), 1);
    EXPECT_EQ(events.Count("Close"), 1);
    EXPECT_TRUE(events.AllOnMain("Close"));
}

TEST_F(WaveOutThread, ResetWhileTheThreadWaitsForTheMainThreadDoesNotDeadlock) {
    Build(cmThread);
    TGate entered;
    std::atomic<bool> synced{false};
    src->OnLoad = [&](int load) {
        if (load == 4) {
            entered.Open();
            DSPSynchronize([&] { synced = true; });
        }
    };
    out->StartDevice();
    ASSERT_EQ(Port().complete(1), 1);
    ASSERT_TRUE(entered.Wait());
    out->ResetDevice();  // pumps until the thread's call has run
    EXPECT_TRUE(synced);
    EXPECT_EQ(out->State(), wsOpen | wsPlaying);
    EXPECT_EQ(Port().queuedCount(), 4u);
    EXPECT_EQ(out->InBuffers(), 4);
    EXPECT_EQ(out->HandlerDepth(), 0);
}

// The device thread has taken a buffer's notice and not yet handled it when a
// seek resets the ring: the notice belongs to the ring before. The refilled
// ring's buffers are handed on only as they come back, and the stream plays
// from the new place to its end without a gap or a repeat.
TEST_F(WaveOutThread, ANoticeTakenBeforeAResetIsNotAppliedToTheRefilledRing) {
    Build(cmThread);
    src->Total = 64 * 10;
    TGate entered, release;
    std::atomic<bool> held{false};
    out->OnNoticeTaken = [&] {
        if (held.exchange(true)) return;
        entered.Open();
        release.Wait();
    };
    out->StartDevice();
    ASSERT_EQ(Port().complete(1), 1);
    ASSERT_TRUE(entered.Wait());
    src->Seek(64 * 5);
    out->ResetDevice();
    ASSERT_EQ(Port().queuedCount(), 4u);
    sink->ClearRecords();
    const int takes = Port().takes();
    release.Open();
    // Done with the notice, the thread asks the driver for what has played.
    ASSERT_TRUE(PumpUntil([&] { return Port().takes() > takes || sink->ReadyCount() > 0; }));
    ASSERT_EQ(sink->ReadyCount(), 0) << "a buffer still queued was handed on as played";
    EXPECT_EQ(out->HandlerDepth(), 0);
    EXPECT_EQ(out->InBuffers(), 4);
    PlayToEnd();
    EXPECT_EQ(sink->ReceivedBytes(), TCountingSource::Expected(64 * 5, 64 * 5));
    EXPECT_EQ(events.Count("Stop"), 1);
}

TEST_F(WaveOutThread, DestroyingTheDeviceWhileTheThreadRefillsWaitsForIt) {
    Build(cmThread);
    TGate entered, release;
    src->OnLoad = [&](int load) {
        if (load == 4) {
            entered.Open();
            release.Wait();
        }
    };
    out->StartDevice();
    ASSERT_EQ(Port().complete(1), 1);
    ASSERT_TRUE(entered.Wait());
    // The destructor's wait pumps, which opens the gate.
    dispatcher.post([&] { release.Open(); });
    out.reset();
    EXPECT_TRUE(release.IsOpen());
    EXPECT_EQ(driver.port(), nullptr);  // the device was closed
    EXPECT_EQ(events.Count("Stop"), 0);  // not raised while destroying
}

}  // namespace
}  // namespace velmaro
