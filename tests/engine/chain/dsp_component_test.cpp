/*
 * Checks the base rules by which audio components form a chain: links, formats, buffer sizes,
 * states, buffer traffic and running code on the main thread. A link is held on both sides, so
 * setting one end also changes its partner, and a format given to a producer is copied downstream
 * component by component. Loads travel up towards the source, while ready buffers travel down
 * towards the sink. A component must be opened before it can start, and changing its link, format
 * or buffer size stops it. The thread tests install a dispatcher and let the test's own thread act
 * as the main thread.
 */
#include "engine/chain/dsp_component.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "platform/core/dispatcher.h"
#include "platform/core/event.h"
#include "tests/support/chain_fakes.h"

using namespace velmaro;
using namespace velmaro::testing;

namespace {

struct Links : ::testing::Test {
    // Declared first so that it outlives the components, which may still write to it while they
    // are unlinked and destroyed.
    TCallLog log;
    TRecordingComponent a{&log, "a"}, b{&log, "b"}, c{&log, "c"}, d{&log, "d"};
};

}  // namespace

TEST_F(Links, SettingOneSideSetsTheOther) {
    b.SetInput(&a);
    EXPECT_EQ(a.GetOutput(), &b);
    EXPECT_EQ(b.GetInput(), &a);
    // The stored name is that of the partner's property, not b's own: b's input is fed by a's
    // Output. An unlink notice has to match this name as well as the partner.
    EXPECT_EQ(b.InputPropName(), "Output");
    EXPECT_EQ(a.OutputPropName(), "Input");
    c.SetOutput(&d);
    EXPECT_EQ(d.GetInput(), &c);
    EXPECT_EQ(d.InputPropName(), "Output");
}

TEST_F(Links, LinkingAProducerTakesItFromItsPreviousConsumer) {
    a.SetInput(&b);
    c.SetInput(&b);
    EXPECT_EQ(a.GetInput(), nullptr);
    EXPECT_EQ(b.GetOutput(), &c);
    EXPECT_EQ(c.GetInput(), &b);
}

TEST_F(Links, LinkingAConsumerTakesItFromItsPreviousProducer) {
    a.SetOutput(&c);
    b.SetOutput(&c);
    EXPECT_EQ(a.GetOutput(), nullptr);
    EXPECT_EQ(c.GetInput(), &b);
}

TEST_F(Links, LinksThatWouldCloseALoopOrUseAnUnpublishedSideAreIgnored) {
    TRecordingComponent head{&log, "head", /*publishesInput=*/false, true};
    TRecordingComponent tail{&log, "tail", true, /*publishesOutput=*/false};
    a.SetOutput(&b);
    b.SetOutput(&c);  // a -> b -> c
    struct Case {
        const char* what;
        std::function<void()> link;
    };
    const Case cases[] = {
        {"own input", [&] { b.SetInput(&b); }},
        {"own output", [&] { b.SetOutput(&b); }},
        {"downstream component as input", [&] { a.SetInput(&c); }},
        {"next component as input", [&] { a.SetInput(&b); }},
        {"upstream component as output", [&] { c.SetOutput(&a); }},
        {"a head as output", [&] { c.SetOutput(&head); }},
        {"a tail as input", [&] { a.SetInput(&tail); }},
    };
    // The cases run one after another on the same chain a -> b -> c, so every refusal must leave
    // it whole for the next. The log is cleared each time because building the links may already
    // have logged stops.
    for (const Case& k : cases) {
        log.Clear();
        k.link();
        EXPECT_EQ(a.GetInput(), nullptr) << k.what;
        EXPECT_EQ(a.GetOutput(), &b) << k.what;
        EXPECT_EQ(b.GetOutput(), &c) << k.what;
        EXPECT_EQ(c.GetOutput(), nullptr) << k.what;
        EXPECT_EQ(head.GetOutput(), nullptr) << k.what;
        EXPECT_EQ(tail.GetInput(), nullptr) << k.what;
        EXPECT_TRUE(log.WithOp("Stop").empty()) << k.what << ": a refused link stopped something";
    }
}

TEST_F(Links, RelinkingTheCurrentInputDoesNotStop) {
    b.SetInput(&a);
    b.Open();
    b.Start();
    log.Clear();
    b.SetInput(&a);
    EXPECT_TRUE(b.Started());
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(Links, ChangingALinkStopsTheComponentFirst) {
    b.SetInput(&a);
    b.Open();
    b.Start();
    b.SetInput(&c);
    EXPECT_FALSE(b.Started());
    // The log is not cleared in this test, so its front entry comes from the first SetInput, ahead
    // of Open and Start. It shows that an idle component, too, is stopped before its link is set.
    EXPECT_EQ(log.Entries().front(), "b.Stop");
}

TEST_F(Links, UnlinkNotifyIgnoresALinkThatNoLongerPointsBack) {
    b.SetInput(&a);
    // a stale notice: a claims to be b's input under another name
    b.UnlinkNotify(&a, true, "Input");
    EXPECT_EQ(b.GetInput(), &a);
    // c is not b's input at all
    b.UnlinkNotify(&c, true, "Output");
    EXPECT_EQ(b.GetInput(), &a);
    // Partner and property name both match now, so b drops its link. The two calls above each fail
    // on one of them: first the name, then the partner.
    b.UnlinkNotify(&a, true, "Output");
    EXPECT_EQ(b.GetInput(), nullptr);
    EXPECT_EQ(a.GetOutput(), &b) << "UnlinkNotify changes only the receiver";
    a.SetOutput(nullptr);  // the half link this test made must not outlive b
}

TEST_F(Links, DestroyingAComponentUnlinksBothPartners) {
    {
        TRecordingComponent mid{&log, "mid"};
        mid.SetInput(&a);
        mid.SetOutput(&b);
        const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
        a.SetPWaveFormat(&f);
        ASSERT_NE(b.GetPWaveFormat(), nullptr);
    }
    EXPECT_EQ(a.GetOutput(), nullptr);
    EXPECT_EQ(b.GetInput(), nullptr);
    EXPECT_EQ(b.GetPWaveFormat(), nullptr) << "the old output is told there is no format";
    EXPECT_NE(a.GetPWaveFormat(), nullptr);
}

TEST(ChainFormat, AFormatSetAtTheHeadReachesTheEndAsACopyPerComponent) {
    TToneSource src;
    TRecordingComponent mid;
    TRecordingSink sink;
    mid.SetInput(&src);
    sink.SetInput(&mid);
    src.SetPcmFormat(16, 2, 44100);
    ASSERT_NE(sink.GetPWaveFormat(), nullptr);
    EXPECT_EQ(sink.GetPWaveFormat()->nSamplesPerSec, 44100u);
    // Different addresses show that no component borrows its neighbour's format, so one can change
    // or go away without leaving the next with a dangling pointer.
    EXPECT_NE(sink.GetPWaveFormat(), mid.GetPWaveFormat());
    EXPECT_NE(mid.GetPWaveFormat(), src.GetPWaveFormat());
}

TEST(ChainFormat, LinkingHandsTheProducersFormatDown) {
    TToneSource src;
    TRecordingComponent mid;
    TRecordingSink sink;
    src.SetPcmFormat(8, 1, 8000);
    // The lower link is made first, while mid has no format. The later link to src must therefore
    // carry the format through mid to sink, not just to mid.
    sink.SetInput(&mid);
    mid.SetInput(&src);
    ASSERT_NE(sink.GetPWaveFormat(), nullptr);
    EXPECT_EQ(sink.GetPWaveFormat()->wBitsPerSample, 8);
    // Linking from the producer's side does the same.
    TRecordingSink other;
    sink.SetInput(nullptr);
    EXPECT_EQ(sink.GetPWaveFormat(), nullptr);
    mid.SetOutput(&other);
    ASSERT_NE(other.GetPWaveFormat(), nullptr);
}

TEST(ChainFormat, ClearingTheInputClearsTheFormatHereAndDownstream) {
    TToneSource src;
    TRecordingComponent mid;
    TRecordingSink sink;
    mid.SetInput(&src);
    sink.SetInput(&mid);
    src.SetPcmFormat(16, 2, 44100);
    mid.SetInput(nullptr);
    EXPECT_EQ(mid.GetPWaveFormat(), nullptr);
    EXPECT_EQ(sink.GetPWaveFormat(), nullptr);
    EXPECT_NE(src.GetPWaveFormat(), nullptr);
}

TEST(ChainFormat, WhileLoadingTheFormatIsKeptAndHandedOnAtLoaded) {
    TToneSource src;
    TRecordingSink sink;
    sink.SetInput(&src);
    // While this flag is set, a new format is stored but not passed on; Loaded clears the flag and
    // delivers it.
    src.SetState(csLoading, true);
    src.SetPcmFormat(16, 2, 44100);
    EXPECT_EQ(sink.GetPWaveFormat(), nullptr);
    src.Loaded();
    ASSERT_NE(sink.GetPWaveFormat(), nullptr);
    EXPECT_FALSE(src.HasState(csLoading));
}

TEST(ChainFormat, ChangingTheFormatOrBufferSizeStopsAStartedComponent) {
    TRecordingComponent c;
    c.Open();
    c.Start();
    const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    c.SetPWaveFormat(&f);
    EXPECT_FALSE(c.Started());
    // No new Open is needed: the format change stopped the component but left it open.
    c.Start();
    c.SetBufferSize(2048);  // unchanged: no stop
    EXPECT_TRUE(c.Started());
    c.SetBufferSize(4096);
    EXPECT_FALSE(c.Started());
}

TEST(ChainOpen, RealBufferSizeIsTheBufferSizeRoundedDownToWholeBlocks) {
    struct Case {
        int32_t bufferSize;
        int bits, channels;  // 0: no format
        int32_t real;
    };
    // Rounding down is size - size % block: 2050 with 4-byte frames gives 2048. A size below one
    // block is raised to one block instead of falling to 0, so 2 and 3 become 4. With no format
    // there is no block, and 2050 stays.
    const Case cases[] = {
        {2050, 16, 2, 2048}, {2, 16, 2, 4}, {2050, 0, 0, 2050}, {2048, 16, 2, 2048},
        {1000, 8, 1, 1000},  {1001, 16, 1, 1000}, {3, 16, 2, 4},
    };
    for (const Case& k : cases) {
        TRecordingComponent c;
        if (k.bits) {
            const WAVEFORMATEX f = MakePcmFormat(k.bits, k.channels, 44100);
            c.SetPWaveFormat(&f);
        }
        c.SetBufferSize(k.bufferSize);
        c.Open();
        EXPECT_EQ(c.GetBufferSize(), k.real) << k.bufferSize << " with " << k.bits << "x" << k.channels;
        c.Close();
        // The rounding does not overwrite the size that was set, so a later Open can round the
        // requested value afresh.
        EXPECT_EQ(c.GetBufferSize(), k.bufferSize) << "closed components report the size that was set";
    }
}

TEST(ChainOpen, AFormatWithoutBlockAlignmentNeverReachesADivision) {
    // PCM: repaired from bits and channels when the copy is taken.
    WAVEFORMATEX pcm = MakePcmFormat(16, 2, 44100);
    // Zero would be the divisor in the rounding, so the value has to be derived again: 2 channels
    // * 16 / 8 = 4 bytes per block, and 4 * 44100 = 176400 bytes per second.
    pcm.nBlockAlign = 0;
    pcm.nAvgBytesPerSec = 0;
    TRecordingComponent c;
    TRecordingSink sink;
    sink.SetInput(&c);
    c.SetPWaveFormat(&pcm);
    ASSERT_NE(sink.GetPWaveFormat(), nullptr);
    EXPECT_EQ(sink.GetPWaveFormat()->nBlockAlign, 4);
    EXPECT_EQ(sink.GetPWaveFormat()->nAvgBytesPerSec, 176400u);
    c.SetBufferSize(2050);
    c.Open();
    EXPECT_EQ(c.GetBufferSize(), 2048);

    // Compressed, or PCM too broken to repair: the buffer size stays as set.
    WAVEFORMATEX adpcm = MakePcmFormat(4, 1, 22050);
    adpcm.wFormatTag = 2;
    adpcm.nBlockAlign = 0;
    // Zero bits and zero channels make a repaired alignment 0 as well, so a PCM tag alone is not
    // enough to allow the division.
    WAVEFORMATEX empty = MakePcmFormat(0, 0, 44100);
    for (const WAVEFORMATEX* f : {&adpcm, &empty}) {
        TRecordingComponent d;
        d.SetPWaveFormat(f);
        d.SetBufferSize(2050);
        d.Open();
        EXPECT_EQ(d.GetBufferSize(), 2050);
    }
}

TEST(ChainOpen, StartNeedsOpenAndStopAndCloseClearTheFlags) {
    TRecordingComponent c;
    c.Start();
    EXPECT_FALSE(c.Started());
    c.Open();
    c.Start();
    EXPECT_TRUE(c.Opened());
    EXPECT_TRUE(c.Started());
    c.Stop();
    EXPECT_FALSE(c.Started());
    c.Close();
    EXPECT_FALSE(c.Opened());
}

TEST(ChainBuffers, ALoadWithoutInputOrHandlerLeavesThePresetValues) {
    TMMDSPComponent c;
    TTestBuffer buf(64);
    buf.PrepareLoad(64);
    // The caller presets this flag, and the component leaves it alone when nobody supplies data,
    // so false reads as no more data.
    bool more = false;
    c.BufferLoad(buf.Header(), more);
    EXPECT_FALSE(more);
    EXPECT_EQ(buf.Header()->dwBytesRecorded, 0u);
}

TEST(ChainBuffers, TheLoadEventComesBeforeTheInputIsAsked) {
    TToneSource src;
    TRecordingComponent mid;
    mid.SetInput(&src);
    src.SetPcmFormat(16, 2, 44100);
    std::vector<std::string> order;
    mid.OnBufferLoad = [&](TComponent* sender, TMMWaveHeader* h, bool&) {
        EXPECT_EQ(sender, &mid);
        // Still zero because the event runs before the request goes up to src; a handler that
        // looked for audio here would find none.
        EXPECT_EQ(h->dwBytesRecorded, 0u);
        order.push_back("mid event");
    };
    src.OnBufferLoad = [&](TComponent*, TMMWaveHeader*, bool&) { order.push_back("src event"); };
    TTestBuffer buf(64);
    EXPECT_TRUE(PullOnce(mid, buf, 64));
    EXPECT_EQ(order, (std::vector<std::string>{"mid event", "src event"}));
    EXPECT_EQ(buf.Valid(), src.ExpectedBytes(0, 16));
}

TEST(ChainBuffers, AHandlerCanFillTheBufferOfAComponentWithoutInput) {
    TMMDSPComponent c;
    c.OnBufferLoad = [](TComponent*, TMMWaveHeader* h, bool& more) {
        // The handler takes the place of a source, so it supplies the data, the valid length and
        // the flag. One byte of the eight then counts as audio.
        h->lpData[0] = 42;
        h->dwBytesRecorded = 1;
        more = true;
    };
    TTestBuffer buf(8);
    EXPECT_TRUE(PullOnce(c, buf, 8));
    EXPECT_EQ(buf.Valid(), std::vector<uint8_t>{42});
}

TEST(ChainBuffers, AReadyBufferRaisesTheEventThenTravelsToTheOutput) {
    TRecordingComponent a;
    TRecordingSink sink;
    sink.SetInput(&a);
    int events = 0;
    a.OnBufferReady = [&](TComponent* sender, TMMWaveHeader*) {
        EXPECT_EQ(sender, &a);
        EXPECT_EQ(sink.ReadyCount(), 0);
        ++events;
    };
    TTestBuffer buf(4);
    std::memcpy(buf.Data(), "\x01\x02\x03\x04", 4);
    buf.Header()->dwBytesRecorded = 3;
    a.BufferReady(buf.Header());
    EXPECT_EQ(events, 1);
    EXPECT_EQ(sink.ReceivedBytes(), (std::vector<uint8_t>{1, 2, 3}));
}

namespace {

class TRunThread final : public TMMDSPThread {
public:
    TRunThread(TMMDSPComponent* owner, std::function<void()> body) : TMMDSPThread(owner), body_(std::move(body)) {}
    // Waits here rather than in the base class, because body_ and the Execute override are gone by
    // the time a base destructor runs.
    ~TRunThread() override { WaitFor(); }

protected:
    void Execute() override { body_(); }

private:
    std::function<void()> body_;
};

struct Synchronizing : ::testing::Test {
    HeadlessDispatcher dispatcher;
    void SetUp() override { setMainDispatcher(&dispatcher); }
    // Unregisters the dispatcher while it still exists; the member is destroyed after TearDown.
    void TearDown() override { setMainDispatcher(nullptr); }
};

}  // namespace

TEST_F(Synchronizing, OnTheMainThreadTheMethodRunsAtOnce) {
    bool ran = false;
    DSPSynchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(dispatcher.pendingCount(), 0u);
}

TEST_F(Synchronizing, OnAThreadOutsideTheListTheMethodRunsThere) {
    std::thread::id ranOn;
    std::thread t([&] { DSPSynchronize([&] { ranOn = std::this_thread::get_id(); }); });
    // Taken before the join, because a joined std::thread reports an empty id.
    const auto id = t.get_id();
    t.join();
    EXPECT_EQ(ranOn, id);
    EXPECT_EQ(dispatcher.pendingCount(), 0u);
}

TEST_F(Synchronizing, OnAChainThreadTheMethodRunsOnTheMainThreadWhileTheThreadWaits) {
    TRecordingComponent owner;
    std::thread::id ranOn;
    bool after = false;
    TRunThread t(&owner, [&] {
        DSPSynchronize([&] { ranOn = std::this_thread::get_id(); });
        after = true;
    });
    EXPECT_EQ(t.Owner(), &owner);
    t.Resume();
    t.WaitFor();  // pumps: the thread's Synchronize runs in this wait
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(after);
}

TEST_F(Synchronizing, AnExceptionOfTheMethodReachesTheChainThread) {
    TRecordingComponent owner;
    bool caught = false;
    TRunThread t(&owner, [&] {
        try {
            // Thrown while the main thread runs the lambda, then carried back and raised out of
            // DSPSynchronize on the chain thread, where the catch sits.
            DSPSynchronize([] { throw EMMError("boom"); });
        } catch (const EMMError&) {
            caught = true;
        }
    });
    t.Resume();
    t.WaitFor();
    EXPECT_TRUE(caught);
}
