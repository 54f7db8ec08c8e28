#include "app/equalizer_window.h"

#include <QContextMenuEvent>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QWindow>

#include "app/connect_handler.h"
#include "app/core/player_chain.h"
#include "app/core/run_handler.h"
#include "app/main_window.h"
#include "app/message_boxes.h"
#include "platform/ui/colors.h"
#include "platform/ui/skin_face.h"
#include "platform/widgets/led_colors.h"

namespace velmaro {

namespace {

void setLabelColor(QLabel* label, TColor c) { SetCaptionColor(label, colorFromBgr(c)); }

std::vector<double> toVector(const TEqCurve& c) { return {c.begin(), c.end()}; }

}  // namespace

EqualizerWindow::EqualizerWindow(TPlayerChain& chain, MainWindow& main, const TColorTable& colors,
                                 std::filesystem::path curveFolder, std::unique_ptr<TMixer> mixer, QWidget* parent)
    // No taskbar entry of its own: the main window has the player's.
    : SkinnedWindow(QSize(kWidth, kHeight), "Equalizer", Qt::Window | Qt::Tool, parent),
      chain_(chain),
      main_(main),
      chainLink_(chain),
      dialogs_([this] { return this; }),
      mixer_(mixer ? std::move(mixer) : std::make_unique<TNullMixer>()) {
    // The program ends with the main window, whatever this one shows.
    setAttribute(Qt::WA_QuitOnClose, false);
    hiTimer_.setParent(this);
    hiTimer_.setObjectName("HiTimer");

    // The display panel: the analyser with its scale, and the chart over it.
    // The gradient runs along the panel's top edge; the scheme colours it.
    const QRect panel(48, 10, 489, 130);
    facePanel() = {panel, Qt::black, colorFromBgr(clAqua), Qt::black, Qt::black, 3, 6, 2};
    setNamePlate({{"Velmaro", QRectF(370, 146, 160, 18), 15, 2}, {"Equalizer", QRectF(370, 164, 160, 12), 10, 1.5}});
    const int px = panel.x(), py = panel.y();
    Spectrum1 = new TMMSpectrum(this);
    Spectrum1->SetBounds(px + 22, py + 14, 260, 103);
    Spectrum1->SetFFTLength(256);
    Spectrum1->SetSampleRate(44100);
    Spectrum1->SetBitLength(b16Bit);
    Spectrum1->SetMode(mStereo);
    Spectrum1->SetChannel(chLeft);
    Spectrum1->SetGain(sg3db);
    Spectrum1->SetKind(skScroll);
    Spectrum1->SetDecayMode(dmStepUp);
    Spectrum1->SetDecay(7);
    Spectrum1->SetVerticalScale(20);
    Spectrum1->SetFrequencyScale(2);
    Spectrum1->SetPeakSpeed(1);
    Spectrum1->SetPoint1(60);
    Spectrum1->SetShowInfo(false);
    Spectrum1->Bevel().SetBevelOuter(bvNone);
    Spectrum1->Bevel().SetBevelInner(bvLowered);
    Spectrum1->Bevel().SetBorderSpace(1);

    MMLevelScale1 = new TMMLevelScale(this);
    MMLevelScale1->SetKind(lkVertical);
    MMLevelScale1->SetScaleTicks(9);
    MMLevelScale1->SetPoint1(60);
    MMLevelScale1->SetSensitivy(-24);
    MMLevelScale1->SetBounds(px + 284, py + 14, 34, 103);

    Chart1 = new EqChart(this);
    Chart1->setGeometry(px + 24, py + 16, 256, kEqChartHeight);
    Chart1->hide();

    // The dB captions beside the chart, each at its own row.
    const struct {
        const char* text;
        double db;
        int group;
    } db[] = {{"+20", 20, 2}, {"+15", 15, 1}, {"+6", 6, 0}, {"0", 0, 0}, {"-6", -6, 0}, {"-15", -15, 1}, {"-20", -20, 2}};
    for (const auto& d : db) {
        const int y = Chart1->y() + int(Chart1->toPixel(0, d.db * kEqUnitsPerDb).y());
        dbCaptions_[d.group].append(caption(d.text, QRect(px + 2, y - 5, 19, 10), 8, Qt::AlignRight | Qt::AlignVCenter));
    }
    Label4 = caption("   32       64        128     256      512        1k        2k        4k       8k         16k  ",
                     QRect(Chart1->x(), py + 118, Chart1->width(), 10), 7);
    // The caption's spacing was made for a narrow face: the largest size at
    // which the whole line fits the chart's width.
    for (int size = 9; size >= 5; --size) {
        QFont f = SkinCaptionFont(size);
        f.setBold(false);
        Label4->setFont(f);
        if (QFontMetrics(f).horizontalAdvance(Label4->text()) <= Label4->width()) break;
    }

    const int sx = px + 332;
    Label2 = caption("SPECTRUM", QRect(sx, py + 16, 70, 14), 11);
    Label3 = caption("EQUALIZER", QRect(sx + 74, py + 16, 76, 14), 11);
    Label1 = caption("OVERFLOW", QRect(sx, py + 52, 150, 16), 13);
    Label5 = caption("FILE PLAYER", QRect(sx, py + 90, 150, 14), 11);
    Label6 = caption("CD PLAYER", QRect(sx, py + 106, 150, 14), 11);
    Label6->hide();

    // Below the panel: the view switch, then the curve files.
    RzBmpButton7 = button("Spectrum", "Spectrum", QRect(52, 148, 64, 24));
    RzBmpButton8 = button("Equalizer", "Equalizer", QRect(120, 148, 64, 24));
    RzBmpButton1 = button("Reset", "Reset Equalizer", QRect(200, 148, 50, 24));
    RzBmpButton2 = button("Open", "Open Equalizer Settings...", QRect(254, 148, 50, 24));
    RzBmpButton3 = button("Save", "Save Equalizer Settings...", QRect(308, 148, 50, 24));
    // The source switch lies below the window's face: other windows press it.
    RzBmpButton5 = button("CD", "CD", QRect(60, 203, 40, 20));
    RzBmpButton6 = button("PL", "PL", QRect(60, 227, 40, 20));

    VrSwitch1 = addPowerSwitch();
    MMMixerWheel1 = addVolumeWheel("Output Volume Control", "Volume");
    MMMixerWheel1->setRange(0, 100);
    MMMixerWheel1->setEnabled(false);

    form_ = std::make_unique<TEqlz>(*this, main_, chainLink_, dialogs_, colors, std::move(curveFolder));

    ConnectHandler(Chart1, &EqChart::pointPressed, this, [this](int b, int y) { form_->Chart1ClickSeries(b, y); });
    ConnectHandler(Chart1, &EqChart::moved, this, [this](int y, bool down) { form_->Chart1MouseMove(y, down); });
    ConnectHandler(Chart1, &EqChart::released, this, [this] { form_->Chart1MouseUp(); });
    ConnectClicks(this, form_, {
        {RzBmpButton7, &TEqlz::RzBmpButton7Click}, {RzBmpButton8, &TEqlz::RzBmpButton8Click},
        {RzBmpButton1, &TEqlz::Button1Click},      {RzBmpButton2, &TEqlz::RzBmpButton2Click},
        {RzBmpButton3, &TEqlz::RzBmpButton3Click}, {RzBmpButton5, &TEqlz::PressCd},
        {RzBmpButton6, &TEqlz::PressPl}});
    ConnectHandler(VrSwitch1, &PowerSwitch::changed, this, [this] { form_->VrSwitch1Change(); });
    connect(MMMixerWheel1, &Wheel::changed, this, [this] {
        if (MMMixerWheel1->isEnabled()) mixer_->SetVolume(MMMixerWheel1->value());
    });
    hiTimer_.setInterval(250);
    hiTimer_.setSlack(125);  // a colour poll: it rides along with the displays' wake-ups
    connect(&hiTimer_, &TTickedTimer::timeout, this, [this] {
        form_->MMHiTimer1Timer();
        // The lamp shows its resting colour: the ticks after this one would
        // set it again, until an overflow lights it or the power or the
        // colours change (the window hears of each), so the timer rests.
        hiTimer_.rest();
    });

    // The menu's keys work here as in the main window (Esc is this window's own).
    main_.ShareShortcutsWith(this);

    form_->FormCreate();
    watchMixer();
    chain_.MMConnector1().SetSpectrum1(Spectrum1);
    hiTimer_.start();
}

EqualizerWindow::~EqualizerWindow() {
    hiTimer_.stop();
    // The analyser leaves with the window; the connector must not feed it.
    if (chain_.MMConnector1().Spectrum1() == Spectrum1) chain_.MMConnector1().SetSpectrum1(nullptr);
    mixer_->OnChange = nullptr;
    mixerNotifiers_.clear();
    form_->FormClose();
    form_->FormDestroy();
    form_.reset();
}

void EqualizerWindow::watchMixer() {
    if (!mixer_->Available()) return;
    {
        const QSignalBlocker block(MMMixerWheel1);
        MMMixerWheel1->setValue(mixer_->Volume());
    }
    // Another program moved the volume: the knob follows, without writing back.
    mixer_->OnChange = [this] {
        const QSignalBlocker block(MMMixerWheel1);
        MMMixerWheel1->setValue(mixer_->Volume());
    };
    for (int fd : mixer_->PollDescriptors()) {
        auto n = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(n.get(), &QSocketNotifier::activated, this, [this] { mixer_->HandleEvents(); });
        mixerNotifiers_.push_back(std::move(n));
    }
}

BmpButton* EqualizerWindow::button(const QString& text, const char* hint, const QRect& r) {
    BmpButton* b = textKey(text, hint, r);
    b->setCursor(Qt::PointingHandCursor);
    b->setEnabled(false);
    return b;
}

// ---- IEqlzView ----------------------------------------------------------------

static BmpButton* buttonOf(const EqualizerWindow& w, TEqButton b) {
    switch (b) {
        case TEqButton::Spectrum: return w.RzBmpButton7;
        case TEqButton::Equalizer: return w.RzBmpButton8;
        case TEqButton::Reset: return w.RzBmpButton1;
        case TEqButton::Open: return w.RzBmpButton2;
        case TEqButton::Save: return w.RzBmpButton3;
    }
    return w.RzBmpButton7;
}

void EqualizerWindow::SetButtonEnabled(TEqButton b, bool on) { buttonOf(*this, b)->setEnabled(on); }
bool EqualizerWindow::ButtonEnabled(TEqButton b) const { return buttonOf(*this, b)->isEnabled(); }

void EqualizerWindow::SetChartVisible(bool on) {
    Chart1->setVisible(on);
    if (on) Chart1->raise();
}

bool EqualizerWindow::ChartVisible() const { return !Chart1->isHidden(); }

void EqualizerWindow::ShowCurve(const TEqCurve& curve) { Chart1->setLine(toVector(curve)); }

void EqualizerWindow::ShowBandPoints(const TEqCurve& curve) {
    std::vector<double> ys;
    for (int b = 0; b < kEqBands; ++b) ys.push_back(curve[size_t(EqBandPoint(b) - 1)]);
    Chart1->setPoints(ys);
}

void EqualizerWindow::SetBandPointColors(TColor fill, TColor outline) {
    Chart1->setPointColors(colorFromBgr(fill), colorFromBgr(outline));
}

void EqualizerWindow::SetKnobEnabled(bool on) { MMMixerWheel1->setEnabled(on && mixer_->Available()); }

void EqualizerWindow::SetKnobColors(TColor c) { MMMixerWheel1->setHandleColor(colorFromBgr(c)); }

void EqualizerWindow::ApplyColors(const TEqWindowColors& c) {
    hiTimer_.wake();  // the power or the colours changed, and with them the lamp's resting colour
    for (int i = 0; i < 3; ++i) {
        Spectrum1->SetColor(i, c.SpectrumBar[i]);
        Spectrum1->SetColor(3 + i, c.SpectrumInactive[i]);
        MMLevelScale1->SetColor(i, c.Scale[i]);
        for (QLabel* l : dbCaptions_[i]) setLabelColor(l, c.DbCaptions[i]);
    }
    setLabelColor(Label1, c.Overflow);
    TSkinPanel& face = facePanel();
    face.stripEnd = colorFromBgr(c.GradientEnd);
    face.stripStart = colorFromBgr(c.GradientStart);
    face.glass = colorFromBgr(c.Panel);
    face.bevel = colorFromBgr(c.PanelBevel);
    setLabelColor(Label4, c.FrequencyCaption);
    Spectrum1->Bevel().SetHighlightColor(c.SpectrumBevelLight);
    Spectrum1->Bevel().SetShadowColor(c.SpectrumBevelShadow);
    Spectrum1->Bevel().SetBorderSpaceColor(c.SpectrumBorderSpace);
    MMLevelScale1->SetColor(c.Background);
    Spectrum1->SetColor(c.Background);
    Chart1->setBackColor(colorFromBgr(c.Background));
    if (c.FilePlayerLabel) setLabelColor(Label5, *c.FilePlayerLabel);
    if (c.CdPlayerLabel) setLabelColor(Label6, *c.CdPlayerLabel);
    setLabelColor(Label2, c.SpectrumLabel);
    setLabelColor(Label3, c.EqualizerLabel);
    // The curve's line takes the band points' outline colour.
    Chart1->setLineColor(colorFromBgr(c.BandOutline.value_or(c.FrequencyCaption)));
    update();
}

void EqualizerWindow::SetOverflowColor(TColor c) {
    setLabelColor(Label1, c);
    hiTimer_.wake();  // the lamp is reset on the next tick due
}

void EqualizerWindow::SetSourceLabelColors(TColor file, TColor cd) {
    setLabelColor(Label5, file);
    setLabelColor(Label6, cd);
}

void EqualizerWindow::ShowError(const std::string& text) { ShowErrorBox(text); }

// ---- the window -----------------------------------------------------------------

void EqualizerWindow::contextMenuEvent(QContextMenuEvent* e) { main_.PopupMenu().popup(e->globalPos()); }

void EqualizerWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        main_.hide();
        hide();
        return;
    }
    if (!main_.UnusedKey(*e)) QWidget::keyPressEvent(e);
}

void EqualizerWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Directly above the main window, when there is room.
    const int top = main_.y() - height() + 1;
    move(main_.x(), top > 0 ? top : y());
}

void EqualizerWindow::closeEvent(QCloseEvent* e) {
    RunHandler([this] { form_->FormClose(); });
    QWidget::closeEvent(e);
}

}  // namespace velmaro
