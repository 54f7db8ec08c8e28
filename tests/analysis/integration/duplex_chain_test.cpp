// The program's duplex chain end to end, both null devices as fast as they
// go, while the main thread changes the volume and the bands:
//
//   null capture (a ramp) -> [capture check] -> ring buffer (qmDuplex) ->
//   [ring reader check] -> volume -> equalizer -> [beforeOutput] -> wave
//   output -> [played]
//
// The ramp tells every captured buffer apart. The capture check notes which
// buffers the ring buffer stored (a push that raised no overflow); the reader
// check sees what the ring buffer hands out. Its rules allow exactly this:
// stored buffers come out once each, in order; silence while it primes and
// once per empty read; pushes finding it full are dropped with an overflow;
// what it holds at the stop is discarded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "analysis/dsp/equalizer.h"
#include "engine/buffers/ring_buffer.h"
#include "engine/buffers/volume.h"
#include "engine/devices/wave_in.h"
#include "engine/devices/wave_out.h"
#include "platform/core/dispatcher.h"
#include "platform/wave/null_driver.h"
#include "platform/wave/wave_driver.h"
#include "platform/wave/wave_in_null.h"
#include "tests/support/stream_tap.h"

namespace velmaro {
namespace {

using testing::FirstDifference;
using testing::TStreamTap;

// A run of the ramp: its first sample and its length.
struct TRampPiece {
    uint16_t first = 0;
    uint32_t frames = 0;
    bool operator==(const TRampPiece&) const = default;
};

// Whether the 16-bit stereo frames at data are one run of the ramp (both
// channels alike, each frame one more than the last); its first sample.
bool IsRamp(const char* data, uint32_t frames, uint16_t& first) {
    uint16_t prev = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        uint16_t l, r;
        std::memcpy(&l, data + 4 * i, 2);
        std::memcpy(&r, data + 4 * i + 2, 2);
        if (l != r || (i > 0 && l != static_cast<uint16_t>(prev + 1))) return false;
        if (i == 0) first = l;
        prev = l;
    }
    return true;
}

// Between the capture and the ring buffer (the capture's thread).
class TCaptureCheck final : public TMMDSPComponent {
public:
    explicit TCaptureCheck(const std::atomic<int>& overflows) : overflows_(overflows) {}

    void BufferReady(TMMWaveHeader* h) override {
        const uint32_t frames = h->dwBytesRecorded / 4;
        uint16_t first = 0;
        const bool ramp = IsRamp(h->lpData, frames, first);
        const int before = overflows_.load();
        TMMDSPComponent::BufferReady(h);
        const bool stored = frames > 0 && overflows_.load() == before;
        std::lock_guard lk(mutex_);
        if (frames == 0) return;
        if (!ramp) ++notRamp;
        // The capture itself runs on without a gap or a repeat.
        if (captured > 0 && first != static_cast<uint16_t>(next_)) ++gaps;
        next_ = static_cast<uint16_t>(first + frames);
        ++captured;
        if (stored) stored_.push_back({first, frames});
    }

    std::vector<TRampPiece> Stored() const {
        std::lock_guard lk(mutex_);
        return stored_;
    }

    // Read once both devices have stopped.
    int captured = 0;
    int notRamp = 0;
    int gaps = 0;

private:
    const std::atomic<int>& overflows_;
    mutable std::mutex mutex_;
    uint16_t next_ = 0;
    std::vector<TRampPiece> stored_;
};

// Between the ring buffer and the volume stage (the output's thread).
class TRingReadCheck final : public TMMDSPComponent {
public:
    void BufferLoad(TMMWaveHeader* h, bool& MoreBuffers) override {
        TMMDSPComponent::BufferLoad(h, MoreBuffers);
        const uint32_t frames = h->dwBytesRecorded / 4;
        const bool silent = std::all_of(h->lpData, h->lpData + h->dwBytesRecorded, [](char c) { return c == 0; });
        uint16_t first = 0;
        std::lock_guard lk(mutex_);
        if (!MoreBuffers) ++ended;
        if (silent) {
            // Silence for an empty read (the ring raised OnEmpty in this
            // pull), or while it primes: at the start, and again once the
            // stop has begun (a stopped ring primes anew).
            if (emptiesNoted_ > 0) {
                --emptiesNoted_;
                ++silentAfterData;
            } else if (reads_.empty() || stopping.load()) {
                ++priming;
            } else {
                ++unexplainedSilence;
            }
        } else if (!IsRamp(h->lpData, frames, first)) {
            ++notRamp;
        } else {
            reads_.push_back({first, frames});
        }
    }

    // The ring's OnEmpty, raised on this thread inside the pull.
    void NoteEmpty() {
        std::lock_guard lk(mutex_);
        ++emptiesNoted_;
    }

    std::vector<TRampPiece> Reads() const {
        std::lock_guard lk(mutex_);
        return reads_;
    }

    // Read once both devices have stopped.
    int priming = 0;
    int silentAfterData = 0;
    int unexplainedSilence = 0;
    int notRamp = 0;
    int ended = 0;
    std::atomic<bool> stopping{false};  // set by the test before it stops the chain

private:
    mutable std::mutex mutex_;
    int emptiesNoted_ = 0;
    std::vector<TRampPiece> reads_;
};

class DuplexChainEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        setMainDispatcher(&dispatcher_);
        setWaveDriver(&out_);
        setWaveInDriver(&in_);
    }
    void TearDown() override {
        setWaveInDriver(nullptr);
        setWaveDriver(nullptr);
        setMainDispatcher(nullptr);
    }

    HeadlessDispatcher dispatcher_;
    NullWaveDriver out_{NullWaveDriver::Pace::AsFastAsPossible};
    NullWaveInDriver in_{NullWaveInDriver::Pace::AsFastAsPossible, NullWaveInDriver::Content::Ramp};
};

TEST_F(DuplexChainEndToEnd, PlaysMinutesOfTheCaptureLosingOnlyWhatTheRingBufferDrops) {
    constexpr int32_t kNumBuffers = 132;
    constexpr int32_t kBufferSize = 2048;
    constexpr uint64_t kMinBytes = uint64_t{2} * 60 * 44100 * 4;
    constexpr uint32_t kMinChanges = 200;
    std::atomic<int> overflows{0}, empties{0}, errors{0};
    std::atomic<int> inStops{0}, outStops{0}, stopsOffMain{0};

    TMMWaveIn input;
    TCaptureCheck capture(overflows);
    TMMRingBuffer ring;
    TRingReadCheck reader;
    TMMVolume volume;
    TMMEqualizer equalizer;
    TStreamTap beforeOutput("beforeOutput");
    TMMWaveOut output;
    TStreamTap played("played");

    // As the equalizer window sets them up, the output's settings copied.
    output.SetNumBuffers(kNumBuffers);
    output.SetBufferSize(kBufferSize);
    output.SetCallBackMode(cmThread);
    input.SetMode(mStereo);
    input.SetBitLength(b16Bit);
    input.SetSampleRate(44100);
    input.SetCallBackMode(cmThread);
    input.SetNumBuffers(kNumBuffers);
    input.SetBufferSize(kBufferSize);
    ring.SetQueueMode(qmDuplex);
    ring.SetNumBuffers(kNumBuffers);
    ring.SetBufferSize(kBufferSize);
    for (int i = 0; i < 10; ++i) {
        const double centre = 31.25 * (1 << i);
        equalizer.Filters().Add(float(centre / 1.41421356), float(std::min(centre * 1.41421356, 22050.0)), 0.0f);
    }
    capture.SetInput(&input);
    ring.SetInput(&capture);
    reader.SetInput(&ring);
    volume.SetInput(&reader);
    equalizer.SetInput(&volume);
    beforeOutput.SetInput(&equalizer);
    output.SetInput(&beforeOutput);
    played.SetInput(&output);

    ring.OnOverlow = [&](TComponent*) { overflows.fetch_add(1); };
    ring.OnEmpty = [&](TComponent*) {
        empties.fetch_add(1);
        reader.NoteEmpty();
    };
    auto onStop = [&](std::atomic<int>& count) {
        return [&](TComponent*) {
            count.fetch_add(1);
            if (!mainDispatcher().isMainThread()) stopsOffMain.fetch_add(1);
        };
    };
    input.OnStop = onStop(inStops);
    output.OnStop = onStop(outStops);
    input.OnError = output.OnError = [&](TComponent*) { errors.fetch_add(1); };

    input.StartDevice();
    ASSERT_TRUE(input.State() & wiRecording);
    ASSERT_TRUE(output.State() & wsPlaying);

    uint32_t rng = 777;
    uint32_t step = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (played.ReadyBytes() < kMinBytes || step < kMinChanges) {
        rng = rng * 1664525u + 1013904223u;
        volume.SetVolume(static_cast<int32_t>(rng % (kMaxVolume + 1)));
        if (step % 4 == 0) volume.SetPanning(static_cast<int32_t>((rng >> 8) % (2 * kVolumeRange + 1)) - kVolumeRange);
        equalizer.Filters()[static_cast<int>(step % 10)]->SetGain(static_cast<float>(int((rng >> 16) % 25) - 12));
        if (step % 31 == 30) equalizer.SetEnabled(!equalizer.GetEnabled());
        ++step;
        dispatcher_.waitPumping([] { return false; }, std::chrono::milliseconds(2));
        ASSERT_TRUE(std::chrono::steady_clock::now() < deadline) << "played only " << played.ReadyBytes() << " bytes";
        ASSERT_EQ(outStops.load() + inStops.load(), 0) << "a device stopped by itself";
    }
    reader.stopping.store(true);
    input.StopDevice();
    // Either device may have met a buffer in hand: its stop ends when that is done.
    ASSERT_TRUE(dispatcher_.waitPumping(
        [&] { return !(input.State() & wiRecording) && !(output.State() & wsPlaying); }, std::chrono::seconds(20)));
    input.CloseDevice();
    ASSERT_TRUE(dispatcher_.waitPumping([&] { return output.State() == wsClosed; }, std::chrono::seconds(20)));
    EXPECT_EQ(input.State(), wiClosed);
    EXPECT_EQ(inStops.load(), 1);
    EXPECT_EQ(outStops.load(), 1);
    EXPECT_EQ(stopsOffMain.load(), 0);
    EXPECT_EQ(errors.load(), 0);

    // The capture: one ramp, each pushed buffer either stored or dropped
    // with an overflow.
    const std::vector<TRampPiece> stored = capture.Stored();
    EXPECT_EQ(capture.notRamp, 0);
    EXPECT_EQ(capture.gaps, 0);
    EXPECT_EQ(capture.captured, static_cast<int>(stored.size()) + overflows.load());

    // What the ring buffer handed out: the stored buffers in order, each
    // once, up to the ones it still held at the stop; silence only while
    // priming (at the start, and again once the stop has begun) or once per
    // empty read; never the end of the stream.
    const std::vector<TRampPiece> reads = reader.Reads();
    EXPECT_EQ(reader.notRamp, 0);
    EXPECT_EQ(reader.ended, 0);
    EXPECT_GT(reader.priming, 0);
    EXPECT_EQ(reader.silentAfterData, empties.load());
    EXPECT_EQ(reader.unexplainedSilence, 0);
    ASSERT_LE(reads.size(), stored.size());
    EXPECT_LE(stored.size() - reads.size(), static_cast<std::size_t>(kNumBuffers));
    const auto parted = std::mismatch(reads.begin(), reads.end(), stored.begin());
    EXPECT_TRUE(parted.first == reads.end())
        << "read " << parted.first - reads.begin() << " is the ramp from " << parted.first->first
        << ", stored was from " << parted.second->first;

    // The output played what it loaded, in order, up to the buffers it had
    // queued when it stopped.
    const std::vector<TStreamTap::Entry> loaded = beforeOutput.LoadedEntries();
    const std::vector<TStreamTap::Entry> playedList = played.Ready();
    EXPECT_EQ(FirstDifference(loaded, playedList, false), "");
    EXPECT_LE(loaded.size() - playedList.size(), static_cast<std::size_t>(kNumBuffers));
    EXPECT_GE(played.ReadyBytes(), kMinBytes);
}

}  // namespace
}  // namespace velmaro
