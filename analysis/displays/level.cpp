/*
 * Reduces each PCM block to one peak amplitude and shows it as a row of lit spots. RefreshPCMData
 * finds the peak and hands it to SetLevel, which applies decay, gain and the dB or linear scale,
 * raises the held peak and draws only when something moved. CalcSpots divides the bar into spots,
 * and DrawInactive keeps a ready image of the unlit ones, which ComposeBar copies before it lights
 * spots on top. Setters that change the layout or the unlit look must therefore refresh that image
 * before they invalidate.
 */
#include "analysis/displays/level.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/displays/decay.h"
#include "platform/core/string_table.h"
#include "platform/ui/rotated_text.h"

namespace velmaro {

namespace {
constexpr int kPeakTimerInterval = 25;
}

TMMCustomLevel::TMMCustomLevel(QWidget* parent) : TMMDIBGraphicControl(parent) {
    Font() = MakeFont("Small Fonts", 7);
    SetColor(clBlack);
    SetBounds(0, 0, 200, 17);
    // Until here SetBounds skips its AdjustSize and DrawInactive paints nothing. Once font, colour
    // and size are in place, the explicit AdjustSize below does the first full layout.
    creating_ = false;
    CalcNumDataBytes();
    AdjustSize();
    AddTimerClient();
}

TMMCustomLevel::~TMMCustomLevel() {
    SetState(csDestroying, true);
    // This has to happen in the destructor body: the tick uses peak_, peakRest_ and changed_,
    // which are destroyed as soon as the body ends.
    MMTimerRemoveClient(peakTimer_);
}

void TMMCustomLevel::AddTimerClient() {
    if (peakTimer_) return;
    // The tick reads peakTimer_: it runs only once that is stored.
    peakTimer_ = MMTimerAddClient([this] { LevelPeakTimerTick(); }, kPeakTimerInterval, true);
    // The timer runs only for an enabled meter with peak marks; SetEnabled and SetNumPeaks keep
    // the same rule.
    if (Enabled() && numPeaks_ != 0) MMTimerResume(peakTimer_);
}

void TMMCustomLevel::Loaded() {
    TMMDIBGraphicControl::Loaded();
    // DrawInactive does nothing while csLoading is set, so the unlit image is painted once loading
    // is over.
    DrawInactive();
    Invalidate();
}

// ---- format and data -------------------------------------------------------

void TMMCustomLevel::SetPCMWaveFormat(const WAVEFORMATEX* format) {
    // Checked before either setter runs, so a rejected format leaves the meter as it was.
    if (!pcmIsValidFormat(format)) throw EMMLevelError(LoadCompStr(kMsgInvalidWaveFormat));
    SetBitLength(static_cast<TMMBits>(format->wBitsPerSample / 8 - 1));
    SetMode(static_cast<TMMMode>(format->nChannels - 1));
}

void TMMCustomLevel::CalcNumDataBytes() {
    // Both enums count from zero, hence the + 1: 16 bit stereo with 50 samples gives 2 * 2 * 50 =
    // 200 bytes. RefreshPCMData reads exactly this much, so callers must pass at least that many
    // bytes.
    numDataBytes_ = (static_cast<int32_t>(bitLength_) + 1) * (static_cast<int32_t>(mode_) + 1) * samples_;
}

void TMMCustomLevel::RefreshPCMData(const void* data) {
    if (!Enabled() || !Visible() || data == nullptr) return;
    const bool stereo = mode_ == mStereo;
    int32_t peak = 0;
    auto consider = [&](int32_t c, bool eightBit) {
        // Unsigned 8 bit samples are centred on 128 and widened to the 16 bit range: 192 becomes
        // 64 * 256 = 16384.
        const int32_t x = eightBit ? (c - 128) * 256 : c;
        peak = std::max(peak, std::abs(x));
    };
    if (bitLength_ == b16Bit) {
        const int16_t* s = static_cast<const int16_t*>(data);
        for (int i = 0; i < samples_; ++i) {
            if (!stereo) {
                consider(s[i] - dcOffsetL_, false);
                continue;
            }
            const int32_t l = s[2 * i] - dcOffsetL_, r = s[2 * i + 1] - dcOffsetR_;
            // The channels are averaged with their signs, so opposite samples cancel: 1000 and
            // -1000 count as 0.
            consider(channel_ == chBoth ? (l + r) / 2 : channel_ == chLeft ? l : r, false);
        }
    } else {
        const uint8_t* s = static_cast<const uint8_t*>(data);
        for (int i = 0; i < samples_; ++i) {
            if (!stereo) {
                consider(s[i] - dcOffsetL_, true);
                continue;
            }
            const int32_t l = s[2 * i] - dcOffsetL_, r = s[2 * i + 1] - dcOffsetR_;
            consider(channel_ == chBoth ? (l + r) / 2 : channel_ == chLeft ? l : r, true);
        }
    }
    if (peak >= maxValue_) DoPcmOverflow();
    SetLevel(peak);
}

void TMMCustomLevel::SetLevel(int32_t amplitude) {
    int64_t v64 = amplitude;
    // The sign is dropped in 64 bits because INT32_MIN has no positive 32 bit counterpart.
    int32_t v = static_cast<int32_t>(std::min<int64_t>(v64 < 0 ? -v64 : v64, INT32_MAX));
    if (v == 0 && position_ == 0 && !changed_.load()) return;

    if (decayMode_ != dmNone) {
        // The ring moves first, so slot is the oldest entry once the ring is full, and ringFill_
        // already counts this frame when ApplyDecay divides by it.
        AdvanceRing(ringPos_, ringFill_, averageCount_);
        v = ApplyDecay(decayMode_, v, decayFactor_, decayState_, runningSum_, ring_[ringPos_], ringFill_);
    }

    const int32_t g = MulDiv32(v, gain_, 8);
    int pos;
    if (logAmp_) {
        // The floor equals -120 dB and keeps log10 away from zero on silence.
        const double r = std::max(static_cast<double>(g) / 32767.0, 0.000001);
        const double dB = 20.0 * std::log10(r);
        // Maps sensitivy_..0 dB onto 0..numSpots_: with -35 and 100 spots, -17.5 dB gives 17.5 *
        // 100 / 35 = 50. Quieter input comes out negative and is raised to 0 below.
        pos = static_cast<int>(RoundHalfEven((dB - sensitivy_) * numSpots_ / -sensitivy_));
    } else {
        // t is the amplitude at sensitivy_ dB, about 583 for -35, so the linear scale starts at
        // the same level as the dB scale.
        const double t = 32767.0 / std::pow(10.0, -sensitivy_ / 20.0);
        pos = static_cast<int>(RoundHalfEven((g - t) * numSpots_ / (32767.0 - t)));
    }
    pos = std::max(pos, 0);
    if (direction_ == dirSymetric) pos /= 2;
    if (pos > numSpots_) {
        DoGainOverflow();
        pos = numSpots_;
    }
    // The hold count is at least 1 even without a delay; the default delay of 20 gives 41. A
    // raised mark sets changed_, which forces a redraw even if the bar itself stays put.
    if (numPeaks_ > 0 && peak_.Raise(pos, peakDelay_ * 2 + 1)) {
        changed_ = true;
        peakRest_.Wake(peakTimer_);
    }

    if (pos != position_ || changed_.load()) {
        // Cleared before drawing, so a fall that the timer thread reports during DrawBar stays
        // flagged for the next update.
        changed_ = false;
        position_ = pos;
        if (Enabled() && Visible()) DrawBar();
    }
}

void TMMCustomLevel::Reset() {
    peak_.Clear();
    position_ = 0;
    changed_ = false;
    ResetDecay();
    Repaint();
}

// runningSum_ must equal the sum of the ring entries, so the two are cleared together; otherwise
// the average would keep a constant error.
void TMMCustomLevel::ResetDecay() {
    ring_.fill(0);
    ringFill_ = 0;
    ringPos_ = 0;
    decayState_ = 0;
    runningSum_ = 0;
}

void TMMCustomLevel::LevelPeakTimerTick() {
    // Only the flag is set here, because drawing belongs to the main thread.
    if (peak_.Fall(peakSpeed_.load())) changed_ = true;
    peakRest_.RestIfIdle(peakTimer_, [this] { return peak_.Raised(); });
}

void TMMCustomLevel::DoPcmOverflow() {
    if (OnPcmOverflow) OnPcmOverflow(this);
}

void TMMCustomLevel::DoGainOverflow() {
    if (OnGainOverflow) OnGainOverflow(this);
}

// ---- layout ----------------------------------------------------------------

void TMMCustomLevel::SetBounds(int left, int top, int width, int height) {
    TMMDIBGraphicControl::SetBounds(left, top, width, height);
    if (!creating_) AdjustSize();
}

void TMMCustomLevel::AdjustSize() {
    const int b = BevelExtend();
    barRect_ = ClientRect().Inflated(-b, -b);
    barWidth_ = std::max(barRect_.Width(), 1);
    barHeight_ = std::max(barRect_.Height(), 1);
    // Both canvases get their size before CalcSpots, which paints the unlit image through
    // DrawInactive.
    DIBCanvas().SetSize(barWidth_, barHeight_);
    inactiveDIB_.SetSize(barWidth_, barHeight_);
    CalcSpots();
    Invalidate();
}

void TMMCustomLevel::CalcSpots() {
    spotWidth_ = std::max(spotWidth_, 1);
    const int len = kind_ == lkHorizontal ? barWidth_ : barHeight_;
    // n spots have only n - 1 gaps, so one gap is added to the length. Length 50, width 3 and
    // space 1 give 51 / 4 = 12 spots covering 47 pixels, and the rest is halved into an offset of
    // 1. Points of 50 and 85 percent then end their zones at spots 6 and 10.
    numSpots_ = std::max((len + spotSpace_) / (spotWidth_ + spotSpace_), 1);
    spotOffset_ = (len - ((spotWidth_ + spotSpace_) * numSpots_ - spotSpace_)) / 2;
    point1Spot_ = point1_ * numSpots_ / 100;
    point2Spot_ = point2_ * numSpots_ / 100;
    DrawInactive();
    // Peak and position are spot numbers of the old layout and mean nothing in the new one.
    peak_.Clear();
    position_ = 0;
}

// Spot 1 lies at the left or bottom for dirNormal. Every other direction, dirSymetric included,
// counts from the right or top: in a 50 pixel bar with 3 pixel spots, offset 4 covers 4..7 or,
// mirrored, 43..46.
TRect TMMCustomLevel::SpotRect(int k) const {
    const int off = spotOffset_ + (k - 1) * (spotWidth_ + spotSpace_);
    if (kind_ == lkHorizontal) {
        if (direction_ == dirNormal) return {off, 0, off + spotWidth_, barHeight_};
        return {barWidth_ - off - spotWidth_, 0, barWidth_ - off, barHeight_};
    }
    if (direction_ == dirNormal) return {0, barHeight_ - off - spotWidth_, barWidth_, barHeight_ - off};
    return {0, off, barWidth_, off + spotWidth_};
}

// ---- drawing ---------------------------------------------------------------

void TMMCustomLevel::DrawInactive() {
    // With a draw handler set, ComposeBar never copies this image, so it is not kept up to date.
    if (creating_ || HasState(csLoading) || onDrawBar_) return;
    TMMDIBDrawGuard lock;
    inactiveDIB_.Fill(ColorToPixel(Color()));
    const uint32_t px[3] = {ColorToPixel(colors_[3]), ColorToPixel(colors_[4]), ColorToPixel(colors_[5])};
    for (int k = 1; k <= numSpots_; ++k) {
        const TRect r = SpotRect(k);
        if (inactiveDoted_)
            inactiveDIB_.FillRectDotted(r, px[ZoneOf(k)]);
        else
            inactiveDIB_.FillRect(r, px[ZoneOf(k)]);
    }
}

void TMMCustomLevel::FillSpot(int k, uint32_t pixel, bool dotted) {
    if (dotted)
        DIBCanvas().FillRectDotted(SpotRect(k), pixel);
    else
        DIBCanvas().FillRect(SpotRect(k), pixel);
}

void TMMCustomLevel::ComposeBar() {
    TMMDIBCanvas& dib = DIBCanvas();
    const int peak = peak_.Peak();
    if (onDrawBar_) {
        onDrawBar_(this, dib, {0, 0, barWidth_, barHeight_}, position_, peak);
        return;
    }
    dib.CopyFrom(inactiveDIB_);
    if (!Enabled()) return;
    const uint32_t px[3] = {ColorToPixel(colors_[0]), ColorToPixel(colors_[1]), ColorToPixel(colors_[2])};
    int n;
    if (direction_ == dirSymetric) {
        n = std::clamp(position_, 1, numSpots_);
        // The symmetric display lights a window of up to five spots around n, all in the colour of
        // n's zone. At position 0 it still shows spots 1 to 3.
        for (int k = std::max(n - 2, 1); k <= std::min(n + 2, numSpots_); ++k)
            FillSpot(k, px[ZoneOf(n)], activeDoted_);
    } else {
        n = position_;
        for (int k = 1; k <= std::min(n, numSpots_); ++k) FillSpot(k, px[ZoneOf(k)], activeDoted_);
    }
    if (numPeaks_ >= 1 && peak > n) {
        // The symmetric mark starts at the outer edge of the window. Marks run downwards from
        // there: peak 40 with three marks lights 40, 39 and 38 in the normal direction.
        const int first = direction_ == dirSymetric ? peak + 2 : peak;
        for (int i = 0; i < numPeaks_; ++i) {
            const int k = first - i;
            if (k < 1) break;
            if (k <= numSpots_) FillSpot(k, px[ZoneOf(k)], activeDoted_);
        }
    }
}

void TMMCustomLevel::DrawBar() {
    // Runs before the frame is composed, so changes the handler makes to the meter show in this
    // frame.
    if (OnPaint) OnPaint(this);
    TMMDIBDrawGuard lock;
    ComposeBar();
    CopyDIBChangesToPicture(barRect_.Left, barRect_.Top);
}

void TMMCustomLevel::Paint(QPainter& p) {
    Bevel().PaintBevel(p, ClientRect());
    DrawBar();
}

void TMMCustomLevel::ColorChanged() {
    DrawInactive();
    Invalidate();
}

// ---- properties ------------------------------------------------------------

void TMMCustomLevel::SetEnabled(bool enabled) {
    if (enabled == Enabled()) return;
    // The base state changes first, because Reset repaints and ComposeBar asks Enabled() whether
    // to light anything.
    TMMDIBGraphicControl::SetEnabled(enabled);
    if (!enabled) {
        Reset();
        MMTimerSuspend(peakTimer_);
    } else {
        CalcSpots();
        if (numPeaks_ > 0) MMTimerResume(peakTimer_);
    }
    Invalidate();
}

void TMMCustomLevel::SetBitsPerPixel(int bits) {
    if (bits == BitsPerPixel()) return;
    TMMDIBGraphicControl::SetBitsPerPixel(bits);  // raises for unsupported depths
    inactiveDIB_.SetBitsPerPixel(bits);
    DrawInactive();
    Invalidate();
}

void TMMCustomLevel::SetKind(TMMLevelKind v) {
    if (v == kind_) return;
    kind_ = v;
    // Turning the meter swaps its sides, so 200 x 17 becomes 17 x 200. SetBounds does the layout
    // itself in that case.
    if ((v == lkHorizontal && Height() > Width()) || (v == lkVertical && Height() < Width()))
        SetBounds(Left(), Top(), Height(), Width());
    else
        AdjustSize();
}

void TMMCustomLevel::SetDirection(TMMLevelDirection v) {
    if (v == direction_) return;
    direction_ = v;
    DrawInactive();
    Invalidate();
}

void TMMCustomLevel::SetSpotSpace(int v) {
    v = std::clamp(v, 0, 10);
    if (v == spotSpace_) return;
    spotSpace_ = v;
    CalcSpots();
    Invalidate();
}

void TMMCustomLevel::SetSpotWidth(int v) {
    const int len = kind_ == lkHorizontal ? barWidth_ : barHeight_;
    // A spot may take at most a third of the current bar length: 200 pixels allow 66.
    v = std::clamp(v, 1, std::max(len / 3, 1));
    if (v == spotWidth_) return;
    spotWidth_ = v;
    CalcSpots();
    Invalidate();
}

void TMMCustomLevel::SetColor(int index, TColor v) {
    if (index < 0 || index > 5 || colors_[index] == v) return;
    colors_[index] = v;
    DrawInactive();
    Invalidate();
}

void TMMCustomLevel::SetInactiveDoted(bool v) {
    if (v == inactiveDoted_) return;
    inactiveDoted_ = v;
    DrawInactive();
    Invalidate();
}

void TMMCustomLevel::SetActiveDoted(bool v) {
    if (v == activeDoted_) return;
    activeDoted_ = v;
    DrawInactive();
    Invalidate();
}

// A percentage of the spots. Nothing orders the two points: ZoneOf tests point2Spot_ first, so the
// middle zone vanishes when point 1 is not below point 2.
void TMMCustomLevel::SetPoint1(int v) {
    v = std::clamp(v, 1, 100);
    if (v == point1_) return;
    point1_ = v;
    CalcSpots();
    Invalidate();
}

void TMMCustomLevel::SetPoint2(int v) {
    v = std::clamp(v, 1, 100);
    if (v == point2_) return;
    point2_ = v;
    CalcSpots();
    Invalidate();
}

void TMMCustomLevel::SetBitLength(TMMBits v) {
    if (v == bitLength_) return;
    bitLength_ = v;
    CalcNumDataBytes();
    Invalidate();
}

void TMMCustomLevel::SetChannel(TMMChannel v) {
    if (v == channel_) return;
    channel_ = v;
    CalcNumDataBytes();
    Invalidate();
}

void TMMCustomLevel::SetMode(TMMMode v) {
    if (v == mode_) return;
    mode_ = v;
    CalcNumDataBytes();
    Invalidate();
}

void TMMCustomLevel::SetGain(int v) {
    // Values out of range are ignored, not clamped. The stored value counts eighths: 0 is stored
    // as 8 (unchanged), 8 as 16 (doubled) and -8 as 0 (silence).
    if (v < -8 || v > 32 || v + 8 == gain_) return;
    gain_ = v + 8;
    Invalidate();
}

void TMMCustomLevel::SetSamples(int v) {
    v = std::max(v, 1);
    if (v == samples_) return;
    samples_ = v;
    CalcNumDataBytes();
}

// The upper limit of -9 keeps both divisors in SetLevel away from zero. The new value takes effect
// with the next level.
void TMMCustomLevel::SetSensitivy(int v) { sensitivy_ = std::clamp(v, -90, -9); }

void TMMCustomLevel::SetLogAmp(bool v) {
    if (v == logAmp_) return;
    logAmp_ = v;
    Invalidate();
}

void TMMCustomLevel::SetNumPeaks(int v) {
    v = std::clamp(v, 0, 5);
    if (v == numPeaks_) return;
    numPeaks_ = v;
    peak_.ClearCount();
    if (v == 0)
        MMTimerSuspend(peakTimer_);
    else if (Enabled())
        MMTimerResume(peakTimer_);
    Invalidate();
}

void TMMCustomLevel::SetPeakDelay(int v) {
    v = std::clamp(v, 0, 50);
    if (v == peakDelay_) return;
    peakDelay_ = v;
    peak_.ClearCount();
    Invalidate();
}

void TMMCustomLevel::SetPeakSpeed(int v) {
    v = std::clamp(v, 0, 50);
    if (v == peakSpeed_) return;
    peakSpeed_ = v;
    peak_.ClearCount();
    Invalidate();
}

void TMMCustomLevel::SetDecayMode(TMMDecayMode v) {
    if (v == decayMode_) return;
    decayMode_ = v;
    ResetDecay();
}

void TMMCustomLevel::SetDecay(int v) {
    v = std::clamp(v, 1, 16);
    if (v == decay_) return;
    decay_ = v;
    decayFactor_ = DecayFactorFor(v);
    // The largest setting, 16, needs 30 entries, which fit the ring.
    averageCount_ = AverageCountFor(v, static_cast<int32_t>(ring_.size()));
    // A new average length leaves entries in the ring that no longer match the sum; the other
    // modes carry on from their held value.
    if (decayMode_ == dmUniform) ResetDecay();
}

int TMMCustomLevel::Value() const {
    // The formula below would give about 2 percent for an empty bar at -35 dB.
    if (position_ == 0) return 0;
    if (!logAmp_) return static_cast<int>(RoundHalfEven(position_ * 100.0 / numSpots_));
    // A gain of -8 silences the meter, so no amplitude explains lit spots:
    // report full scale rather than divide by zero.
    if (gain_ == 0) return 100;
    // Inverts the dB mapping of SetLevel and takes the gain out again: 50 of 100 spots at -35 are
    // -17.5 dB, or 13 percent at stored gain 8.
    const double dB = sensitivy_ - static_cast<double>(sensitivy_) * position_ / numSpots_;
    return static_cast<int>(RoundHalfEven(std::pow(10.0, dB / 20.0) * 8.0 / gain_ * 100.0));
}

void TMMCustomLevel::SetValue(int v) {
    v = std::clamp(v, 0, 100);
    // The value takes the normal path, so decay and gain apply to it as well.
    SetLevel(static_cast<int32_t>(RoundHalfEven(v * 32767.0 / 100.0)));
}

void TMMCustomLevel::SetOnDrawBar(TMMLevelDrawBar handler) {
    // Tested before the move empties the handler. The unlit image was not maintained while a
    // handler was set, so it is repainted once the handler is gone.
    const bool cleared = onDrawBar_ && !handler;
    onDrawBar_ = std::move(handler);
    if (cleared) DrawInactive();
    Invalidate();
}

}  // namespace velmaro
