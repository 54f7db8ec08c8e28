#pragma once
// The peak level meter: a bar of light spots showing the peak amplitude of the
// PCM being played, on a dB or a linear scale, with decay, held peak marks
// that fall by themselves, and three colour zones.
//
// Threads: everything runs on the main thread except the peak fall, which the
// shared 25 ms timer service runs on its own thread. That procedure only moves
// the held peak (one atomic word) and the "changed" flag; the next update
// draws what it did. Destroying the meter removes its timer client first,
// which waits for a running call.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "analysis/displays/display.h"
#include "analysis/displays/peak_hold.h"
#include "engine/chain/pcm.h"
#include "platform/core/errors.h"
#include "platform/ui/graphic_control.h"
#include "platform/core/timer_service.h"

namespace velmaro {

VELMARO_DECLARE_ERROR(EMMLevelError);

enum TMMLevelKind { lkHorizontal, lkVertical };
enum TMMLevelDirection { dirNormal, dirReversed, dirSymetric };

using TMMLevelDrawBar =
    std::function<void(TComponent* sender, TMMDIBCanvas& dib, const TRect& rect, int nSpots, int peak)>;

class TMMCustomLevel : public TMMDIBGraphicControl, public TMMDisplay {
public:
    explicit TMMCustomLevel(QWidget* parent = nullptr);
    ~TMMCustomLevel() override;

    // TMMDisplay
    void SetPCMWaveFormat(const WAVEFORMATEX* format) override;
    void RefreshPCMData(const void* data) override;
    void Reset() override;
    int32_t NumDataBytes() const override { return numDataBytes_; }

    // The whole path from an amplitude (sign dropped, 32767 full scale) to
    // the drawn bar.
    void SetLevel(int32_t amplitude);

    void SetBounds(int left, int top, int width, int height) override;
    void SetEnabled(bool enabled) override;
    void SetBitsPerPixel(int bits) override;
    void Loaded() override;

    TMMLevelKind Kind() const { return kind_; }
    void SetKind(TMMLevelKind v);
    TMMLevelDirection Direction() const { return direction_; }
    void SetDirection(TMMLevelDirection v);
    int SpotSpace() const { return spotSpace_; }
    void SetSpotSpace(int v);
    int SpotWidth() const { return spotWidth_; }
    void SetSpotWidth(int v);
    using TMMDIBGraphicControl::SetColor;  // the control's own Color
    // 0..2 bar colours, 3..5 inactive colours.
    TColor GetColor(int index) const { return colors_.at(index); }
    void SetColor(int index, TColor v);
    TColor Bar1Color() const { return colors_[0]; }
    TColor Bar2Color() const { return colors_[1]; }
    TColor Bar3Color() const { return colors_[2]; }
    TColor Inactive1Color() const { return colors_[3]; }
    TColor Inactive2Color() const { return colors_[4]; }
    TColor Inactive3Color() const { return colors_[5]; }
    bool InactiveDoted() const { return inactiveDoted_; }
    void SetInactiveDoted(bool v);
    bool ActiveDoted() const { return activeDoted_; }
    void SetActiveDoted(bool v);
    int Point1() const { return point1_; }
    void SetPoint1(int v);
    int Point2() const { return point2_; }
    void SetPoint2(int v);
    TMMBits BitLength() const { return bitLength_; }
    void SetBitLength(TMMBits v);
    TMMChannel Channel() const { return channel_; }
    void SetChannel(TMMChannel v);
    TMMMode Mode() const { return mode_; }
    void SetMode(TMMMode v);
    int Gain() const { return gain_ - 8; }
    void SetGain(int v);
    int Samples() const { return samples_; }
    void SetSamples(int v);
    int Sensitivy() const { return sensitivy_; }
    void SetSensitivy(int v);
    bool LogAmp() const { return logAmp_; }
    void SetLogAmp(bool v);
    int NumPeaks() const { return numPeaks_; }
    void SetNumPeaks(int v);
    int PeakDelay() const { return peakDelay_; }
    void SetPeakDelay(int v);
    int PeakSpeed() const { return peakSpeed_; }
    void SetPeakSpeed(int v);
    TMMDecayMode DecayMode() const { return decayMode_; }
    void SetDecayMode(TMMDecayMode v);
    int Decay() const { return decay_; }
    void SetDecay(int v);
    int Value() const;
    void SetValue(int v);
    int DCOffsetL() const { return dcOffsetL_; }
    void SetDCOffsetL(int v) { dcOffsetL_ = v; }
    int DCOffsetR() const { return dcOffsetR_; }
    void SetDCOffsetR(int v) { dcOffsetR_ = v; }

    TNotifyEvent OnPcmOverflow;
    TNotifyEvent OnGainOverflow;
    TNotifyEvent OnPaint;
    const TMMLevelDrawBar& OnDrawBar() const { return onDrawBar_; }
    void SetOnDrawBar(TMMLevelDrawBar handler);

    // State the tests and the windows read.
    int NumSpots() const { return numSpots_; }
    int SpotOffset() const { return spotOffset_; }
    int Point1Spot() const { return point1Spot_; }
    int Point2Spot() const { return point2Spot_; }
    int Position() const { return position_; }
    int Peak() const { return peak_.Peak(); }
    int PeakCounter() const { return peak_.Count(); }
    float DecayFactor() const { return decayFactor_; }
    int AverageCount() const { return averageCount_; }
    const TRect& BarRect() const { return barRect_; }
    const TMMTimerClient& PeakTimer() const { return peakTimer_; }
    // The rectangle of spot k (1-based) in bar coordinates.
    TRect SpotRect(int k) const;

    // Timer thread: one 25 ms step of the peak fall.
    void LevelPeakTimerTick();

protected:
    void Paint(QPainter& p) override;
    void ColorChanged() override;
    virtual void DoPcmOverflow();
    virtual void DoGainOverflow();
    // Recomputes the bar area after a size, bevel or kind change.
    virtual void AdjustSize();
    void BoundsChanged() override { AdjustSize(); }

private:
    void CalcSpots();
    void CalcNumDataBytes();
    void ResetDecay();
    void DrawInactive();
    void DrawBar();
    void ComposeBar();
    void FillSpot(int k, uint32_t pixel, bool dotted);
    int ZoneOf(int k) const { return k > point2Spot_ ? 2 : k > point1Spot_ ? 1 : 0; }
    void AddTimerClient();

    TMMTimerClient peakTimer_;
    TMMDIBCanvas inactiveDIB_;
    int point1Spot_ = 0;
    int point2Spot_ = 0;
    int spotOffset_ = 0;
    int numSpots_ = 1;
    int32_t numDataBytes_ = 0;
    int position_ = 0;
    std::array<int32_t, 32> ring_{};
    float decayFactor_ = 0.0001f;
    int32_t averageCount_ = 1;
    int32_t ringFill_ = 0;
    int32_t ringPos_ = 0;
    float decayState_ = 0;
    int32_t runningSum_ = 0;
    TAtomicPeak peak_;
    TPeakFallRest peakRest_;
    int barWidth_ = 1;
    int barHeight_ = 1;
    TRect barRect_;
    const int32_t maxValue_ = 32767;
    std::atomic<bool> changed_{false};

    TMMLevelKind kind_ = lkHorizontal;
    TMMLevelDirection direction_ = dirNormal;
    int spotSpace_ = 1;
    int spotWidth_ = 1;
    std::array<TColor, 6> colors_{clAqua, clAqua, clRed, clTeal, clTeal, clMaroon};
    bool inactiveDoted_ = false;
    bool activeDoted_ = false;
    int point1_ = 50;
    int point2_ = 85;
    TMMBits bitLength_ = b8Bit;
    TMMChannel channel_ = chBoth;
    TMMMode mode_ = mMono;
    int gain_ = 8;  // stored as Gain + 8
    int samples_ = 50;
    int sensitivy_ = -35;
    bool logAmp_ = true;
    std::atomic<int> numPeaks_{1};
    int peakDelay_ = 20;
    std::atomic<int> peakSpeed_{0};
    TMMDecayMode decayMode_ = dmNone;
    int decay_ = 1;
    int dcOffsetL_ = 0;
    int dcOffsetR_ = 0;
    TMMLevelDrawBar onDrawBar_;
    bool creating_ = true;
};

class TMMLevel : public TMMCustomLevel {
public:
    using TMMCustomLevel::TMMCustomLevel;
};

}  // namespace velmaro
