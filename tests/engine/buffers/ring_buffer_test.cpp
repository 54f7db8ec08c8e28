/*
 * Drives TMMRingBuffer through its public calls and checks what comes out byte for byte. Data goes
 * in as wave headers through Push and BufferReady and comes back through PullOnce, while Count,
 * BytesQueued, Primed and the event handlers show the queue's state between the steps. The fixture
 * supplies a dispatcher and a ring. The duplex cases share one opening sequence, and the other
 * modes wire a source or a sink to the ring. The last part of the suite runs producers and
 * consumers on separate threads.
 */
#include "engine/buffers/ring_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/core/dispatcher.h"
#include "platform/core/string_table.h"
#include "support/chain_fakes.h"

namespace velmaro {
namespace {

using testing::MakePcmFormat;
using testing::PullOnce;
using testing::TRecordingSink;
using testing::TTestBuffer;
using testing::TToneSource;

// Pushes size bytes, each byte = (seed + i) & 0xFF, as the wave input does.
void Push(TMMRingBuffer& ring, uint32_t size, uint8_t seed, uintptr_t user = 0) {
    // The buffer is local and is gone when Push returns, so a test that reads the bytes back later
    // relies on the ring having stored them by then.
    TTestBuffer b(size);
    for (uint32_t i = 0; i < size; ++i) b.Data()[i] = static_cast<uint8_t>(seed + i);
    b.Header()->dwBytesRecorded = size;
    b.Header()->dwUser = user;
    ring.BufferReady(b.Header());
}

// Must use the same formula as Push, since the tests compare its result with what was pushed. The
// cast wraps at 256: with seed 200, byte 56 is 0 again.
std::vector<uint8_t> Pattern(uint32_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (uint32_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i);
    return v;
}

class RingBufferTest : public ::testing::Test {
protected:
    // The dispatcher is in place before a test body opens the ring. TearDown clears it before the
    // fixture's members are destroyed, so the global pointer never outlives dispatcher_.
    void SetUp() override { setMainDispatcher(&dispatcher_); }
    void TearDown() override { setMainDispatcher(nullptr); }

    // Sets everything before Open, because an open ring refuses a changed count, size or mode. The
    // number of buffers also sets the priming threshold: reads answer silence until more than half
    // of them are held.
    void OpenDuplex(int32_t numBuffers, int32_t bufferSize = 2048) {
        const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
        ring_.SetPWaveFormat(&f);
        ring_.SetQueueMode(qmDuplex);
        ring_.SetNumBuffers(numBuffers);
        ring_.SetBufferSize(bufferSize);
        ring_.Open();
        ring_.Start();
    }

    // Declared before ring_, so it is destroyed after it.
    HeadlessDispatcher dispatcher_;
    TMMRingBuffer ring_;
};

// With 132 buffers half is 66, so 66 and 67 held elements lie on either side of the threshold.
TEST_F(RingBufferTest, DuplexReadsSilenceUntilMoreThanHalfFullThenTheOldestElement) {
    OpenDuplex(132);
    TTestBuffer out(2048);
    for (int i = 0; i < 66; ++i) Push(ring_, 2048, static_cast<uint8_t>(i));
    // 66 held is not more than half: still silence, with more to come.
    std::memset(out.Data(), 0x55, 2048);
    // The 0x55 fill tells silence that was really written from a buffer the ring left untouched.
    EXPECT_TRUE(PullOnce(ring_, out, 2048));
    EXPECT_EQ(out.Valid(), std::vector<uint8_t>(2048, 0));
    EXPECT_FALSE(ring_.Primed());

    Push(ring_, 2048, 66);
    // The read that sees 67 held primes but still answers silence.
    std::memset(out.Data(), 0x55, 2048);
    EXPECT_TRUE(PullOnce(ring_, out, 2048));
    EXPECT_EQ(out.Valid(), std::vector<uint8_t>(2048, 0));
    EXPECT_TRUE(ring_.Primed());
    EXPECT_EQ(ring_.Count(), 67);

    // Only now is an element taken, the one pushed first with seed 0, and the count drops from 67
    // to 66.
    EXPECT_TRUE(PullOnce(ring_, out, 2048));
    EXPECT_EQ(out.Valid(), Pattern(2048, 0));
    EXPECT_EQ(ring_.Count(), 66);
}

TEST_F(RingBufferTest, PartialReadLeavesTheRestAtTheHeadOfTheSameElement) {
    OpenDuplex(4);
    Push(ring_, 2048, 1);
    Push(ring_, 2048, 2);
    Push(ring_, 2048, 3);
    TTestBuffer out(2048);
    PullOnce(ring_, out, 2048);  // primes (3 > 2)
    ASSERT_TRUE(ring_.Primed());

    PullOnce(ring_, out, 1000);
    const std::vector<uint8_t> first = Pattern(2048, 1);
    EXPECT_EQ(out.Valid(), std::vector<uint8_t>(first.begin(), first.begin() + 1000));
    EXPECT_EQ(ring_.Count(), 3);
    // 1000 bytes of the first element are consumed but the element still counts as held: 6144 -
    // 1000 = 5144 bytes remain.
    EXPECT_EQ(ring_.BytesQueued(), 3 * 2048 - 1000);

    // Asks for 2048 bytes but gets the 1048 left in the first element, as a read does not run on
    // into the next one.
    PullOnce(ring_, out, 2048);
    EXPECT_EQ(out.Valid(), std::vector<uint8_t>(first.begin() + 1000, first.end()));
    EXPECT_EQ(ring_.Count(), 2);

    // Two of four elements is no longer more than half, yet data still comes: the threshold
    // matters for priming, not for each later read.
    PullOnce(ring_, out, 2048);
    EXPECT_EQ(out.Valid(), Pattern(2048, 2));
}

// On overflow the incoming buffer is lost, not the oldest one, so data already queued keeps its
// order.
TEST_F(RingBufferTest, FullQueueDropsTheBufferWithOverflowAndChangesNothingElse) {
    OpenDuplex(132);
    int overflows = 0;
    ring_.OnOverlow = [&](TComponent* s) {
        EXPECT_EQ(s, &ring_);
        ++overflows;
    };
    for (int i = 0; i < 132; ++i) Push(ring_, 2048, static_cast<uint8_t>(i));
    EXPECT_TRUE(ring_.IsFull());
    EXPECT_EQ(overflows, 0);
    Push(ring_, 2048, 200);
    EXPECT_EQ(overflows, 1);
    EXPECT_EQ(ring_.Count(), 132);
    EXPECT_EQ(ring_.BytesQueued(), 132 * 2048);
    EXPECT_EQ(ring_.BytesFree(), 0);

    // The oldest element is still the first pushed.
    TTestBuffer out(2048);
    PullOnce(ring_, out, 2048);  // priming
    PullOnce(ring_, out, 2048);
    EXPECT_EQ(out.Valid(), Pattern(2048, 0));
}

TEST_F(RingBufferTest, BufferLargerThanAnElementIsSplitNotCut) {
    OpenDuplex(6, 32);
    Push(ring_, 100, 7, 0x1234);
    // 100 bytes over 32-byte elements make 32 + 32 + 32 + 4, so the fourth element is only partly
    // filled and BytesQueued counts 100, not 128.
    EXPECT_EQ(ring_.Count(), 4);
    EXPECT_EQ(ring_.BytesQueued(), 100);
    // Four elements of 6 held: more than half, so one priming read.
    TTestBuffer out(64);
    PullOnce(ring_, out, 32);
    std::vector<uint8_t> got;
    // Checking for empty before each read keeps the silence of an empty queue out of the collected
    // bytes. Every piece must carry the dwUser of the buffer it was split from.
    while (!ring_.IsEmpty()) {
        PullOnce(ring_, out, 64);
        EXPECT_EQ(out.Header()->dwUser, 0x1234u);
        const auto v = out.Valid();
        got.insert(got.end(), v.begin(), v.end());
    }
    EXPECT_EQ(got, Pattern(100, 7));
}

// Two elements take 64 of the 100 bytes. The other 36 would need two more elements, but the loss
// is reported once for the whole buffer.
TEST_F(RingBufferTest, SplitBufferStoresWhatFitsAndReportsTheOverflow) {
    OpenDuplex(2, 32);
    int overflows = 0;
    ring_.OnOverlow = [&](TComponent*) { ++overflows; };
    Push(ring_, 100, 0);
    EXPECT_EQ(ring_.Count(), 2);
    EXPECT_EQ(ring_.BytesQueued(), 64);
    EXPECT_EQ(overflows, 1);
}

// One row of the empty-queue table. The name becomes part of the test name, so it must be unique
// and hold only letters, digits or underscores. expectedByte is not looked at when expectRepeat is
// set.
struct EmptyCase {
    const char* name;
    int bits;
    uint16_t tag;
    bool loopIfEmpty;
    uint8_t expectedByte;
    bool expectRepeat;
};

class RingBufferEmptyTest : public RingBufferTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(RingBufferEmptyTest, EmptyQueueAnswersSilenceOrTheLastElement) {
    const EmptyCase& c = GetParam();
    WAVEFORMATEX f = MakePcmFormat(c.bits, 1, 22050);
    f.wFormatTag = c.tag;
    ring_.SetPWaveFormat(&f);
    ring_.SetQueueMode(qmDuplex);
    ring_.SetNumBuffers(2);
    ring_.SetBufferSize(64);
    ring_.SetLoopIfEmpty(c.loopIfEmpty);
    ring_.Open();
    int empties = 0;
    ring_.OnEmpty = [&](TComponent*) { ++empties; };

    TTestBuffer out(64);
    // Both elements carry the same pattern, and two of two is more than half, so the first read
    // primes and the next two drain the queue.
    Push(ring_, 64, 9);
    Push(ring_, 64, 9);
    PullOnce(ring_, out, 64);  // primes
    PullOnce(ring_, out, 64);
    PullOnce(ring_, out, 64);
    ASSERT_TRUE(ring_.IsEmpty());
    // Reset so that only the read below is counted, whatever the reads before it raised.
    empties = 0;
    std::memset(out.Data(), 0x55, 64);
    // Asks for 48 of the 64 bytes, so a repeated element must be cut to the requested length.
    EXPECT_TRUE(PullOnce(ring_, out, 48));
    EXPECT_EQ(empties, 1);
    if (c.expectRepeat) {
        const std::vector<uint8_t> p = Pattern(64, 9);
        EXPECT_EQ(out.Valid(), std::vector<uint8_t>(p.begin(), p.begin() + 48));
    } else {
        EXPECT_EQ(out.Valid(), std::vector<uint8_t>(48, c.expectedByte));
    }
}

// 8-bit PCM is unsigned, so its silence is the midpoint 0x80, while 16-bit PCM is signed and rests
// at 0. The row with tag 2 repeats the last element even though loopIfEmpty is false.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingBufferEmptyTest,
    ::testing::Values(EmptyCase{"Pcm16Zeros", 16, WAVE_FORMAT_PCM, false, 0x00, false},
                      EmptyCase{"Pcm8Centre", 8, WAVE_FORMAT_PCM, false, 0x80, false},
                      EmptyCase{"LoopRepeatsLastRead", 16, WAVE_FORMAT_PCM, true, 0, true},
                      EmptyCase{"NonPcmRepeatsLastRead", 16, 2, false, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RingBufferTest, PropertiesClampIgnoreAndRefuseWhileOpen) {
    ring_.SetNumBuffers(1);
    EXPECT_EQ(ring_.GetNumBuffers(), 20);
    ring_.SetBufferSize(10);
    EXPECT_EQ(ring_.GetBufferSize(), 32);
    ring_.SetQueueMode(qmDuplex);
    ring_.Open();
    const std::string msg = LoadCompStr(kMsgPropertyWhileOpen);
    try {
        ring_.SetNumBuffers(40);
        // FAIL returns from the test, so a setter that does not throw cannot slip through to the
        // checks below.
        FAIL();
    } catch (const EMMBufferError& e) {
        EXPECT_EQ(e.what(), msg);
    }
    EXPECT_THROW(ring_.SetBufferSize(4096), EMMBufferError);
    EXPECT_THROW(ring_.SetQueueMode(qmRead), EMMBufferError);
    // A refused setter must leave the old value in place.
    EXPECT_EQ(ring_.GetNumBuffers(), 20);
    EXPECT_EQ(ring_.GetQueueMode(), qmDuplex);
    // Unchanged values are no change.
    EXPECT_NO_THROW(ring_.SetNumBuffers(20));
    EXPECT_NO_THROW(ring_.SetBufferSize(32));
    ring_.Close();
    EXPECT_NO_THROW(ring_.SetNumBuffers(40));
}

// Three of four elements prime the ring. After Stop and Start a single element is below the
// threshold again, so the read gives silence and the element stays queued.
TEST_F(RingBufferTest, StopDiscardsEverythingAndTheNextReadsPrimeAgain) {
    OpenDuplex(4, 64);
    for (int i = 0; i < 3; ++i) Push(ring_, 64, 1);
    TTestBuffer out(64);
    PullOnce(ring_, out, 64);
    ASSERT_TRUE(ring_.Primed());
    ring_.Stop();
    EXPECT_TRUE(ring_.IsEmpty());
    EXPECT_FALSE(ring_.Primed());
    ring_.Start();
    Push(ring_, 64, 1);
    std::memset(out.Data(), 0x55, 64);
    EXPECT_TRUE(PullOnce(ring_, out, 64));
    EXPECT_EQ(out.Valid(), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(ring_.Count(), 1);
}

TEST_F(RingBufferTest, WaitIfFullGivesUpAfterTheTimeOutWithOverflow) {
    OpenDuplex(2, 32);
    ring_.SetWaitIfFull(true);
    ring_.SetTimeOut(20);
    int overflows = 0;
    ring_.OnOverlow = [&](TComponent*) { ++overflows; };
    Push(ring_, 32, 0);
    Push(ring_, 32, 0);
    // Nothing reads here, so the wait can end only by the time-out, and the buffer is then dropped
    // like any other overflow.
    Push(ring_, 32, 0);  // returns after 20 ms at most
    EXPECT_EQ(overflows, 1);
    EXPECT_EQ(ring_.Count(), 2);
}

TEST_F(RingBufferTest, WaitingProducerStoresOnceAReaderMakesRoom) {
    OpenDuplex(2, 32);
    ring_.SetWaitIfFull(true);
    // Far longer than the test needs, so a producer that goes on does so because of the reader and
    // not the time-out.
    ring_.SetTimeOut(60000);
    Push(ring_, 32, 1);
    Push(ring_, 32, 2);
    std::thread producer([&] { Push(ring_, 32, 3); });
    while (ring_.WaitingProducers() == 0) std::this_thread::yield();
    TTestBuffer out(32);
    PullOnce(ring_, out, 32);  // priming read
    PullOnce(ring_, out, 32);  // takes element 1
    // Join before checking the count: until the producer has stored its buffer, the queue may hold
    // one element instead of two.
    producer.join();
    EXPECT_EQ(ring_.Count(), 2);
    PullOnce(ring_, out, 32);
    EXPECT_EQ(out.Valid(), Pattern(32, 2));
    PullOnce(ring_, out, 32);
    EXPECT_EQ(out.Valid(), Pattern(32, 3));
}

TEST_F(RingBufferTest, WaitingProducerGivesUpOnStop) {
    OpenDuplex(2, 32);
    ring_.SetWaitIfFull(true);
    ring_.SetTimeOut(60000);
    int overflows = 0;
    ring_.OnOverlow = [&](TComponent*) { ++overflows; };
    Push(ring_, 32, 1);
    Push(ring_, 32, 2);
    std::thread producer([&] { Push(ring_, 32, 3); });
    while (ring_.WaitingProducers() == 0) std::this_thread::yield();
    // Stop has to release the blocked producer. Its buffer is neither stored nor reported as an
    // overflow.
    ring_.Stop();
    producer.join();
    EXPECT_TRUE(ring_.IsEmpty());
    EXPECT_EQ(overflows, 0);
}

TEST_F(RingBufferTest, ReadModeServesTheInputsDataInOrderAndEndsWithIt) {
    TToneSource src;
    src.SetPcmFormat(16, 2, 8000);
    src.TotalFrames = 3000;  // 12000 bytes
    ring_.SetInput(&src);
    ring_.SetQueueMode(qmRead);
    // Room for the whole input, so the first fill holds all of it and no
    // read finds the queue empty before the end.
    ring_.SetNumBuffers(16);
    // 16 elements of 1024 bytes hold 16384 bytes, more than the 12000 of the input.
    ring_.SetBufferSize(1024);
    std::atomic<int> fills{0};
    ring_.OnFillQueue = [&](TComponent*) { fills.fetch_add(1); };
    src.Open();
    ring_.Open();
    ring_.Start();
    std::vector<uint8_t> got;
    TTestBuffer out(1024);
    bool more = true;
    // The guard turns an input that never ends into a failed check instead of a hang.
    for (int guard = 0; more && guard < 1000; ++guard) {
        more = PullOnce(ring_, out, 1024);
        // Appended even when PullOnce returned false, since the last read may still carry data.
        const auto v = out.Valid();
        got.insert(got.end(), v.begin(), v.end());
    }
    EXPECT_FALSE(more);
    EXPECT_EQ(got, src.ExpectedBytes(0, 3000));
    // Only a lower bound, as the number of fills is not fixed by the test.
    EXPECT_GE(fills.load(), 1);
    ring_.Close();
}

TEST_F(RingBufferTest, ReadModeWithAnInputThatDeliversNothingAnswersZeroBytes) {
    TRecordingSink empty;  // no Input: loads come back with 0 bytes
    ring_.SetInput(&empty);
    ring_.SetQueueMode(qmRead);
    ring_.SetTimeOut(100);
    ring_.Open();
    ring_.Start();
    TTestBuffer out(2048);
    // Unlike an empty duplex queue, this answers false and no bytes instead of silence.
    EXPECT_FALSE(PullOnce(ring_, out, 2048));
    EXPECT_EQ(out.Header()->dwBytesRecorded, 0u);
    ring_.Close();
}

TEST_F(RingBufferTest, WriteModePassesEveryByteOnToTheOutputAndStopFlushesTheRest) {
    TRecordingSink sink;
    ring_.SetOutput(&sink);
    ring_.SetQueueMode(qmWrite);
    ring_.SetNumBuffers(16);
    ring_.SetBufferSize(256);
    ring_.SetWaitIfFull(true);
    ring_.Open();
    ring_.Start();
    std::vector<uint8_t> sent;
    // 40 buffers of 256 bytes are 10240 bytes against a capacity of 4096, so the output must drain
    // the queue while pushing goes on. WaitIfFull makes Push wait for room instead of dropping
    // data.
    for (int i = 0; i < 40; ++i) {
        Push(ring_, 256, static_cast<uint8_t>(i * 3));
        const auto p = Pattern(256, static_cast<uint8_t>(i * 3));
        sent.insert(sent.end(), p.begin(), p.end());
    }
    // Must come before the comparison: in write mode Stop passes the queued rest on to the sink,
    // where in duplex mode it discards it.
    ring_.Stop();
    EXPECT_EQ(sink.ReceivedBytes(), sent);
    EXPECT_TRUE(ring_.IsEmpty());
    ring_.Close();
}

TEST_F(RingBufferTest, NoneModePassesBothWays) {
    TToneSource src;
    src.SetPcmFormat(16, 1, 8000);
    TRecordingSink sink;
    ring_.SetInput(&src);
    ring_.SetOutput(&sink);
    src.Open();
    ring_.Open();
    TTestBuffer b(100);
    EXPECT_TRUE(PullOnce(ring_, b, 100));
    // 100 bytes of 16-bit mono are 50 frames.
    EXPECT_EQ(b.Valid(), src.ExpectedBytes(0, 50));
    ring_.BufferReady(b.Header());
    EXPECT_EQ(sink.ReceivedBytes(), src.ExpectedBytes(0, 50));
}

// A producer and a consumer on their own threads: every element the consumer
// gets is whole (no torn copy), in order, and none comes twice; what is
// missing was reported as an overflow.
TEST_F(RingBufferTest, ProducerAndConsumerThreadsLoseNothingUnreported) {
    OpenDuplex(16, 256);
    std::atomic<int> overflows{0};
    ring_.OnOverlow = [&](TComponent*) { overflows.fetch_add(1); };
    constexpr int kBuffers = 4000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        TTestBuffer b(256);
        for (int n = 1; n <= kBuffers; ++n) {
            // Fills the whole element with its own number, 64 times over, so a copy mixed from two
            // buffers shows up as differing values.
            for (int i = 0; i < 256; i += 4) std::memcpy(b.Data() + i, &n, 4);
            b.Header()->dwBytesRecorded = 256;
            ring_.BufferReady(b.Header());
            if (n % 8 == 0) std::this_thread::yield();
        }
        done = true;
    });
    std::vector<int> seen;
    std::thread consumer([&] {
        TTestBuffer out(256);
        // done is read before IsEmpty. Once it is true no further push can come, so an empty queue
        // then really is the end.
        while (!done || !ring_.IsEmpty()) {
            PullOnce(ring_, out, 256);
            const uint8_t* d = out.Data();
            int first;
            std::memcpy(&first, d, 4);
            for (uint32_t i = 0; i < out.Header()->dwBytesRecorded; i += 4) {
                int v;
                std::memcpy(&v, d + i, 4);
                // Inside the lambda a failed ASSERT ends only the consumer thread's function, not
                // the test.
                ASSERT_EQ(v, first);
            }
            // Numbers start at 1, so a leading 0 means the read was answered with silence and is
            // not counted.
            if (first != 0) seen.push_back(first);
        }
    });
    producer.join();
    consumer.join();
    // Strictly rising numbers rule out both a wrong order and a repeated element.
    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]);
    // Each push fills exactly one element, so it is either seen or reported, and the two must add
    // up to 4000.
    EXPECT_EQ(static_cast<int>(seen.size()) + overflows.load(), kBuffers);
}

}  // namespace
}  // namespace velmaro
