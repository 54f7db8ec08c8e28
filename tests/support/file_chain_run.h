#pragma once
// The player's file chain played end to end on the null output as fast as it
// goes, while the main thread changes the volume, the bands and the displays:
//
//   tone -> PCM converter -> volume -> equalizer -> [beforeOutput] -> wave
//   output (cmThread) -> [played] -> connector -> displays
//
// The two taps note every buffer the output loads and every buffer it hands
// on as played. Shared by the engine's integration test (fake displays, run
// under ThreadSanitizer) and the display tests (the real meters and
// analyser); the caller installs a headless dispatcher and the null driver,
// puts its displays into the connector's slots and says through TDisplayHooks
// how to vary them and read them. Header only: the test support library does
// not link the equalizer.
//
// The run, measured by what the source has handed out:
// 1. the first half (and at least kMinChanges turns): each turn of the main
//    loop changes the volume, the balance and one band, now and then switches
//    the equalizer and the connector off or on, and varies the displays;
// 2. with known settings the displays must show the tone's level at unity
//    volume, then at a quarter of it;
// 3. the rest plays at unity with the equalizer off, so the played bytes can
//    be compared with the tone itself, until the stream ends.
// Then: OnStop once, on the main thread, after the last buffer was played;
// every buffer the output loaded was played once and in order; the tail is
// the tone, byte for byte, at its place in the stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>

#include "analysis/dsp/equalizer.h"
#include "engine/buffers/connector.h"
#include "engine/buffers/volume.h"
#include "engine/chain/pcm.h"
#include "engine/convert/pcm_converter.h"
#include "engine/devices/wave_out.h"
#include "platform/core/dispatcher.h"
#include "tests/support/stream_tap.h"

namespace velmaro::testing {

// What a run needs of the displays it feeds. Every call is on the main thread.
struct TDisplayHooks {
    std::function<void(uint32_t step)> Change;  // vary the displays' settings
    std::function<void()> Settle;               // the settings a reading is taken with
    std::function<void()> ClearReadings;        // forget what is shown
    std::function<bool()> ReadingsArrived;      // every display has shown data since
    // What is shown must be the tone with this peak sample (full scale 32767).
    std::function<void(int32_t peak)> CheckReadings;
    std::function<void()> Idle;                 // once per turn of the main loop
};

class TFileChainRun {
public:
    static constexpr uint32_t kRate = 44100;
    static constexpr int32_t kBufferSize = 2048;
    static constexpr int32_t kNumBuffers = 132;
    static constexpr int32_t kFrameBytes = 4;  // 16-bit stereo
    static constexpr int64_t kFramesPerBuffer = kBufferSize / kFrameBytes;
    // 441 Hz: |sin| repeats every 50 samples with a crest sample in each, so
    // any 50 frames (a meter's slice) hold the exact peak.
    static constexpr double kFrequency = 441.0;
    static constexpr double kAmplitude = 0.51;
    // Frames after a change before the played stream surely carries it: the
    // buffer being loaded meanwhile and the equalizer's history.
    static constexpr int64_t kSettleFrames = 8 * kFramesPerBuffer;
    static constexpr int kBands = 10;
    static constexpr std::chrono::milliseconds kTick{2};
    // Turns that change the settings, however fast the chain plays: the
    // stream has no end until the readings are taken.
    static constexpr uint32_t kMinChanges = 200;
    static constexpr std::chrono::seconds kStallLimit{20};
    static constexpr std::chrono::seconds kWaitLimit{60};

    TFileChainRun(HeadlessDispatcher& dispatcher, int64_t minFrames)
        : dispatcher_(dispatcher), minFrames_(minFrames) {
        source.Frequency = kFrequency;
        source.Amplitude = kAmplitude;
        // As the player sets them up.
        converter.SetBitLength(b16Bit);
        converter.SetRequired(rpBits);
        converter.SetQuality(cqHigh);
        output.SetNumBuffers(kNumBuffers);
        output.SetBufferSize(kBufferSize);
        output.SetCallBackMode(cmThread);
        output.SetTimeFormat(tfMillisecond);
        for (int i = 0; i < kBands; ++i) {
            const double centre = 31.25 * std::pow(2.0, i);
            equalizer.Filters().Add(float(centre / std::sqrt(2.0)), float(std::min(centre * std::sqrt(2.0), 22050.0)),
                                    0.0f);
        }
        converter.SetInput(&source);
        volume.SetInput(&converter);
        equalizer.SetInput(&volume);
        beforeOutput.SetInput(&equalizer);
        output.SetInput(&beforeOutput);
        played.SetInput(&output);
        connector.SetInput(&played);
        source.SetPcmFormat(16, 2, kRate);

        output.OnStop = [this](TComponent*) {
            stops_.fetch_add(1);
            if (!mainDispatcher().isMainThread()) stopsOffMain_.fetch_add(1);
            playedAtStop_.store(played.ReadyBytes());
        };
        output.OnError = [this](TComponent*) { errors_.fetch_add(1); };
    }

    ~TFileChainRun() {
        output.CloseDevice();
        for (int i = 0; i < TMMConnector::kSlotCount; ++i) connector.SetSlot(i, nullptr);
    }

    // The whole run, with its checks as test failures.
    void Run(const TDisplayHooks& hooks) {
        hooks_ = &hooks;
        ASSERT_EQ(output.GetPWaveFormat()->wBitsPerSample, 16);
        output.StartDevice();
        ASSERT_TRUE(output.State() & wsPlaying);

        uint32_t step = 0;
        while (source.Delivered() < minFrames_ / 2 || step < kMinChanges) {
            Change(step++);
            Tick();
            ASSERT_NO_FATAL_FAILURE(ExpectPlaying());
        }

        Settle();
        const int32_t peak = TonePeak();
        ASSERT_NO_FATAL_FAILURE(ExpectReading(ThroughFlatEqualizer(peak)));
        volume.SetVolume(kVolumeRange / 4);
        ASSERT_NO_FATAL_FAILURE(ExpectReading(ThroughFlatEqualizer(Scaled(peak, kVolumeRange / 4))));

        volume.SetVolume(kVolumeRange);
        equalizer.SetEnabled(false);
        const int64_t toneFrom = source.Delivered() + kSettleFrames;
        source.EndAfter(kSettleFrames + kRate, minFrames_);
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        while (stops_.load() == 0) {
            if (hooks.Change) hooks.Change(step++);
            Tick();
            ASSERT_TRUE(Progressing() && std::chrono::steady_clock::now() < deadline)
                << "the stream never ended: " << played.ReadyBytes() << " bytes played";
        }
        dispatcher_.pump();

        const uint64_t total = static_cast<uint64_t>(source.Delivered()) * kFrameBytes;
        EXPECT_GE(source.Delivered(), minFrames_);
        EXPECT_EQ(stops_.load(), 1);
        EXPECT_EQ(stopsOffMain_.load(), 0) << "OnStop off the main thread";
        EXPECT_EQ(errors_.load(), 0);
        EXPECT_EQ(playedAtStop_.load(), total) << "OnStop came before the last buffer was played";
        EXPECT_EQ(beforeOutput.LoadedBytes(), total) << "the output did not load the whole stream";
        EXPECT_EQ(played.ReadyBytes(), total) << "the played stream is not the stream";
        const std::vector<TStreamTap::Entry> playedList = played.Ready();
        EXPECT_EQ(FirstDifference(beforeOutput.LoadedEntries(), playedList, true), "")
            << "a loaded buffer was lost, repeated or reordered on its way to the connector";
        int checked = 0;
        for (const TStreamTap::Entry& e : playedList) {
            if (static_cast<int64_t>(e.offset) < toneFrom * kFrameBytes) continue;
            const std::vector<uint8_t> tone = source.ExpectedBytes(static_cast<int64_t>(e.offset) / kFrameBytes,
                                                                   e.bytes / kFrameBytes);
            ASSERT_EQ(e.digest, StreamDigest(tone.data(), tone.size()))
                << "played bytes at " << e.offset << " are not the tone's";
            ++checked;
        }
        EXPECT_GT(checked, 0);
        EXPECT_EQ(output.InBuffers(), 0);
        output.CloseDevice();
        EXPECT_EQ(output.State(), wsClosed);
    }

    TEndableTone source;
    TMMPCMConverter converter;
    TMMVolume volume;
    TMMEqualizer equalizer;
    TStreamTap beforeOutput{"beforeOutput"};
    TMMWaveOut output;
    TStreamTap played{"played"};
    TMMConnector connector;

private:
    // One turn of the main loop: pump for a tick, ask the connector for an
    // update as the display timer does, let the caller's toolkit run.
    void Tick() {
        dispatcher_.waitPumping([] { return false; }, kTick);
        if (!connector.GetAutoTrigger()) connector.Trigger();
        if (hooks_->Idle) hooks_->Idle();
    }

    // False once nothing has been played for kStallLimit.
    bool Progressing() {
        const auto now = std::chrono::steady_clock::now();
        const uint64_t bytes = played.ReadyBytes();
        if (bytes != lastPlayed_ || lastProgress_ == std::chrono::steady_clock::time_point{}) {
            lastPlayed_ = bytes;
            lastProgress_ = now;
        }
        return now - lastProgress_ < kStallLimit;
    }

    // Before the end is set the stream is endless: the output must play on.
    void ExpectPlaying() {
        ASSERT_EQ(stops_.load(), 0) << "the output ended the stream early, after " << played.ReadyBytes()
                                    << " bytes played and " << beforeOutput.LoadedBytes() << " loaded";
        ASSERT_TRUE(Progressing()) << "the output stalled after " << played.ReadyBytes() << " bytes";
    }

    // False when the output stops or stalls first, or after kWaitLimit.
    bool Until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        while (!done()) {
            if (stops_.load() != 0 || !Progressing() || std::chrono::steady_clock::now() >= deadline) return false;
            Tick();
        }
        return true;
    }

    void Change(uint32_t step) {
        rng_ = rng_ * 1664525u + 1013904223u;
        const uint32_t r = rng_;
        volume.SetVolume(static_cast<int32_t>(r % (kMaxVolume + 1)));
        if (step % 4 == 0) volume.SetPanning(static_cast<int32_t>((r >> 8) % (2 * kVolumeRange + 1)) - kVolumeRange);
        equalizer.Filters()[static_cast<int>(step % kBands)]->SetGain(static_cast<float>(int((r >> 16) % 25) - 12));
        if (step % 31 == 30) equalizer.SetEnabled(!equalizer.GetEnabled());
        if (step % 47 == 46) connector.SetEnabled(!connector.GetEnabled());
        if (hooks_->Change) hooks_->Change(step);
    }

    void Settle() {
        volume.SetVolume(kVolumeRange);
        volume.SetPanning(0);
        equalizer.Filters().BeginUpdate();
        for (int i = 0; i < kBands; ++i) equalizer.Filters()[i]->SetGain(0.0f);
        equalizer.Filters().EndUpdate();
        equalizer.SetEnabled(true);
        connector.SetEnabled(true);
        if (hooks_->Settle) hooks_->Settle();
    }

    // Waits until what is played carries the settings made so far, then
    // until every display has shown it, and has the caller check it.
    void ExpectReading(int32_t peak) {
        const uint64_t from = static_cast<uint64_t>(source.Delivered() + kSettleFrames) * kFrameBytes;
        if (!Until([&] { return played.ReadyBytes() >= from; })) {
            ExpectPlaying();
            FAIL() << "the new settings were never played";
        }
        hooks_->ClearReadings();
        if (!Until([&] { return hooks_->ReadingsArrived(); })) {
            ExpectPlaying();
            FAIL() << "the displays were not fed";
        }
        hooks_->CheckReadings(peak);
    }

    int32_t TonePeak() const {
        int32_t peak = 0;
        for (int n = 0; n < 100; ++n) peak = std::max(peak, std::abs(source.SampleAt(n)));
        return peak;
    }

    // The peak after the volume stage at gain.
    int32_t Scaled(int32_t peak, int32_t gain) const {
        int16_t frame[2] = {static_cast<int16_t>(peak), static_cast<int16_t>(peak)};
        pcmVolume(source.GetPWaveFormat(), frame, sizeof frame, gain, gain);
        return frame[0];
    }

    // The equalizer's pass-band gain with every band at 0 dB: its design
    // halves the response and makes up 6 dB, which leaves 0.99763 (-0.02 dB).
    static int32_t ThroughFlatEqualizer(int32_t peak) {
        return static_cast<int32_t>(std::lround(peak * std::pow(10.0, 6.0 / 20.0) / 2.0));
    }

    HeadlessDispatcher& dispatcher_;
    const int64_t minFrames_;
    const TDisplayHooks* hooks_ = nullptr;
    uint32_t rng_ = 12345;
    std::atomic<int> stops_{0};
    std::atomic<int> stopsOffMain_{0};
    std::atomic<int> errors_{0};
    std::atomic<uint64_t> playedAtStop_{0};
    uint64_t lastPlayed_ = 0;
    std::chrono::steady_clock::time_point lastProgress_{};
};

}  // namespace velmaro::testing
