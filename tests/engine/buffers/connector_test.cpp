/*
 * Checks how a connector copies played audio and deals it out in slices to the displays linked to
 * it. A test starts a connector, gives it a buffer through BufferReady, and calls Trigger to make
 * one pass over the displays; the fake display then holds the slices to compare. Starts and
 * requests from other threads are posted, so they take effect when the test pumps the dispatcher.
 * Time comes from a manual clock and a manual ticker, which makes pacing exact and keeps the tests
 * from sleeping. Because the buffers hold counting bytes, a slice shows both which buffer it came
 * from and at which offset.
 */
#include "engine/buffers/connector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/acm/acm.h"
#include "platform/core/dispatcher.h"
#include "platform/core/string_table.h"
#include "platform/core/timer_service.h"
#include "support/chain_fakes.h"

namespace velmaro {
namespace {

using testing::MakePcmFormat;
using testing::TTestBuffer;

// A display that records what it is given and on which thread.
// Declared before the connector in each test: a connector that ends resets
// the displays still linked to it, so they must outlive it.
class TFakeDisplay final : public TMMDisplaySink {
public:
    // The size given here is the slice length the connector reads through NumDataBytes, and also
    // how many bytes RefreshPCMData copies from the pointer it gets.
    explicit TFakeDisplay(int32_t numDataBytes = 1000) : numDataBytes_(numDataBytes) {}

    void SetPCMWaveFormat(const WAVEFORMATEX* format) override {
        std::lock_guard lk(mutex_);
        formats.push_back(*format);
    }
    // Runs the hook before taking the lock, so a test can do slow or cross-thread work inside a
    // drawing without blocking Slices(). The throw comes before the slice is stored, so a failed
    // refresh leaves no record.
    void RefreshPCMData(const void* data) override {
        if (onRefresh) onRefresh();
        std::lock_guard lk(mutex_);
        if (throwOnRefresh) throw std::runtime_error("display failed");
        const auto* p = static_cast<const uint8_t*>(data);
        slices.emplace_back(p, p + numDataBytes_);
        threads.push_back(std::this_thread::get_id());
    }
    void Reset() override {
        std::lock_guard lk(mutex_);
        ++resets;
    }
    int32_t NumDataBytes() const override { return numDataBytes_; }
    int32_t SliceStep() const override { return step; }

    // Returns a copy made under the lock, so a test can compare it while another thread may still
    // be drawing.
    std::vector<std::vector<uint8_t>> Slices() const {
        std::lock_guard lk(mutex_);
        return slices;
    }

    std::vector<WAVEFORMATEX> formats;
    std::vector<std::vector<uint8_t>> slices;
    std::vector<std::thread::id> threads;
    int resets = 0;
    bool throwOnRefresh = false;
    // With 0 the tests see the offset move on by a whole slice; a positive value makes slices
    // overlap, as in the oscilloscope test.
    int32_t step = 0;
    std::function<void()> onRefresh;  // runs as the display starts to draw

private:
    mutable std::mutex mutex_;
    int32_t numDataBytes_;
};

// A buffer of size bytes: byte i = (seed + i) & 0xFF, recorded in full.
std::unique_ptr<TTestBuffer> Played(uint32_t size, uint8_t seed) {
    auto b = std::make_unique<TTestBuffer>(size);
    for (uint32_t i = 0; i < size; ++i) b->Data()[i] = static_cast<uint8_t>(seed + i);
    // The connector goes by the recorded length, so a buffer left at 0 here would show nothing.
    b->Header()->dwBytesRecorded = size;
    return b;
}

// The slice of a Played buffer that starts at offset from. The sum wraps at 256 just as it does
// there: Bytes(1000, 1000, 3) begins with 1003 & 0xFF = 235.
std::vector<uint8_t> Bytes(uint32_t from, uint32_t count, uint8_t seed) {
    std::vector<uint8_t> v(count);
    for (uint32_t i = 0; i < count; ++i) v[i] = static_cast<uint8_t>(seed + from + i);
    return v;
}

// Installs a dispatcher and a timer service that move when the test says so. Both are global, so
// TearDown takes them out again before the members they point to are destroyed.
class ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        setMainDispatcher(&dispatcher_);
        setTimerService(&ticker_);
        TMMConnector::SetPumpPauseMs(0);
    }
    void TearDown() override {
        setTimerService(nullptr);
        setMainDispatcher(nullptr);
        // The pause is static and would otherwise carry over into tests that run later in the same
        // process.
        TMMConnector::SetPumpPauseMs(1);
    }

    // Opens and starts c with a PCM format and buffer size, as the output
    // device's walks do, and lets the posted start run.
    void StartPcm(TMMConnector& c, int bits, int channels, uint32_t rate, int32_t bufferSize) {
        const WAVEFORMATEX f = MakePcmFormat(bits, channels, rate);
        c.SetPWaveFormat(&f);
        c.SetBufferSize(bufferSize);
        c.SetClock(&clock_);
        c.Open();
        c.Start();
        // Start merely posts the real start; until this pump the connector is not refreshing.
        dispatcher_.pump();
    }

    HeadlessDispatcher dispatcher_;
    // Must stay above ticker_, which is constructed with its address.
    TManualClock clock_{1000000};
    TTimerService ticker_{TTimerService::TMode::Manual, &clock_};
};

// Slices of 1000 bytes fit a 2048-byte copy at offsets 0 and 1000. The pass at 2000 would need
// bytes up to 3000, so it draws nothing and marks the level group as no longer due.
TEST_F(ConnectorTest, OneCopyYieldsWholeSlicesAndTheTailClearsTheGroup) {
    TFakeDisplay m1(1000), m2(1000);
    TMMConnector c;
    c.SetAutoTrigger(false);
    c.SetLevel1(&m1);
    c.SetLevel2(&m2);
    StartPcm(c, 16, 2, 44100, 2048);
    ASSERT_TRUE(c.Refreshing());

    auto b = Played(2048, 3);
    c.BufferReady(b->Header());
    EXPECT_TRUE(c.Due(dgLevel));
    c.Trigger();  // offset 0, due at once
    // One second is ample: offset 1000 becomes audible after 1000 / 176400 s, about 5.7 ms.
    clock_.Advance(1000000);
    c.Trigger();  // offset 1000
    c.Trigger();  // 2000..2999 does not fit
    EXPECT_FALSE(c.Due(dgLevel));
    c.Trigger();
    const std::vector<std::vector<uint8_t>> want{Bytes(0, 1000, 3), Bytes(1000, 1000, 3)};
    EXPECT_EQ(m1.Slices(), want);
    EXPECT_EQ(m2.Slices(), want);
}

// The display itself starts the hand-over from inside its drawing, so BufferReady has to finish on
// another thread while Trigger is still on the stack of this one.
TEST_F(ConnectorTest, TheDeviceThreadHandsOverABufferWhileADisplayDraws) {
    TFakeDisplay d(1000);
    TMMConnector c;
    c.SetAutoTrigger(false);
    c.SetLevel1(&d);
    StartPcm(c, 16, 2, 44100, 2048);
    auto first = Played(2048, 3);
    c.BufferReady(first->Header());
    auto second = Played(2048, 100);
    std::future<void> handOver;
    bool handedOverMeanwhile = false;
    d.onRefresh = [&] {
        // Lets the first drawing alone start a hand-over; assigning a second future would drop the
        // first.
        if (handOver.valid()) return;
        handOver = std::async(std::launch::async, [&] { c.BufferReady(second->Header()); });
        // If the connector held its lock while a display draws, BufferReady could not return
        // before the drawing ended. The time limit turns that deadlock into a failed expectation.
        handedOverMeanwhile = handOver.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    c.Trigger();
    // The second buffer and the connector must outlive the task, which may still be running if the
    // wait above timed out.
    handOver.wait();
    EXPECT_TRUE(handedOverMeanwhile);
    // What the display draws is the slice it was given, not the new copy.
    EXPECT_EQ(d.Slices(), (std::vector<std::vector<uint8_t>>{Bytes(0, 1000, 3)}));
    EXPECT_TRUE(c.Due(dgLevel));  // the new copy starts again from its beginning
    // The pass that was drawing must not move the new copy on by its own slice, or the first 1000
    // bytes of that copy would be skipped.
    EXPECT_EQ(c.Position(dgLevel), 0);
}

// A slice of 88200 bytes is half of the 176400 bytes played in a second, so the second slice is
// due exactly 500000 us after the copy's stamp. The test checks one microsecond before that and
// the moment itself.
TEST_F(ConnectorTest, SliceIsPacedToTheTimeItBecomesAudible) {
    TFakeDisplay d(88200);
    TMMConnector c;
    c.SetAutoTrigger(false);
    c.SetLevel1(&d);
    StartPcm(c, 16, 2, 44100, 176400);  // 176400 bytes per second

    auto b = Played(176400, 0);
    c.BufferReady(b->Header());
    const int64_t arrived = c.Stamp();
    c.Trigger();
    ASSERT_EQ(d.Slices().size(), 1u);  // offset 0: at once
    clock_.Set(arrived + 499999);
    c.Trigger();
    EXPECT_EQ(d.Slices().size(), 1u);
    EXPECT_TRUE(c.Due(dgLevel));
    clock_.Set(arrived + 500000);
    c.Trigger();
    ASSERT_EQ(d.Slices().size(), 2u);
    EXPECT_EQ(d.Slices()[1], Bytes(88200, 88200, 0));
}

// The clock stands still here, yet four passes draw the four 512-byte slices of 2048 bytes; the
// fifth finds the copy used up.
TEST_F(ConnectorTest, WithoutSynchronizeEverySliceIsDueAtOnce) {
    TFakeDisplay d(512);
    TMMConnector c;
    c.SetAutoTrigger(false);
    c.SetSynchronize(false);
    c.SetLevel1(&d);
    StartPcm(c, 16, 2, 44100, 2048);
    auto b = Played(2048, 0);
    c.BufferReady(b->Header());
    for (int i = 0; i < 5; ++i) c.Trigger();
    EXPECT_EQ(d.Slices().size(), 4u);
}

// One way a buffer can come back: ownBytes is the recorded length of the returned buffer, while
// the audible one it may point to is full in every case.
struct CopyCase {
    const char* name;
    bool synchronize;
    bool withPlaying;
    uint32_t ownBytes;
    uint8_t expectedSeed;  // 0: nothing shown
};

class ConnectorCopyTest : public ConnectorTest, public ::testing::WithParamInterface<CopyCase> {};

// The returned buffer is filled from seed 10 and the audible one from seed 20, so the first byte
// drawn tells which of them was copied.
TEST_P(ConnectorCopyTest, CopiesTheAudibleBufferNotTheReturnedOne) {
    const CopyCase& k = GetParam();
    TFakeDisplay d(1024);
    TMMConnector c;
    c.SetAutoTrigger(false);
    c.SetSynchronize(k.synchronize);
    c.SetLevel1(&d);
    StartPcm(c, 16, 2, 44100, 2048);
    auto returned = Played(2048, 10);
    returned->Header()->dwBytesRecorded = k.ownBytes;
    auto audible = Played(2048, 20);
    if (k.withPlaying) returned->Header()->lpPlayingHdr = audible->Header();
    c.BufferReady(returned->Header());
    c.Trigger();
    if (k.expectedSeed == 0) {
        EXPECT_TRUE(d.Slices().empty());
    } else {
        ASSERT_EQ(d.Slices().size(), 1u);
        EXPECT_EQ(d.Slices()[0], Bytes(0, 1024, k.expectedSeed));
    }
}

// In the last case the playing header does hold 2048 bytes, but a returned buffer with nothing
// recorded still leads to no copy.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectorCopyTest,
                         ::testing::Values(CopyCase{"SynchronizedTakesThePlayingHeader", true, true, 2048, 20},
                                           CopyCase{"UnsynchronizedTakesItsOwn", false, true, 2048, 10},
                                           CopyCase{"NoPlayingHeaderTakesItsOwn", true, false, 2048, 10},
                                           CopyCase{"EmptyReturnedBufferShowsNothing", true, true, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device before the connector that says which of its buffers is audible:
// buffer k holds bytes seed k + i and has been heard for heardUs.
class TAudibleDevice final : public TMMDSPComponent, public IAudibleSource {
public:
    // The caller passes back the id of the buffer it already holds, and an unchanged id is
    // answered with Same and no copying. So asked counts the calls and copies counts the real
    // transfers.
    TAudible CopyAudible(void* dst, int32_t cap, TAudibleCopy& copy) override {
        ++asked;
        if (playing == 0) return TAudible::None;
        if (copy.id == playing) return TAudible::Same;
        ++copies;
        // The seed follows the buffer number: buffer 1 starts at byte 10, buffer 2 at 20, buffer 3
        // at 30.
        auto b = Played(2048, uint8_t(playing * 10));
        copy.bytes = std::min<int32_t>(cap, 2048);
        std::memcpy(dst, b->Data(), std::size_t(copy.bytes));
        copy.id = playing;
        copy.heardUs = heardUs;
        return TAudible::Copied;
    }
    void SetAudibleAsked(bool on) override { askedAtOwnPace = on; }
    uint64_t playing = 0;  // 0: nothing audible
    int64_t heardUs = 0;
    int asked = 0, copies = 0;
    bool askedAtOwnPace = false;
};

// Behind such a device each pass asks for the audible buffer and copies it
// only when it changed, paced from when it became audible, and the device is
// told so; the buffers the device hands back are not copied (they would show
// what is no longer heard); a pause asks for nothing.
TEST_F(ConnectorTest, BehindADeviceThatSaysWhatIsAudibleEachPassAsksForIt) {
    // Declared with the device ahead of the connector, so both outlive the connector that is
    // linked to them.
    TFakeDisplay d(1000);
    TAudibleDevice device;
    TMMConnector c;
    c.SetAutoTrigger(false);
    c.SetInput(&device);
    c.SetLevel1(&d);
    StartPcm(c, 16, 2, 44100, 2048);  // 176400 bytes a second
    EXPECT_TRUE(device.askedAtOwnPace);

    c.Trigger();
    EXPECT_TRUE(d.Slices().empty()) << "nothing audible yet";
    device.playing = 1;
    // The buffer has already been heard for 4000 us, so the copy is stamped that far in the past
    // and its later slices come due that much sooner.
    device.heardUs = 4000;
    c.Trigger();
    ASSERT_EQ(d.Slices().size(), 1u);
    EXPECT_EQ(d.Slices()[0], Bytes(0, 1000, 10));
    EXPECT_EQ(c.Stamp(), clock_.NowMicroseconds() - 4000);
    // 1000 bytes are 5669 us in: not heard yet 1000 us later, heard 2000 us later.
    clock_.Advance(1000);
    c.Trigger();
    EXPECT_EQ(d.Slices().size(), 1u);
    clock_.Advance(1000);
    c.Trigger();
    ASSERT_EQ(d.Slices().size(), 2u);
    EXPECT_EQ(d.Slices()[1], Bytes(1000, 1000, 10));
    // Three passes have drawn or waited on buffer 1, but its bytes were fetched once.
    EXPECT_EQ(device.copies, 1);

    // A buffer handed back copies nothing; the next pass takes the new one.
    auto returned = Played(2048, 77);
    auto audible = Played(2048, 88);
    // Neither seed 77 nor seed 88 may show up in the next slice, which has to be buffer 2 from the
    // device.
    returned->Header()->lpPlayingHdr = audible->Header();
    c.BufferReady(returned->Header());
    device.playing = 2;
    device.heardUs = 0;
    c.Trigger();
    ASSERT_EQ(d.Slices().size(), 3u);
    EXPECT_EQ(d.Slices()[2], Bytes(0, 1000, 20));

    const int asked = device.asked;
    c.Pause();
    device.playing = 3;
    c.Trigger();
    // The device has moved on to buffer 3, but a paused pass does not even ask; the pass after
    // Restart picks it up.
    EXPECT_EQ(device.asked, asked);
    c.Restart();
    c.Trigger();
    ASSERT_EQ(d.Slices().size(), 4u);
    EXPECT_EQ(d.Slices()[3], Bytes(0, 1000, 30));

    // Without Synchronize the device is not asked; the returned buffer shows.
    c.SetSynchronize(false);
    EXPECT_FALSE(device.askedAtOwnPace);
    device.playing = 4;
    c.BufferReady(returned->Header());
    c.Trigger();
    ASSERT_EQ(d.Slices().size(), 5u);
    EXPECT_EQ(d.Slices()[4], Bytes(0, 1000, 77));
    // Buffer 4 was never fetched: the total stays at buffers 1, 2 and 3 because the pass used the
    // returned buffer.
    EXPECT_EQ(device.copies, 3);
    c.SetSynchronize(true);
    EXPECT_TRUE(device.askedAtOwnPace);
    c.Stop();
    // Stopping also withdraws the notice, so the device is not left believing that someone still
    // asks.
    EXPECT_FALSE(device.askedAtOwnPace);
}

// Updated as buffers come back (RealTime off, AutoTrigger on), the connector
// takes the audible buffer from the hand-back as before and does not tell
// the device it asks.
TEST_F(ConnectorTest, UpdatedAsBuffersComeBackItTakesTheHandedBackAudibleBuffer) {
    TFakeDisplay d(1000);
    TAudibleDevice device;
    device.playing = 1;
    TMMConnector c;
    // Set before StartPcm opens the connector, since RealTime cannot be changed while it is open.
    c.SetRealTime(false);
    c.SetInput(&device);
    c.SetLevel1(&d);
    StartPcm(c, 16, 2, 44100, 2048);
    EXPECT_FALSE(device.askedAtOwnPace);
    auto returned = Played(2048, 77);
    auto audible = Played(2048, 88);
    returned->Header()->lpPlayingHdr = audible->Header();
    c.BufferReady(returned->Header());  // on the main thread: drawn at once
    ASSERT_EQ(d.Slices().size(), 1u);
    EXPECT_EQ(d.Slices()[0], Bytes(0, 1000, 88));
    EXPECT_EQ(device.asked, 0);
}

// A trigger from another thread cannot draw there, so it posts a request to the main thread. While
// one is pending a further trigger adds none, which keeps a fast device thread from flooding the
// queue.
TEST_F(ConnectorTest, TwoTriggersFromAnotherThreadPostOneUpdate) {
    TFakeDisplay d(512);
    TMMConnector c;
    c.SetAutoTrigger(false);
    c.SetLevel1(&d);
    int passes = 0;
    c.OnTrigger = [&](TComponent*) { ++passes; };
    StartPcm(c, 16, 2, 44100, 2048);
    auto b = Played(2048, 0);
    c.BufferReady(b->Header());
    std::thread([&] {
        c.Trigger();
        c.Trigger();
    }).join();
    EXPECT_EQ(c.TriggerPending(), 1);
    EXPECT_EQ(dispatcher_.pendingCount(), 1u);
    dispatcher_.pump();
    EXPECT_EQ(passes, 1);
    // Back at 0, or the next trigger would take the old request for one still queued and post
    // nothing.
    EXPECT_EQ(c.TriggerPending(), 0);
    // The request is answered, so the next one is posted again.
    std::thread([&] { c.Trigger(); }).join();
    dispatcher_.pump();
    EXPECT_EQ(passes, 2);
}

// The pending count has to drop on every way out of the posted update, including an exception and
// a disabled connector. A count stuck at 1 would suppress all later requests and freeze the
// displays.
TEST_F(ConnectorTest, PendingTriggerIsCountedDownWhenTheDisplayThrowsOrTheConnectorIsDisabled) {
    TFakeDisplay d(512);
    TMMConnector c;
    c.SetAutoTrigger(false);
    c.SetLevel1(&d);
    StartPcm(c, 16, 2, 44100, 2048);
    auto b = Played(2048, 0);
    c.BufferReady(b->Header());

    d.throwOnRefresh = true;
    std::thread([&] { c.Trigger(); }).join();
    // The display's exception passes through the update and the pump to the caller; the connector
    // does not swallow it.
    EXPECT_THROW(dispatcher_.pump(), std::runtime_error);
    EXPECT_EQ(c.TriggerPending(), 0);

    d.throwOnRefresh = false;
    std::thread([&] { c.Trigger(); }).join();
    c.SetEnabled(false);  // the request finds the connector disabled
    dispatcher_.pump();
    EXPECT_EQ(c.TriggerPending(), 0);

    c.SetEnabled(true);
    // Enabling posts a new start, which must run before the next buffer is handed over.
    dispatcher_.pump();
    c.BufferReady(b->Header());
    std::thread([&] { c.Trigger(); }).join();
    dispatcher_.pump();
    EXPECT_EQ(d.Slices().size(), 1u);  // the displays did not freeze
}

// Two starts end up in the queue, but the second finds the connector already refreshing. Counting
// it twice would leave the active count at 1 after Stop and keep the pump running for nobody.
TEST_F(ConnectorTest, SecondStartWhileRefreshingCountsOnceAndRunsOnePump) {
    TFakeDisplay d(512);
    TMMConnector c;
    c.SetLevel1(&d);
    const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    c.SetPWaveFormat(&f);
    c.Open();
    c.Start();                // posts a start
    c.SetEnabled(false);
    c.SetEnabled(true);       // posts another
    dispatcher_.pump();       // both starts run
    EXPECT_TRUE(c.Refreshing());
    EXPECT_EQ(TMMConnector::ActiveAutoCount(), 1);
    EXPECT_TRUE(TMMConnector::PumpRunning());
    EXPECT_EQ(dispatcher_.pendingCount(), 1u);  // one pump turn queued
    c.Stop();
    EXPECT_EQ(TMMConnector::ActiveAutoCount(), 0);
    // The turn that was already queued still runs, finds no active connector and queues no
    // successor.
    dispatcher_.pump();
    EXPECT_FALSE(TMMConnector::PumpRunning());
}

// Disabling takes a connector off the active count only if its start had put it there. Here the
// start is still queued, and toggling AutoTrigger afterwards must not change the count either.
TEST_F(ConnectorTest, DisablingBeforeRefreshingDoesNotDriveTheActiveCountNegative) {
    TMMConnector c;
    const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    c.SetPWaveFormat(&f);
    c.Open();
    c.Start();
    c.SetEnabled(false);  // the start is still queued: not refreshing yet
    EXPECT_EQ(TMMConnector::ActiveAutoCount(), 0);
    dispatcher_.pump();
    c.SetAutoTrigger(false);
    c.SetAutoTrigger(true);
    c.SetAutoTrigger(false);
    EXPECT_EQ(TMMConnector::ActiveAutoCount(), 0);
}

// The buffer arrives on another thread, but the pump draws from the main thread's queue. Four
// turns would use up the four 512-byte slices, and the extra turns show that nothing is drawn
// twice.
TEST_F(ConnectorTest, PumpFeedsAutoTriggeredConnectorsOnTheMainThread) {
    TFakeDisplay d(512);
    TMMConnector c;
    c.SetLevel1(&d);
    c.SetSynchronize(false);
    StartPcm(c, 16, 2, 44100, 2048);
    auto b = Played(2048, 0);
    std::thread([&] { c.BufferReady(b->Header()); }).join();
    for (int i = 0; i < 6; ++i) dispatcher_.pump();
    EXPECT_EQ(d.Slices().size(), 4u);
    for (auto id : d.threads) EXPECT_EQ(id, std::this_thread::get_id());
    c.SetSpeed(0);
    // Speeds outside 1 to 5000 are clamped to the nearer end: 0 becomes 1 and 6000 becomes 5000.
    EXPECT_EQ(c.GetSpeed(), 1);
    c.SetSpeed(6000);
    EXPECT_EQ(c.GetSpeed(), 5000);
}

// A request left behind would run on a destroyed connector, while removing too many would lose the
// other one's update. AutoTrigger is off on both so that no pump turn adds to the pending counts.
TEST_F(ConnectorTest, DestroyingOneConnectorRemovesOnlyItsOwnRequests) {
    TFakeDisplay d1(512), d2(512);
    auto c1 = std::make_unique<TMMConnector>();
    TMMConnector c2;
    for (TMMConnector* c : {c1.get(), &c2}) c->SetAutoTrigger(false);
    c1->SetLevel1(&d1);
    c2.SetLevel1(&d2);
    StartPcm(*c1, 16, 2, 44100, 2048);
    StartPcm(c2, 16, 2, 44100, 2048);
    auto b = Played(2048, 0);
    c1->BufferReady(b->Header());
    c2.BufferReady(b->Header());
    std::thread([&] {
        c1->Trigger();
        c2.Trigger();
    }).join();
    EXPECT_EQ(dispatcher_.pendingCount(), 2u);
    c1.reset();
    EXPECT_EQ(dispatcher_.pendingCount(), 1u);
    dispatcher_.pump();
    EXPECT_EQ(d2.Slices().size(), 1u);
    EXPECT_TRUE(d1.Slices().empty());
}

// The slice is as long as the whole copy, so each hand-over gives exactly one drawing. From
// another thread it is posted and waits for the pump; on the main thread it happens inside
// BufferReady.
TEST_F(ConnectorTest, WithoutRealTimeACopyFromADeviceThreadIsDrawnOnTheMainThread) {
    TFakeDisplay d(2048);
    TMMConnector c;
    c.SetRealTime(false);
    c.SetSynchronize(false);
    c.SetLevel1(&d);
    StartPcm(c, 16, 2, 44100, 2048);
    EXPECT_FALSE(c.Refreshing());
    auto b = Played(2048, 5);
    std::thread([&] { c.BufferReady(b->Header()); }).join();
    EXPECT_TRUE(d.Slices().empty());
    dispatcher_.pump();
    ASSERT_EQ(d.Slices().size(), 1u);
    EXPECT_EQ(d.threads[0], std::this_thread::get_id());
    // On the main thread the copy is shown at once.
    c.BufferReady(b->Header());
    EXPECT_EQ(d.Slices().size(), 2u);
}

// Pausing drops what was left of the copy, and the timer later makes a silent one due, so the
// displays fall to rest instead of holding their last picture.
TEST_F(ConnectorTest, PauseFillsTheCopyWithSilenceAndTheTimerFeedsItAgain) {
    for (int bits : {16, 8}) {
        TFakeDisplay d(1024);
        TMMConnector c;
        c.SetAutoTrigger(false);
        c.SetLevel1(&d);
        StartPcm(c, bits, 2, 44100, 2048);
        auto b = Played(2048, 1);
        c.BufferReady(b->Header());
        c.Pause();
        EXPECT_TRUE(c.PauseTimerActive());
        EXPECT_EQ(c.PauseTimerInterval(), 25u);
        EXPECT_FALSE(c.Due(dgLevel));
        c.BufferReady(b->Header());  // ignored while paused
        c.Trigger();
        EXPECT_TRUE(d.Slices().empty());
        ticker_.Tick(25);
        EXPECT_TRUE(c.Due(dgLevel));
        c.Trigger();
        ASSERT_EQ(d.Slices().size(), 1u);
        // Silence depends on the sample size: 8-bit PCM is unsigned with its middle at 0x80, while
        // 16-bit PCM is signed with its middle at 0.
        EXPECT_EQ(d.Slices()[0], std::vector<uint8_t>(1024, bits == 8 ? 0x80 : 0x00));
        c.Restart();
        EXPECT_FALSE(c.PauseTimerActive());
        c.Stop();
    }
}

// At 8000 bytes a second, 4096 bytes last 512 ms and give 525. The buffers lasting about 11, 46
// and 1024 ms all give 25.
TEST_F(ConnectorTest, PauseTimerIntervalFollowsTheBufferTime) {
    struct Case {
        int bits, channels;
        uint32_t rate;
        int32_t bufferSize;
        uint32_t interval;
    };
    for (const Case& k : {Case{16, 2, 44100, 2048, 25}, Case{16, 2, 44100, 8192, 25},
                          Case{8, 1, 8000, 4096, 525}, Case{8, 1, 8000, 8192, 25}}) {
        TMMConnector c;
        c.SetAutoTrigger(false);
        StartPcm(c, k.bits, k.channels, k.rate, k.bufferSize);
        c.Pause();
        EXPECT_EQ(c.PauseTimerInterval(), k.interval) << k.bufferSize << " bytes at " << k.rate;
        c.Stop();
        EXPECT_FALSE(c.PauseTimerActive());
    }
}

// The level pair stands for two separate meters, so linking one display to both leaves the second
// empty. The spectrum slots accept the same display twice and then treat it as two: it gets two
// formats and two slices a pass.
TEST_F(ConnectorTest, LevelPairRefusesTheSameMeterTwiceSpectrumSlotsDoNot) {
    TFakeDisplay m(1024), s(1024);
    TMMConnector c;
    c.SetAutoTrigger(false);
    c.SetSynchronize(false);
    c.SetLevel1(&m);
    c.SetLevel2(&m);
    EXPECT_EQ(c.Level2(), nullptr);
    c.SetSlot(8, &s);
    c.SetSlot(9, &s);
    EXPECT_EQ(c.GetSlot(9), &s);
    StartPcm(c, 16, 2, 44100, 2048);
    EXPECT_EQ(s.formats.size(), 4u);  // once per slot for the format, again at the start
    auto b = Played(2048, 0);
    c.BufferReady(b->Header());
    c.Trigger();
    EXPECT_EQ(m.Slices().size(), 1u);
    EXPECT_EQ(s.Slices().size(), 2u);  // fed once per slot
    // One call has to clear every slot that holds the display, since a leftover pointer would be
    // used after the display is gone.
    c.RemoveDisplay(&s);
    EXPECT_EQ(c.GetSlot(8), nullptr);
    EXPECT_EQ(c.GetSlot(9), nullptr);
}

// With a step of 256 the 1024-byte slices overlap. Offset 1024 is the last that fits, ending
// exactly at 2048; 1280 would end at 2304, so the sixth pass draws nothing.
TEST_F(ConnectorTest, OscilloscopeStepsBySliceStepOfItsReference) {
    TFakeDisplay scope(1024);
    TMMConnector c;
    c.SetAutoTrigger(false);
    c.SetSynchronize(false);
    scope.step = 256;
    c.SetSlot(4, &scope);
    StartPcm(c, 16, 2, 44100, 2048);
    auto b = Played(2048, 0);
    c.BufferReady(b->Header());
    for (int i = 0; i < 6; ++i) c.Trigger();
    ASSERT_EQ(scope.Slices().size(), 5u);  // offsets 0, 256, 512, 768, 1024
    EXPECT_EQ(scope.Slices()[4], Bytes(1024, 1024, 0));
}

// Displays understand PCM, so without conversion the connector stays idle rather than failing the
// start of the whole chain. The display is not even told a format.
TEST_F(ConnectorTest, NonPcmChainWithoutAutoConvertStartsButShowsNothing) {
    TFakeDisplay d(512);
    TMMConnector c;
    c.SetAutoTrigger(false);
    c.SetAutoConvert(false);
    c.SetLevel1(&d);
    WAVEFORMATEX f = MakePcmFormat(8, 1, 8000);
    f.wFormatTag = WAVE_FORMAT_MULAW;
    c.SetPWaveFormat(&f);
    c.Open();
    EXPECT_NO_THROW(c.Start());
    dispatcher_.pump();
    EXPECT_FALSE(c.Running());
    auto b = Played(2048, 0);
    c.BufferReady(b->Header());
    c.Trigger();
    EXPECT_TRUE(d.Slices().empty());
    EXPECT_TRUE(d.formats.empty());
}

// The format reported to the display is that of the converted data, 16-bit PCM, not the mu-law of
// the chain.
TEST_F(ConnectorTest, NonPcmChainIsConvertedForTheDisplays) {
    TFakeDisplay d(256);
    TMMConnector c;
    c.SetAutoTrigger(false);
    c.SetSynchronize(false);
    c.SetLevel1(&d);
    WAVEFORMATEX f = MakePcmFormat(8, 1, 8000);
    f.wFormatTag = WAVE_FORMAT_MULAW;
    c.SetPWaveFormat(&f);
    c.SetClock(&clock_);
    c.Open();
    c.Start();
    dispatcher_.pump();
    ASSERT_TRUE(c.Converting());
    ASSERT_FALSE(d.formats.empty());
    EXPECT_EQ(d.formats.back().wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(d.formats.back().wBitsPerSample, 16);
    TTestBuffer b(1024);
    std::memset(b.Data(), 0xFF, 1024);  // mu-law 0xFF is silence
    b.Header()->dwBytesRecorded = 1024;
    c.BufferReady(b.Header());
    // Each mu-law byte becomes one 16-bit sample, so 1024 bytes in give 2048 valid bytes out.
    EXPECT_EQ(c.ValidBytes(), 2048);
    c.Trigger();
    ASSERT_EQ(d.Slices().size(), 1u);
    EXPECT_EQ(d.Slices()[0], std::vector<uint8_t>(256, 0));
}

TEST_F(ConnectorTest, RealTimeCannotChangeWhileOpen) {
    TMMConnector c;
    c.Open();
    try {
        c.SetRealTime(false);
        // Reached only if the setter did not throw; without it the test would pass silently.
        FAIL();
    } catch (const EMMConnectorError& e) {
        EXPECT_EQ(e.what(), LoadCompStr(kMsgPropertyWhileOpen));
    }
    // The refused change must leave the old value in place.
    EXPECT_TRUE(c.GetRealTime());
    c.Close();
    c.SetRealTime(false);
    EXPECT_FALSE(c.GetRealTime());
}

// Disabling and stopping each reset the display once. With RefreshOnStop off, the last Stop leaves
// the picture as it was and the count stays at 2.
TEST_F(ConnectorTest, StopAndDisablingResetTheDisplays) {
    TFakeDisplay d(512);
    TMMConnector c;
    c.SetLevel1(&d);
    StartPcm(c, 16, 2, 44100, 2048);
    c.SetEnabled(false);
    EXPECT_EQ(d.resets, 1);
    c.SetEnabled(true);
    c.Stop();
    EXPECT_EQ(d.resets, 2);
    c.SetRefreshOnStop(false);
    StartPcm(c, 16, 2, 44100, 2048);
    c.Stop();
    EXPECT_EQ(d.resets, 2);
}

}  // namespace
}  // namespace velmaro
