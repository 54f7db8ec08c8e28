/*
 * Lays out the CD player's controls and serves as the view of the TCD controller in form_. User
 * actions travel from a control's signal to a handler of form_, which answers through the view
 * methods here, such as SetLamp or SetElapsed; the poll timer enters the same controller through
 * MMCDInfo1().Poll(). The constructor therefore creates the controls first, then form_, then the
 * connections, and the destructor stops the timer before form_ goes.
 */
#include "app/cd_player_window.h"

#include <QCoreApplication>

#include "app/clock_counters.h"
#include "app/connect_handler.h"
#include "app/core/run_handler.h"
#include "app/message_boxes.h"
#include "app/player_meters.h"
#include "platform/ui/colors.h"
#include "platform/ui/qt_names.h"
#include "platform/ui/skin_face.h"
#include "platform/widgets/led_colors.h"

namespace velmaro {

// The callback is moved into the connection and lives as long as timer_, its sender.
QtPollTimer::QtPollTimer(std::function<void()> onTick) {
    QObject::connect(&timer_, &TTickedTimer::timeout, [f = std::move(onTick)] { f(); });
}

void QtPollTimer::SetEnabled(bool on) {
    if (on) {
        timer_.start();
    } else {
        timer_.stop();
    }
}

// Black and any value outside the enumeration fall out of the switch to the final return.
QColor CdPlayerWindow::colorOf(TCdColor c) {
    switch (c) {
        case TCdColor::Maroon: return colorFromBgr(clMaroon);
        case TCdColor::Red: return colorFromBgr(clRed);
        case TCdColor::Green: return colorFromBgr(clGreen);
        case TCdColor::Lime: return colorFromBgr(clLime);
        case TCdColor::Olive: return colorFromBgr(clOlive);
        case TCdColor::Yellow: return colorFromBgr(clYellow);
        case TCdColor::Teal: return colorFromBgr(clTeal);
        case TCdColor::Aqua: return colorFromBgr(clAqua);
        case TCdColor::Black: break;
    }
    return colorFromBgr(clBlack);
}

// The timer's callback dereferences form_, which is created only near the end of this constructor,
// so the timer must not be enabled before that.
CdPlayerWindow::CdPlayerWindow(TCdDrive& drive, ICdChain& chain, int cdVolume, QWidget* parent)
    : SkinnedWindow(QSize(kWidth, kHeight), "Cdplayer", Qt::Window | Qt::Tool, parent),
      pollTimer_([this] { RunHandler([this] { form_->MMCDInfo1().Poll(); }); }) {
    const QRect panel(48, 10, 489, 114);
    facePanel() = {panel, Qt::black, colorFromBgr(clTeal)};
    // Everything on the panel is placed relative to its corner (48, 10): the disc matrix, at px +
    // 8 and py + 8, lands on (56, 18).
    const int px = panel.x(), py = panel.y();

    discMatrix = new LedMatrix(this);
    discMatrix->setCharCount(20);
    discMatrix->setGeometry(px + 8, py + 8, 232, 26);

    VrCalendar1 = new NumberGrid(kCdGridCells, 13, this);
    VrCalendar1->setGeometry(px + 8, py + 38, 232, 34);

    MMLevel1 = new TMMLevel(this);
    MMLevel2 = new TMMLevel(this);
    MMLevelScale1 = new TMMLevelScale(this);
    SetUpPlayerMeters(*MMLevel1, *MMLevel2, *MMLevelScale1);
    for (TMMLevel* l : {MMLevel1, MMLevel2}) {
        // Yellow, then olive from point 60; unlit segments dark.
        l->SetColor(0, clYellow);
        l->SetColor(1, clOlive);
        l->SetColor(2, clRed);
        // Indexes 3 to 5 are the unlit counterparts of 0 to 2.
        l->SetColor(3, clUnlitYellow);
        l->SetColor(4, clUnlitOlive);
        l->SetColor(5, clUnlitRed);
        l->SetColor(clBlack);
    }
    MMLevelScale1->SetColor(clBlack);
    // The 32 rows hold three strips of 10 with a gap of 1 between them: the scale starts at 11 and
    // the second meter at 22.
    const QRect meters(px + 8, py + 76, 232, 32);
    MMLevel1->setGeometry(meters.x(), meters.y(), meters.width(), 10);
    MMLevelScale1->setGeometry(meters.x(), meters.y() + 11, meters.width(), 10);
    MMLevel2->setGeometry(meters.x(), meters.y() + 22, meters.width(), 10);
    powerCaptions_ << caption("L", QRect(px + 1, py + 76, 8, 9)) << caption("R", QRect(px + 1, py + 99, 8, 9))
                   << caption("dB", QRect(px + 240, py + 87, 14, 9));

    // Adds each caption that AddClocksAndCounters makes to powerCaptions_, so that SetPowerLook
    // recolours it with the others.
    const auto powerCaption = [this](const QString& text, const QRect& r) {
        QLabel* l = caption(text, r);
        powerCaptions_ << l;
        return l;
    };
    // Fills in the four pointers passed at the end; the two loops below already dereference them.
    AddClocksAndCounters(this, PanelClockCounterPlaces(panel), powerCaption, false, VrClock2, VrClock3, MMLEDPanel1,
                         MMLEDPanel2);
    for (LedClock* c : {VrClock2, VrClock3}) c->setBlink(false);
    for (LedNumber* n : {MMLEDPanel1, MMLEDPanel2}) n->setZeroBlank(true);

    // This title and the line under it are not in powerCaptions_, so they keep their colours when
    // the power changes.
    auto* title = caption("Kestravo3", QRect(px + 408, py + 10, 74, 14), 11);
    SetCaptionColor(title, colorFromBgr(clAqua));
    auto* sub = caption("CD Player", QRect(px + 408, py + 26, 74, 14));
    sub->setFont(SkinCaptionFont(11, false));
    SetCaptionColor(sub, colorFromBgr(clTeal));

    Label9 = caption("PLAY", QRect(px + 262, py + 92, 50, 14), 12);
    Label11 = caption("PAUSE", QRect(px + 318, py + 92, 56, 14), 12);
    Label10 = caption("STOP", QRect(px + 380, py + 92, 50, 14), 12);
    SetCaptionColor(Label9, colorOf(TCdColor::Green));
    SetCaptionColor(Label11, colorOf(TCdColor::Olive));
    SetCaptionColor(Label10, colorOf(TCdColor::Maroon));

    RzTrackBar1 = new PositionBar(this);
    RzTrackBar1->setGeometry(48, 131, 489, 14);
    RzTrackBar1->setTrackColor(colorOf(TCdColor::Black));

    KeyRow keys(*this, 44, 151, QSize(36, 24), 4);
    RzBmpButton5 = keys.add(BmpButton::Glyph::Previous, "Previous File in the Filelist");
    RzBmpButton1 = keys.add(BmpButton::Glyph::Play, nullptr);
    RzBmpButton2 = keys.add(BmpButton::Glyph::Pause, nullptr);
    RzBmpButton3 = keys.add(BmpButton::Glyph::Stop, nullptr);
    RzBmpButton6 = keys.add(BmpButton::Glyph::Next, "Next File in the Filelist");
    RzBmpButton7 = keys.add(BmpButton::Glyph::Eject, "Open...", 16);
    RzBmpButton8 = keys.add(BmpButton::Glyph::Playlist, "Playlist");
    RzBmpButton9 = keys.add(BmpButton::Glyph::Text, "Recent Files");
    RzBmpButton9->setText("MRU");
    // These two keys are missing from the ConnectClicks list and have no case in SetEnabled, so
    // nothing here wakes them.
    RzBmpButton8->setEnabled(false);
    RzBmpButton9->setEnabled(false);
    RzBmpButton4 = textKey("x", "Close", QRect(kWidth - 30, 130 + 21, 20, 20));

    VrSwitch1 = addPowerSwitch();
    MMWheel1 = addVolumeWheel("CD Volume", "VOLUME");
    // The range is set first so that cdVolume is applied within it; the default of 16384 is the
    // middle.
    MMWheel1->setRange(0, 32768);
    MMWheel1->setValue(cdVolume);

    // The controller gets this window as its view and may call it from here on, so the controls
    // above have to exist by now.
    form_ = std::make_unique<TCD>(*this, chain, drive, &pollTimer_);
    // Starts in the unpowered look: dim colours and the disc text hidden.
    SetPowerLook(false);

    // Connected last, so a signal raised while the controls were being set up, such as by the
    // wheel's first value, cannot reach a handler through an empty form_.
    ConnectClicks(this, form_, {
        {RzBmpButton1, &TCD::RzBmpButton1Click}, {RzBmpButton2, &TCD::RzBmpButton2Click},
        {RzBmpButton3, &TCD::RzBmpButton3Click}, {RzBmpButton4, &TCD::RzBmpButton4Click},
        {RzBmpButton5, &TCD::RzBmpButton5Click}, {RzBmpButton6, &TCD::RzBmpButton6Click},
        {RzBmpButton7, &TCD::RzBmpButton7Click}});
    ConnectHandler(VrSwitch1, &PowerSwitch::changed, this, [this] { form_->VrSwitch1Change(); });
    ConnectHandler(RzTrackBar1, &PositionBar::pressed, this, [this] { form_->RzTrackBar1MouseDown(); });
    ConnectHandler(RzTrackBar1, &PositionBar::moved, this, [this] { form_->RzTrackBar1MouseMove(); });
    ConnectHandler(RzTrackBar1, &PositionBar::released, this, [this] { form_->RzTrackBar1MouseUp(); });
    ConnectHandler(MMWheel1, &Wheel::changed, this, [this] { form_->MMWheel1Change(MMWheel1->value()); });
}

// The timer stops first because its callback uses form_. Resetting form_ here, and not leaving it
// to member destruction, lets the controller go while powerCaptions_ still exists; as the later
// member, that list would otherwise be destroyed before form_.
CdPlayerWindow::~CdPlayerWindow() {
    pollTimer_.SetEnabled(false);
    form_.reset();
}

// Runs the Stop key's handler directly, so it works even while that key is disabled.
void CdPlayerWindow::PressStop() {
    RunHandler([this] { form_->RzBmpButton3Click(); });
}

TMMDisplaySink* CdPlayerWindow::CdLevel1() { return MMLevel1; }
TMMDisplaySink* CdPlayerWindow::CdLevel2() { return MMLevel2; }

// LedPanels switches both counters together, and Count changes nothing. The power switch and the
// close key cannot be disabled through here.
void CdPlayerWindow::SetEnabled(TCdControl control, bool on) {
    switch (control) {
        case TCdControl::Play: RzBmpButton1->setEnabled(on); break;
        case TCdControl::Pause: RzBmpButton2->setEnabled(on); break;
        case TCdControl::Stop: RzBmpButton3->setEnabled(on); break;
        case TCdControl::Previous: RzBmpButton5->setEnabled(on); break;
        case TCdControl::Next: RzBmpButton6->setEnabled(on); break;
        case TCdControl::Door: RzBmpButton7->setEnabled(on); break;
        case TCdControl::LedPanels:
            MMLEDPanel1->setEnabled(on);
            MMLEDPanel2->setEnabled(on);
            break;
        case TCdControl::Wheel: MMWheel1->setEnabled(on); break;
        case TCdControl::SeekBar: RzTrackBar1->setEnabled(on); break;
        case TCdControl::Count: break;
    }
}

// Any lamp other than Play or Pause is taken as Stop.
void CdPlayerWindow::SetLamp(TCdLamp lamp, TCdColor color) {
    QLabel* l = lamp == TCdLamp::Play ? Label9 : lamp == TCdLamp::Pause ? Label11 : Label10;
    SetCaptionColor(l, colorOf(color));
}

// The clock's hours field carries minutes and its minutes field seconds: 3 min 25 s is set as
// hours 3, minutes 25. SetLength does the same.
void CdPlayerWindow::SetElapsed(int minutes, int seconds) {
    VrClock2->setHours(minutes);
    VrClock2->setMinutes(seconds);
}

void CdPlayerWindow::SetLength(int minutes, int seconds) {
    VrClock3->setHours(minutes);
    VrClock3->setMinutes(seconds);
}

void CdPlayerWindow::SetSeekTrackColor(TCdColor c) { RzTrackBar1->setTrackColor(colorOf(c)); }

// Switches the display between bright and dim shades of the same colours, aqua to teal, yellow to
// olive, red to maroon. The three transport lamps are left alone; SetLamp sets those.
void CdPlayerWindow::SetPowerLook(bool on) {
    const QColor a = colorFromBgr(on ? clAqua : clTeal);
    for (QLabel* l : powerCaptions_) SetCaptionColor(l, a);
    VrCalendar1->setColors(a, Qt::black);
    for (LedClock* c : {VrClock2, VrClock3}) {
        c->setColors(colorFromBgr(on ? clAqua : clTeal), colorFromBgr(on ? clTeal : clBlack), Qt::black);
    }
    for (LedNumber* n : {MMLEDPanel1, MMLEDPanel2}) n->setColors(a, unlitLed(a, Qt::black, 0.15), Qt::black);
    // The matrix takes the unlit shade first, the counters above take it second.
    discMatrix->setColors(unlitLed(a, Qt::black, 0.15), a, Qt::black);
    MMWheel1->setHandleColor(colorFromBgr(on ? clRed : clMaroon));
    const int32_t scale[3] = {on ? clAqua : clTeal, on ? clYellow : clOlive, on ? clRed : clMaroon};
    for (int i = 0; i < 3; ++i) MMLevelScale1->SetColor(i, scale[i]);
    discMatrix->setVisible(on);
}

void CdPlayerWindow::SetDiscText(const std::string& text) {
    discMatrix->setText(ShownQString(text));
    // Measured after setText, so it is the new text that counts. With 20 places, 20 characters
    // stand still and 21 scroll.
    discMatrix->setScrolling(discMatrix->textLength() > discMatrix->charCount());
}

void CdPlayerWindow::ShowError(const std::string& text) { ShowErrorBox(text); }

// Replaces the whole list, so an empty vector removes the old hints.
void CdPlayerWindow::SetTrackTitles(const std::vector<std::string>& titles) {
    QStringList hints;
    for (const std::string& s : titles) hints << QString::fromStdString(s);
    VrCalendar1->setHints(hints);
}

void CdPlayerWindow::ProcessPendingMessages() {
    // Repaints and timers are served, but key presses and clicks stay queued, so the user cannot
    // start another handler in the middle of the one that called this.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CdPlayerWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Until the owner sets MainWindowPos the window stays where it is.
    if (!MainWindowPos) return;
    const QPoint m = MainWindowPos();
    // With the main window at y = 500 and a height of 182, top is 500 - 364 + 2 = 138. At y = 300
    // it would be -62, so the window keeps its own y and only x follows the main window.
    const int top = m.y() - 2 * height() + 2;
    move(m.x(), top > 0 ? top : y());
}

}  // namespace velmaro
