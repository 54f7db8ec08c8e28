#pragma once
// The spectrum analyser: turns frames of PCM into a bar, line, dot or
// waterfall display of their spectrum, with decay, held peaks, scales, an info
// box under the mouse and a label naming the loudest frequency.
//
// Threads: everything runs on the main thread (the connector's update pass,
// an equalizer's OnNeedData answer, the windows) except SpectrumPeakTimer,
// which the shared 25 ms timer service runs on its own thread. That procedure
// only moves the bars' held peaks (one atomic word each) and reads a few
// atomic settings; the bar records are reallocated only while the timer
// client is suspended (suspending waits for a running call).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/displays/display.h"
#include "analysis/displays/peak_hold.h"
#include "analysis/dsp/equalizer.h"
#include "analysis/dsp/fft.h"
#include "engine/chain/pcm.h"
#include "platform/core/errors.h"
#include "platform/ui/graphic_control.h"
#include "platform/ui/pixel_runs.h"
#include "platform/core/timer_service.h"

namespace velmaro {

VELMARO_DECLARE_ERROR(EMMSpectrumError);

enum TMMSpectrumGain { sgNone, sg3db, sg6db, sg9db, sg12db };

using TMMSpectrumGetXScale = std::function<void(TComponent* sender, int32_t* pX1, int32_t* pX2)>;
using TMMSpectrumDrawBar =
    std::function<void(TComponent* sender, TMMDIBCanvas& dib, const TRect& rect, int nSpots, int peak)>;
using TMMSpectrumClear = std::function<void(TComponent* sender, TMMDIBCanvas& dib, const TRect& rect)>;

// One bar: a run of columns that start at the same FFT bin.
struct TSpectrumBar {
    int32_t FirstColumn = -1;  // -1 ends the list
    int32_t EndColumn = 0;     // one past the last column
    int32_t Height = 0;        // pixels for the current frame (may be < 0 or > H)
    TAtomicPeak Peak;          // held peak (pixels for lines, spots for bars) and its countdown
};

struct TSpectrumPeakFreq {
    float Freq = 0;
    int32_t PeakHeight = 0;
    int32_t PeakBin = 0;
    int32_t PeakColumn = 0;
};

class TMMSpectrum : public TMMDIBGraphicControl, public TMMDisplay, public TMMEqualizerDisplay {
public:
    static constexpr int kMaxFFTLength = 4096;
    static constexpr int kMaxRingFrames = 32;
    static constexpr int kScaleWidth = 32;
    static constexpr int kScaleHeight = 40;

    explicit TMMSpectrum(QWidget* parent = nullptr);
    ~TMMSpectrum() override;

    // TMMDisplay
    void SetPCMWaveFormat(const WAVEFORMATEX* format) override;
    void RefreshPCMData(const void* data) override;
    void Reset() override;
    int32_t NumDataBytes() const override { return numDataBytes_; }

    void SetBounds(int left, int top, int width, int height) override;
    void SetEnabled(bool enabled) override;
    void Loaded() override;

    // ---- properties ----
    bool ShowInfo() const { return showInfo_; }
    void SetShowInfo(bool v) { showInfo_ = v; }
    bool DrawFreqScale() const { return drawFreqScale_; }
    void SetDrawFreqScale(bool v);
    bool DrawAmpScale() const { return drawAmpScale_; }
    void SetDrawAmpScale(bool v);
    bool DrawGrid() const { return drawGrid_; }
    void SetDrawGrid(bool v);
    int Space() const { return space_; }
    void SetSpace(int v);
    int SpotSpace() const { return spotSpace_; }
    void SetSpotSpace(int v);
    int SpotHeight() const { return spotHeight_; }
    void SetSpotHeight(int v);
    using TMMDIBGraphicControl::SetColor;  // the control's own Color
    // 0 Bar1Color, 1 Bar2Color, 2 Bar3Color, 3..5 Inactive1..3Color,
    // 6 ScaleTextColor, 7 ScaleLineColor, 8 GridColor.
    TColor GetColor(int index) const { return colors_.at(index); }
    void SetColor(int index, TColor v);
    int Point1() const { return points_[0]; }
    void SetPoint1(int v) { SetPoint(0, v); }
    int Point2() const { return points_[1]; }
    void SetPoint2(int v) { SetPoint(1, v); }
    bool DrawInactive() const { return drawInactive_; }
    void SetDrawInactive(bool v);
    bool InactiveDoted() const { return inactiveDoted_; }
    void SetInactiveDoted(bool v);
    bool ActiveDoted() const { return activeDoted_; }
    void SetActiveDoted(bool v);
    TMMMode Mode() const { return mode_; }
    void SetMode(TMMMode v);
    TMMBits BitLength() const { return bitLength_; }
    void SetBitLength(TMMBits v);
    TMMChannel Channel() const { return channel_; }
    void SetChannel(TMMChannel v);
    int SampleRate() const { return sampleRate_; }
    void SetSampleRate(int v);
    int RefFreq() const { return refFreq_; }
    void SetRefFreq(int v);
    TMMSpectrumGain Gain() const { return gain_; }
    void SetGain(TMMSpectrumGain v);
    int FFTLength() const { return fftLength_; }
    void SetFFTLength(int v);
    bool LogFreq() const { return logFreq_; }
    void SetLogFreq(bool v);
    bool LogAmp() const { return logAmp_; }
    void SetLogAmp(bool v);
    TMMSpectrumKind Kind() const { return kind_; }
    void SetKind(TMMSpectrumKind v);
    TMMFFTWindow Window() const { return window_; }
    void SetWindow(TMMFFTWindow v) override;
    TMMDecayMode DecayMode() const { return decayMode_; }
    void SetDecayMode(TMMDecayMode v);
    int Decay() const { return decay_; }
    void SetDecay(int v);
    int VerticalScale() const;
    void SetVerticalScale(int v);
    int FrequencyScale() const { return static_cast<int>(fScale_); }
    void SetFrequencyScale(int v);
    int NumPeaks() const { return numPeaks_; }
    void SetNumPeaks(int v);
    int PeakDelay() const { return peakDelay_; }
    void SetPeakDelay(int v);
    int PeakSpeed() const { return peakSpeed_; }
    void SetPeakSpeed(int v);
    bool DisplayPeak() const { return displayPeak_; }
    void SetDisplayPeak(bool v);

    // ---- events ----
    TNotifyEvent OnPcmOverflow;
    TNotifyEvent OnGainOverflow;
    TNotifyEvent OnNeedData;
    void SetOnNeedData(TNotifyEvent handler) override;
    // Links an equalizer that shows its own response here (nullptr unlinks).
    // Linking through the analyser lets whichever of the two goes first
    // unlink the other.
    void SetEqualizer(TMMEqualizer* equalizer);
    TMMEqualizer* Equalizer() const { return equalizer_; }
    TMMSpectrumClear OnClearBackground;
    TMMSpectrumGetXScale OnGetXScale;  // set through SetOnGetXScale to remap at once
    void SetOnGetXScale(TMMSpectrumGetXScale handler);
    const TMMSpectrumDrawBar& OnDrawBar() const { return onDrawBar_; }
    void SetOnDrawBar(TMMSpectrumDrawBar handler);

    // ---- state read by the connector, the windows and the tests ----
    int PreEmphasis() const { return preEmphasis_; }
    int Tilt() const { return tilt_; }
    float StartFreq() const { return startFreq_; }
    float DecayFactor() const { return decayFactor_; }
    int AverageCount() const { return averageCount_; }
    const TRect& DrawRect() const { return drawRect_; }
    int DrawWidth() const { return W_; }
    int DrawHeight() const { return H_; }
    int NumSpots() const { return numSpots_; }
    int SpotOffset() const { return spotOffset_; }
    int Zone1() const { return zones_[0]; }
    int Zone2() const { return zones_[1]; }
    int Baseline() const { return baseline_; }
    int32_t FirstBin(int column) const { return firstBin_.at(column); }
    int32_t EndBin(int column) const { return endBin_.at(column); }
    int32_t ColumnFactor(int column) const { return columnFactor_.at(column); }
    int32_t Shift() const { return shift_; }
    int32_t Magnitude(int bin) const { return magnitudes_[bin]; }
    int16_t SpectrumValue(int i) const { return spectrum_[i]; }
    // The bars of the last frame (up to the record with FirstColumn -1).
    int BarCount() const;
    const TSpectrumBar& Bar(int i) const { return bars_[i]; }
    const TSpectrumPeakFreq& PeakFreq() const { return peakFreq_; }
    bool InfoOpen() const { return infoOpen_; }
    const TMMTimerClient& PeakTimer() const { return peakTimer_; }
    const TMMDIBCanvas& InactiveCanvas() const { return inactiveCanvas_; }
    // The last info-box text and the last peak label (text, left, top in
    // control coordinates); empty when none is shown.
    const std::string& InfoText() const { return infoText_; }
    struct TLabel {
        std::string text;
        int x = 0;
        int y = 0;
    };
    const TLabel& PeakLabel() const { return peakLabel_; }

    // Frequency (Hz) and amplitude (dB, or a fraction of full scale) under a
    // point in control coordinates; 0 outside the drawing rectangle.
    double FrequencyAtPoint(TPoint p) const;
    double AmplitudeAtPoint(TPoint p) const;

    // Timer thread: one 25 ms step of the peak fall.
    void SpectrumPeakTimer();

    // Mouse handling of the info box (public so a window can forward presses).
    void MouseDown(TMouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
    void MouseMove(Qt::KeyboardModifiers shift, int x, int y) override;
    void MouseUp(TMouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;

protected:
    void Paint(QPainter& p) override;
    void ColorChanged() override;
    void BoundsChanged() override;
    virtual void DoPcmOverflow();
    virtual void DoGainOverflow();

    // The per-frame stages, for descendants that feed or draw frames their
    // own way: the 16-bit bin pairs, the per-bin magnitudes, and composing.
    int16_t* SpectrumData() { return spectrum_.get(); }
    int32_t* MagnitudeData() { return magnitudes_.get(); }
    void CalcMagnitudes();
    void DrawFrame(bool clearAll);

private:
    // component and PCM path
    void AllocBuffers();
    void CalcNumDataBytes();
    void ResetDecay();
    void ResetData();
    void UpdateData();
    void ClearBars();
    void RebuildWindowTable();
    void AmpTables();
    // frequency axis and amplitude tables
    void CalcXScale();
    void CalcLogAmpTable();
    void CalcLinAmpTable();
    void CalcBars();
    void AllocColumnTables();
    // drawing
    void CalcZones();
    void DrawInactiveImage();
    void DrawGridLines(TMMDIBCanvas& cv);
    void DrawDots(TMMDIBCanvas& cv);
    void DrawLines(TMMDIBCanvas& cv);
    void DrawVLines(TMMDIBCanvas& cv);
    void DrawBars(TMMDIBCanvas& cv);
    void DrawPolyline(TMMDIBCanvas& cv, bool peaks);
    void DrawZoneLine(TMMDIBCanvas& cv, int x1, int y1, int x2, int y2, bool onePerColumn);
    void DrawSpot(TMMDIBCanvas& cv, int left, int width, int k, uint32_t pixel, bool dotted);
    void DrawSpotColumn(TMMDIBCanvas& cv, int left, int width, int lit, int peak, bool onlyTop,
                        const uint32_t* colors, bool dotted);
    uint32_t ZonePixelForHeight(int h) const;
    // layout, scales, info box, label
    void AdjustMinSize(int& width, int& height) const;
    void UpdateSize();
    void PaintAmpScale(QPainter& p);
    void PaintFreqScale(QPainter& p);
    void DrawInfoBox(TPoint p);
    void DrawPeakFrequency();
    void SetPoint(int index, int v);
    void AddTimerClient();

    // properties
    bool showInfo_ = true;
    bool drawFreqScale_ = false;
    bool drawAmpScale_ = false;
    bool drawGrid_ = false;
    int space_ = 1;
    int spotSpace_ = 1;
    int spotHeight_ = 1;
    std::array<TColor, 9> colors_{0x00FFFF00, 0x00FFFF00, 0x000000FF, 0x00808000, 0x00808000,
                                  0x00000080, 0x00000000, 0x00000000, 0x00808080};
    std::array<int, 2> points_{50, 85};
    bool drawInactive_ = true;
    bool inactiveDoted_ = false;
    bool activeDoted_ = false;
    TMMMode mode_ = mMono;
    TMMBits bitLength_ = b8Bit;
    TMMChannel channel_ = chBoth;
    int sampleRate_ = 11025;
    int refFreq_ = 1000;
    TMMSpectrumGain gain_ = sgNone;
    int fftLength_ = 8;
    bool logFreq_ = false;
    bool logAmp_ = false;
    TMMSpectrumKind kind_ = skBars;
    TMMFFTWindow window_ = fwHamming;
    TMMDecayMode decayMode_ = dmNone;
    int decay_ = 1;
    float vScale_ = 1.0f;
    float fScale_ = 1.0f;
    std::atomic<int> numPeaks_{1};
    int peakDelay_ = 20;
    std::atomic<int> peakSpeed_{0};
    bool displayPeak_ = false;
    TMMSpectrumDrawBar onDrawBar_;

    // derived state
    int preEmphasis_ = 0;
    int tilt_ = 0;
    int32_t numDataBytes_ = 0;
    float startFreq_ = 1.0f;
    float decayFactor_ = 0.0001f;
    int32_t averageCount_ = 1;
    int32_t ringPos_ = 0;
    int32_t ringFill_ = 0;
    int32_t ringFrames_ = 0;
    TRealFFTRec* plan_ = nullptr;
    std::unique_ptr<int32_t[]> windowTable_;
    std::unique_ptr<int16_t[]> spectrum_;
    std::unique_ptr<int32_t[]> magnitudes_;
    std::unique_ptr<float[]> decayState_;
    std::unique_ptr<int32_t[]> runningSum_;
    std::unique_ptr<int32_t[]> logOffset_;
    std::vector<std::unique_ptr<int32_t[]>> ring_;
    TMMDIBCanvas inactiveCanvas_;

    std::vector<int32_t> firstBin_;
    std::vector<int32_t> endBin_;
    std::vector<int32_t> columnFactor_;
    std::unique_ptr<TSpectrumBar[]> bars_;  // W + 1 records
    int barCapacity_ = 0;
    int32_t shift_ = 0;
    float logFactor_ = 0;
    float logScale_ = 0;
    TSpectrumPeakFreq peakFreq_;

    TRect drawRect_;
    int W_ = 4;
    int H_ = 4;
    // The pixels a waterfall frame changed: the rows scrolled in and what
    // its line set.
    TPixelRuns drawn_;
    int numSpots_ = 1;
    int spotOffset_ = 0;
    std::array<int, 2> zones_{0, 0};
    int baseline_ = 1;

    std::atomic<bool> infoOpen_{false};
    bool savedShowHint_ = false;
    std::string infoText_;
    TLabel peakLabel_;
    TMMTimerClient peakTimer_;
    TPeakFallRest peakRest_;
    TMMEqualizer* equalizer_ = nullptr;
    bool creating_ = true;

    // The drawing state of one pass: colours as pixels and the dotted flag.
    uint32_t passColors_[3] = {};
    bool passDotted_ = false;
};

}  // namespace velmaro
