// The ALSA writer's choices of ring, start, top-up and hand-back, played
// against a device that consumes on the test's clock: a pool of any size
// plays every frame in order, from the first round on, without running dry.
// Nothing waits for real time: the writer runs no thread here, and the test
// moves the clock from one event (the writer's wake-up, the device's next
// period, the engine's next step) to the next.
#ifdef VELMARO_HAVE_ALSA
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/wave/alsa_writer.h"
#include "wave_test_util.h"

namespace velmaro {
namespace {

using namespace wavetest;
using Clock = AlsaWavePort::Clock;
using std::chrono::nanoseconds;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBufferBytes = 2048;  // the engine's default buffer
constexpr uint32_t kBlock = 4;           // 16-bit stereo: one frame holds its own index
constexpr uint32_t kFramesPerBuffer = kBufferBytes / kBlock;
constexpr uint64_t kToneFrames = 4 * kRate;
// How long the engine's device thread takes to refill a returned buffer.
constexpr nanoseconds kRefillTime = std::chrono::milliseconds(1);

nanoseconds timeOf(uint64_t frames) { return nanoseconds(frames * 1000000000 / kRate); }
uint64_t framesIn(nanoseconds t) { return static_cast<uint64_t>(t.count()) * kRate / 1000000000; }

// A device that plays on the test's clock, as a sound card's DMA or a sound
// server does: from its start it takes a period from the ring at every
// period boundary and plays it during the period after. A period that finds
// less than a period in the ring is an underrun.
class ClockedPcm final : public AlsaPcmIo {
public:
    ClockedPcm(const Clock::time_point& now, uint64_t ring, uint64_t period, uint64_t startAt, bool canPause)
        : now_(now), ring_(ring), period_(period), startAt_(startAt), canPause_(canPause) {}

    snd_pcm_state_t state() override {
        advance();
        return state_;
    }
    int delay(snd_pcm_sframes_t* frames) override {
        advance();
        if (state_ == SND_PCM_STATE_XRUN) return -EPIPE;
        *frames = static_cast<snd_pcm_sframes_t>(written_ - heard());
        return 0;
    }
    int start() override {
        if (state_ != SND_PCM_STATE_PREPARED || ring_data_.empty()) return -EBADFD;
        run();
        return 0;
    }
    int prepare() override {
        advance();
        state_ = SND_PCM_STATE_PREPARED;
        ring_data_.clear();
        written_ = pulled_ = pulls_ = 0;
        return 0;
    }
    int drop() override {
        state_ = SND_PCM_STATE_SETUP;
        ring_data_.clear();
        return 0;
    }
    int pause(bool on) override {
        if (!canPause_) return -ENOSYS;
        advance();
        if (on && state_ == SND_PCM_STATE_RUNNING) {
            pausedAt_ = now_;
            state_ = SND_PCM_STATE_PAUSED;
        } else if (!on && state_ == SND_PCM_STATE_PAUSED) {
            startedAt_ += now_ - pausedAt_;
            state_ = SND_PCM_STATE_RUNNING;
        }
        return 0;
    }
    snd_pcm_sframes_t writei(const void* data, snd_pcm_uframes_t frames) override {
        advance();
        if (state_ == SND_PCM_STATE_XRUN) return -EPIPE;
        const uint64_t room = ring_ - ring_data_.size();
        if (room == 0) return -EAGAIN;
        const uint64_t n = std::min<uint64_t>(frames, room);
        const auto* p = static_cast<const char*>(data);
        for (uint64_t i = 0; i < n; ++i) {
            uint32_t v = 0;
            std::memcpy(&v, p + i * kBlock, kBlock);
            ring_data_.push_back(v);
        }
        written_ += n;
        if (state_ == SND_PCM_STATE_PREPARED && ring_data_.size() >= startAt_) run();
        return static_cast<snd_pcm_sframes_t>(n);
    }
    int recover(int) override { return prepare(); }

    // Takes the periods due by now.
    void advance() {
        while (state_ == SND_PCM_STATE_RUNNING && nextPull() <= now_) {
            ++pulls_;
            const uint64_t n = std::min<uint64_t>(period_, ring_data_.size());
            for (uint64_t i = 0; i < n; ++i) {
                played_.push_back(ring_data_.front());
                ring_data_.pop_front();
            }
            pulled_ += n;
            if (n < period_) {
                underruns_.push_back(played_.size());
                state_ = SND_PCM_STATE_XRUN;
            }
        }
    }
    Clock::time_point nextPull() const {
        return state_ == SND_PCM_STATE_RUNNING ? startedAt_ + timeOf(pulls_ * period_) : Clock::time_point::max();
    }

    const std::vector<uint32_t>& played() const { return played_; }
    // For each underrun, how many frames had been played before it.
    const std::vector<size_t>& underruns() const { return underruns_; }
    const std::vector<Clock::time_point>& starts() const { return starts_; }

private:
    void run() {
        state_ = SND_PCM_STATE_RUNNING;
        startedAt_ = now_;
        starts_.push_back(now_);
    }
    // A frame is heard a period after it was taken.
    uint64_t heard() const {
        if (state_ != SND_PCM_STATE_RUNNING && state_ != SND_PCM_STATE_PAUSED) return pulled_;
        const uint64_t byClock = framesIn(std::chrono::duration_cast<nanoseconds>(
            (state_ == SND_PCM_STATE_PAUSED ? pausedAt_ : now_) - startedAt_));
        return std::min(pulled_, byClock > period_ ? byClock - period_ : 0);
    }

    const Clock::time_point& now_;
    const uint64_t ring_, period_, startAt_;
    const bool canPause_;
    snd_pcm_state_t state_ = SND_PCM_STATE_PREPARED;
    std::deque<uint32_t> ring_data_;
    uint64_t written_ = 0, pulled_ = 0, pulls_ = 0;
    Clock::time_point startedAt_{}, pausedAt_{};
    std::vector<uint32_t> played_;
    std::vector<size_t> underruns_;
    std::vector<Clock::time_point> starts_;
};

// The engine's side, as the wave output device plays a tone: a pool of
// buffers filled in order, written at the start with the device held, each
// refilled a moment after it comes back. As a taker it asks for the played
// buffers itself, with the batch the engine asks for.
class PoolPlayer {
public:
    PoolPlayer(int buffers, bool taker) : taker_(taker), blocks_(static_cast<size_t>(buffers)) {
        for (auto& b : blocks_) b = std::make_unique<Block>(kBufferBytes);
        const uint32_t bufferMs = kBufferBytes * 1000 / (kRate * kBlock);
        batchMs_ = std::clamp<uint32_t>(bufferMs * static_cast<uint32_t>(buffers) / 4, 25, 200);
    }
    static void callback(HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
        auto* self = reinterpret_cast<PoolPlayer*>(instance);
        if (msg == WOM_DONE) self->refills_.push_back({self->now_ + kRefillTime, reinterpret_cast<WAVEHDR*>(p1)});
    }

    void start(WaveOutPort& port) {
        port_ = &port;
        port.pause();
        for (auto& b : blocks_) {
            port.prepare(&b->hdr);
            if (fill(b->hdr)) port.write(&b->hdr);
        }
        port.restart();
        if (taker_) take();
    }
    // Runs what is due by now.
    void step() {
        bool refilled = false;
        while (!refills_.empty() && refills_.front().due <= now_) {
            WAVEHDR* h = refills_.front().header;
            refills_.pop_front();
            if (fill(*h)) port_->write(h);
            refilled = true;
        }
        if (taker_ && (refilled || takeAt_ <= now_)) take();
    }
    Clock::time_point nextStep() const {
        Clock::time_point t = taker_ ? takeAt_ : Clock::time_point::max();
        if (!refills_.empty()) t = std::min(t, refills_.front().due);
        return t;
    }
    bool done() const { return loaded_ == kToneFrames && port_->queuedCount() == 0 && refills_.empty(); }

    Clock::time_point now_{};

private:
    bool fill(WAVEHDR& h) {
        const uint64_t n = std::min<uint64_t>(kFramesPerBuffer, kToneFrames - loaded_);
        if (n == 0) return false;
        for (uint64_t i = 0; i < n; ++i) {
            const auto v = static_cast<uint32_t>(loaded_ + i);
            std::memcpy(h.lpData + i * kBlock, &v, kBlock);
        }
        h.dwBufferLength = static_cast<uint32_t>(n * kBlock);
        loaded_ += n;
        return true;
    }
    void take() {
        uint32_t next = kWaveNothingDue;
        port_->takeDone(&next, batchMs_);
        takeAt_ = next == kWaveNothingDue ? Clock::time_point::max() : now_ + std::chrono::milliseconds(next);
    }

    struct Refill {
        Clock::time_point due;
        WAVEHDR* header;
    };
    const bool taker_;
    std::vector<std::unique_ptr<Block>> blocks_;
    uint32_t batchMs_ = 25;
    WaveOutPort* port_ = nullptr;
    std::deque<Refill> refills_;
    uint64_t loaded_ = 0;
    Clock::time_point takeAt_ = Clock::time_point::max();
};

struct PoolCase {
    int buffers;
    bool taker;
    bool canPause;
};

void PrintTo(const PoolCase& c, std::ostream* os) {
    *os << c.buffers << " buffers, " << (c.taker ? "taken back" : "handed back")
        << (c.canPause ? ", a device that can pause" : "");
}

std::string caseName(const ::testing::TestParamInfo<PoolCase>& info) {
    return std::to_string(info.param.buffers) + "Buffers" + (info.param.taker ? "Taken" : "HandedBack") +
           (info.param.canPause ? "Pausable" : "");
}

class AlsaWriterPacing : public ::testing::TestWithParam<PoolCase> {};

TEST_P(AlsaWriterPacing, APoolPlaysEveryFrameInOrderWithoutRunningDry) {
    const PoolCase c = GetParam();
    const uint64_t pool = uint64_t(kFramesPerBuffer) * static_cast<uint64_t>(c.buffers);
    // The device grants the ring asked for.
    const AlsaRingChoice choice = alsaOutputRing(kRate, pool);
    const AlsaRing ring = c.canPause ? choice.ringIfPausable : choice.ring;
    const uint64_t ringFrames = uint64_t(kRate) * ring.bufferUs / 1000000;
    const uint64_t period = std::max<uint64_t>(uint64_t(kRate) * ring.periodUs / 1000000, 1);
    const AlsaPacing pacing = alsaOutputPacing(kRate, pool, ringFrames, c.canPause);

    PoolPlayer player(c.buffers, c.taker);
    Clock::time_point& now = player.now_;
    auto clocked = std::make_unique<ClockedPcm>(now, ringFrames, period, pacing.startFrames, c.canPause);
    ClockedPcm& device = *clocked;
    AlsaWavePort port(wavetest::pcm(kRate, 2, 16), &PoolPlayer::callback, reinterpret_cast<uintptr_t>(&player), std::move(clocked), pacing,
                      c.canPause, [&now] { return now; });
    player.start(port);
    port.runRound();

    // The writer wakes when it said it would or when it is noticed, the
    // device takes its periods on time, the engine refills and takes back.
    const Clock::time_point end = Clock::time_point{} + std::chrono::seconds(10);
    while (!player.done() && now < end) {
        now = std::max(now, std::min({port.wakeAt(), player.nextStep(), device.nextPull(), end}));
        device.advance();
        player.step();
        if (port.noticed() || now >= port.wakeAt()) port.runRound();
    }
    ASSERT_TRUE(player.done());

    ASSERT_EQ(device.played().size(), kToneFrames);
    for (uint64_t i = 0; i < kToneFrames; ++i) {
        ASSERT_EQ(device.played()[i], i) << "frame " << i;
    }
    // It ran dry only once the tone was over, and started once, at once.
    for (const size_t before : device.underruns()) {
        EXPECT_EQ(before, kToneFrames);
    }
    ASSERT_EQ(device.starts().size(), 1u);
    EXPECT_EQ(device.starts().front(), Clock::time_point{});
    port.reset();
    EXPECT_EQ(port.close(), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Pools, AlsaWriterPacing,
                         ::testing::ValuesIn(std::vector<PoolCase>{
                             {2, false, false}, {8, false, false}, {16, false, false}, {132, false, false},
                             {2, true, false}, {8, true, false}, {16, true, false}, {132, true, false},
                             {2, false, true}, {8, false, true}, {16, false, true}, {132, false, true},
                             {2, true, true}, {8, true, true}, {16, true, true}, {132, true, true}}),
                         caseName);

}  // namespace
}  // namespace velmaro
#endif
