// A generated tone through the volume stage to a driver that plays on its own
// thread (the null driver, and ALSA's "null" PCM where ALSA is built in), in
// cmThread as the player runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "engine/buffers/volume.h"
#include "engine/chain/pcm.h"
#include "engine/devices/wave_out.h"
#include "platform/core/dispatcher.h"
#include "platform/wave/null_driver.h"
#include "support/chain_fakes.h"
#include "wave_out_fixture.h"
#ifdef VELMARO_HAVE_ALSA
#include "platform/wave/alsa_driver.h"
#endif

// Allocations made off the main thread while counting is on: the buffer
// cycle's threads (the device thread, the driver's thread).
namespace {
// The counter and its switch are read by the replaced operator new below. The allocation test
// stores the main thread's id and zeroes the counter before it raises the flag, so allocations
// made earlier do not count.
std::atomic<bool> g_counting{false};
std::atomic<long> g_offMainAllocations{0};
std::thread::id g_mainThread;
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Replaces the allocator for the whole test binary, so allocations made inside libraries through
// plain new come here too. The default array form forwards to this one.
void* operator new(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed) && std::this_thread::get_id() != g_mainThread)
        g_offMainAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory, so at least one byte is
    // requested.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The blocks come from malloc, so both forms of delete must hand them to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velmaro {
namespace {

using testing::TRecordingSink;
using testing::TToneSource;

struct DriverCase {
    const char* name;
    // A factory rather than a driver: SetUp makes a new one for each test, after the dispatcher is
    // installed.
    std::function<std::unique_ptr<WaveDriver>()> make;
};

class WaveOutPlays : public ::testing::TestWithParam<DriverCase> {
protected:
    void SetUp() override {
        setMainDispatcher(&dispatcher);
        driver = GetParam().make();
        setWaveDriver(driver.get());
    }
    void TearDown() override {
        // The global pointers are cleared while the driver and dispatcher they point to still
        // exist. The outputs are locals of the test bodies and are gone by now.
        setWaveDriver(nullptr);
        setMainDispatcher(nullptr);
    }
    HeadlessDispatcher dispatcher;
    std::unique_ptr<WaveDriver> driver;
};

TEST_P(WaveOutPlays, EveryByteOfAToneArrivesOnceInOrderAndOnStopComesOnceOnTheMainThread) {
    TToneSource tone;
    TMMVolume volume;
    TMMWaveOut out;
    TRecordingSink sink;
    // 8820 frames of 4 bytes are 35280 bytes, more than the 8 x 2048 = 16384 of the pool, so
    // buffers must be reused within the tone.
    tone.TotalFrames = 8820;  // 0.2 s
    tone.SetPcmFormat(16, 2, 44100);
    volume.SetInput(&tone);
    out.SetInput(&volume);
    out.SetOutput(&sink);
    volume.SetVolume(8192);
    out.SetCallBackMode(cmThread);
    out.SetNumBuffers(8);
    out.SetBufferSize(2048);
    int stops = 0;
    bool stopOnMain = false;
    out.OnStop = [&](TComponent*) {
        ++stops;
        stopOnMain = dispatcher.isMainThread();
    };

    out.StartDevice();
    ASSERT_TRUE(dispatcher.waitPumping([&] { return stops > 0; }, std::chrono::seconds(20)));
    // The wait ends at the first OnStop. One more pump runs what is still posted, so a second
    // OnStop would show in the count.
    dispatcher.pump();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(stopOnMain);

    std::vector<uint8_t> expected = tone.ExpectedBytes(0, tone.TotalFrames);
    // The expected bytes are scaled in one pass while the chain works per buffer, so a fault at a
    // buffer border would show.
    pcmVolume(tone.GetPWaveFormat(), expected.data(), static_cast<int32_t>(expected.size()), 8192, 8192);
    EXPECT_EQ(sink.ReceivedBytes(), expected);
    out.CloseDevice();
}

TEST_P(WaveOutPlays, TheCycleAllocatesNothingPerBuffer) {
    devtest::TCountingSource src;
    TMMWaveOut out;
    out.SetInput(&src);
    const WAVEFORMATEX f = testing::MakePcmFormat(16, 2, 44100);
    src.SetPWaveFormat(&f);
    out.SetCallBackMode(cmThread);
    out.SetNumBuffers(8);
    out.SetBufferSize(256);  // 1.45 ms per buffer: the paced driver gets through quickly too
    out.StartDevice();
    // Twenty loads take the pool of 8 round more than twice, so allocations of the start and of
    // first use are over before counting begins.
    ASSERT_TRUE(dispatcher.waitPumping([&] { return src.Loads() >= 20; }, std::chrono::seconds(20)));
    g_mainThread = std::this_thread::get_id();
    g_offMainAllocations = 0;
    g_counting = true;
    const int from = src.Loads();
    ASSERT_TRUE(dispatcher.waitPumping([&] { return src.Loads() >= from + 100; }, std::chrono::seconds(20)));
    // Counting ends before the stop and the close, whose allocations are not part of the cycle.
    g_counting = false;
    EXPECT_EQ(g_offMainAllocations.load(), 0);
    out.StopDevice();
    out.CloseDevice();
}

std::vector<DriverCase> Drivers() {
    std::vector<DriverCase> v{
        {"Null", [] { return std::make_unique<NullWaveDriver>(NullWaveDriver::Pace::ByteRate); }},
        {"NullFast", [] { return std::make_unique<NullWaveDriver>(NullWaveDriver::Pace::AsFastAsPossible); }},
    };
#ifdef VELMARO_HAVE_ALSA
    v.push_back({"AlsaNullPcm", [] {
                     return std::make_unique<AlsaWaveDriver>(
                         std::vector<AlsaWaveDriver::Device>{{"null", "Discard all samples"}});
                 }});
#endif
    return v;
}

// The case name becomes the test's suffix, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Drivers, WaveOutPlays, ::testing::ValuesIn(Drivers()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmaro
