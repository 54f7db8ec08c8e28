#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <exception>

#include "app/core/paths.h"
#include "app/plist.h"
#include "platform/core/message_box.h"
#include "platform/widgets/led_colors.h"

namespace velmaro {

QtPlayerTimer::QtPlayerTimer(int intervalMs, std::function<void()> onTick) {
    timer_.setInterval(intervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, std::move(onTick));
}

void QtPlayerTimer::SetEnabled(bool on) {
    if (on == timer_.isActive()) return;
    if (on)
        timer_.start();
    else
        timer_.stop();
}

MainWindow::MainWindow(IPlayerChain& chain, TColorTable& colors, QWidget* parent)
    : MainWindowView(parent),
      colors_(colors),
      hiTimer_(30, [this] { guarded([this] { form_->HiTimerTimer(); }); }),
      pauseTimer_(2000, [this] { guarded([this] { form_->MMPauseTimerTimer(); }); }),
      dialogs_([this] { return this; }),
      form_(std::make_unique<TMainForm>(*this, chain, hiTimer_, pauseTimer_)) {
    setAcceptDrops(true);
    MMLevel1 = new TMMLevel(this);
    MMLevel2 = new TMMLevel(this);
    MMLevelScale1 = new TMMLevelScale(this);
    for (TMMLevel* l : {MMLevel1, MMLevel2}) {
        l->SetBitsPerPixel(24);
        l->Bevel().SetNone();
        l->SetBitLength(b16Bit);
        l->SetMode(mStereo);
        l->SetSamples(250);
        l->SetNumPeaks(2);
        l->SetPeakSpeed(1);
        l->SetDecayMode(dmStepUp);
        l->SetDecay(7);
        l->SetPoint1(60);
    }
    MMLevel1->SetChannel(chLeft);
    MMLevel2->SetChannel(chRight);
    MMLevelScale1->SetScaleTicks(9);
    MMLevelScale1->SetSensitivy(-24);
    MMLevelScale1->SetPoint1(60);
    setLevelMeters(MMLevel1, MMLevel2, MMLevelScale1);
    VrClock1->setMode(LedClock::Mode::Running);
    MMWheel1->setRange(0, 32768);
    MMWheel1->setValue(16384);
    buildMenu();

    connect(RzBmpButton1, &QAbstractButton::clicked, this, [this] { guarded([this] { form_->btnPlayClick(); }); });
    connect(RzBmpButton2, &QAbstractButton::clicked, this, [this] { guarded([this] { form_->btnPauseClick(); }); });
    connect(RzBmpButton3, &QAbstractButton::clicked, this, [this] { guarded([this] { form_->btnStopClick(); }); });
    connect(RzBmpButton5, &QAbstractButton::clicked, this, [this] { guarded([this] { form_->btnPrevClick(); }); });
    connect(RzBmpButton6, &QAbstractButton::clicked, this, [this] { guarded([this] { form_->btnNextClick(); }); });
    connect(RzBmpButton7, &QAbstractButton::clicked, this, [this] { guarded([this] { form_->btnOpenClick(); }); });
    connect(RzBmpButton8, &QAbstractButton::clicked, this,
            [this] { guarded([this] { form_->btnPlayListClick(); }); });
    connect(RzTrackBar1, &PositionBar::pressed, this, [this] { guarded([this] { form_->RzTrackBar1MouseDown(); }); });
    connect(RzTrackBar1, &PositionBar::moved, this, [this] { guarded([this] { form_->RzTrackBar1MouseMove(); }); });
    connect(RzTrackBar1, &PositionBar::released, this, [this] { guarded([this] { form_->RzTrackBar1MouseUp(); }); });
    connect(VrSwitch1, &PowerSwitch::changed, this, [this] { guarded([this] { form_->VrSwitch1Change(); }); });
    connect(MMWheel1, &Wheel::changed, this, [this] {
        if (MMWheel1->isEnabled() && form_->SourceMode() == 1 && OnVolume) OnVolume(MMWheel1->value());
    });
    connect(this, &MainWindowView::contextMenuAt, this, [this](const QPoint& p) { menu_.popup(p); });

    form_->SetDialogs(&dialogs_);
    form_->RunPlaylistEditor = [this](std::vector<std::string>& items, std::string& name) {
        PlaylistEditorWindow editor(this, MusicFolder().string());
        editor.Start(form_->Playlist(), form_->PlaylistName(), form_->PlaylistIndex());
        if (OnPlaylistEditorShown) OnPlaylistEditorShown(editor);
        if (editor.exec() != QDialog::Accepted) return false;
        items = editor.Editor().PlayItems();
        name = editor.Editor().PlaylistFileName();
        return true;
    };
    SetColors();
}

MainWindow::~MainWindow() = default;

QAction* MainWindow::action(const QString& text, const QKeySequence& key, void (TMainForm::*handler)()) {
    QAction* a = menu_.addAction(text);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);  // the shortcut works without the menu open
    connect(a, &QAction::triggered, this, [this, handler] { guarded([this, handler] { (form_.get()->*handler)(); }); });
    return a;
}

void MainWindow::buildMenu() {
    open1_ = action("&Open File...", QKeySequence("Ctrl+O"), &TMainForm::btnOpenClick);
    playlist1_ = action("Open P&laylist...", QKeySequence(), &TMainForm::btnPlayListClick);
    menu_.addSeparator();
    play1_ = action("&Play", QKeySequence("Ctrl+P"), &TMainForm::btnPlayClick);
    pause1_ = action("Pa&use/Unpause", QKeySequence("Ctrl+U"), &TMainForm::btnPauseClick);
    stop1_ = action("&Stop", QKeySequence("Ctrl+S"), &TMainForm::btnStopClick);
    previous1_ = action("P&revious File in the Filelist", QKeySequence("Ctrl+R"), &TMainForm::btnPrevClick);
    next1_ = action("&Next File in the Filelist", QKeySequence("Ctrl+N"), &TMainForm::btnNextClick);
    for (QAction* a : {open1_, playlist1_, play1_, pause1_, stop1_, previous1_, next1_}) a->setEnabled(false);
    menu_.addSeparator();
    preferences1_ = action("Pre&ferences...", QKeySequence(), &TMainForm::PreferencesClick);
    menu_.addSeparator();
    QAction* exit1 = menu_.addAction("E&xit");
    exit1->setShortcut(QKeySequence("Ctrl+Q"));
    addAction(exit1);
    connect(exit1, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::guarded(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void MainWindow::SetCaption(const std::string& text) { setWindowTitle(QString::fromStdString(text)); }

void MainWindow::SetMatrix(int which, const std::string& text, bool scroll) {
    LedMatrix* m = which == 1 ? VrMatrix1 : VrMatrix2;
    m->setText(QString::fromLatin1(text.data(), int(text.size())));
    m->setScrolling(scroll);
}

void MainWindow::SetElapsedHoursDigits(int v) { VrClock2->setHours(v); }
void MainWindow::SetElapsedMinutesDigits(int v) { VrClock2->setMinutes(v); }

void MainWindow::SetTotalClock(int hoursDigits, int minutesDigits) {
    VrClock3->setHours(hoursDigits);
    VrClock3->setMinutes(minutesDigits);
}

void MainWindow::SetIndexLed(int v) { MMLEDPanel1->setValue(v); }
void MainWindow::SetCountLed(int v) { MMLEDPanel2->setValue(v); }

void MainWindow::SetBitRateLed(int v, const std::string& caption) {
    ledBitRate->setValue(v);
    if (!caption.empty()) lblBitRate->setText(QString::fromStdString(caption));
}

void MainWindow::SetRateLed(int v) { ledRate->setValue(v); }

void MainWindow::SetLedPanelsEnabled(bool on) {
    ledsEnabled_ = on;
    for (LedNumber* n : {MMLEDPanel1, MMLEDPanel2, ledBitRate, ledRate}) n->setEnabled(on);
}

void MainWindow::SetLayer(bool lit, const std::string& text) {
    layerLit_ = lit;
    if (!text.empty()) lblLayer2->setText(QString::fromStdString(text));
    SetColors();
}

void MainWindow::SetStereoIndicator(bool enabled, bool stereo) {
    ledMode->setEnabled(enabled);
    ledMode->setStereo(stereo);
}

void MainWindow::SetStateLabel(TStateLabel, bool) { SetColors(); }

void MainWindow::SetCommandEnabled(TPlayerCommand command, bool on) {
    switch (command) {
        case TPlayerCommand::Play: RzBmpButton1->setEnabled(on), play1_->setEnabled(on); break;
        case TPlayerCommand::Pause: RzBmpButton2->setEnabled(on), pause1_->setEnabled(on); break;
        case TPlayerCommand::Stop: RzBmpButton3->setEnabled(on), stop1_->setEnabled(on); break;
        case TPlayerCommand::Previous: RzBmpButton5->setEnabled(on), previous1_->setEnabled(on); break;
        case TPlayerCommand::Next: RzBmpButton6->setEnabled(on), next1_->setEnabled(on); break;
        case TPlayerCommand::Open: RzBmpButton7->setEnabled(on), open1_->setEnabled(on); break;
        case TPlayerCommand::Playlist: RzBmpButton8->setEnabled(on), playlist1_->setEnabled(on); break;
        case TPlayerCommand::Preferences: preferences1_->setEnabled(on); break;
        case TPlayerCommand::RecentFiles: break;
    }
}

void MainWindow::SetPositionBarEnabled(bool on) {
    RzTrackBar1->setEnabled(on);
    SetColors();
}

void MainWindow::SetPositionMax(int32_t max) { RzTrackBar1->setMax(max); }
void MainWindow::SetPosition(int32_t pos) { RzTrackBar1->setPosition(pos); }
int32_t MainWindow::Position() const { return RzTrackBar1->position(); }

void MainWindow::SetVolumeWheelEnabled(bool on) {
    MMWheel1->setEnabled(on);
    MMWheel1->setHandleColor(on ? colorFromBgr(255) : colorFromBgr(128));
}

void MainWindow::SetPowerSwitch(int position) {
    const QSignalBlocker block(VrSwitch1);  // the controller runs the change itself
    VrSwitch1->setPosition(position);
}

void MainWindow::ProcessPendingMessages() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

void MainWindow::ShowError(const std::string& text) { MessageDlg(text, mtError, mbOK); }

void MainWindow::SetColors() {
    const bool on = form_ && form_->PoweredOn();
    const TMainWindowColors c = MainWindowColors(colors_, on, RzTrackBar1->isEnabled());
    const QColor bg = colorFromBgr(c.Background);
    RzTrackBar1->setTrackColor(colorFromBgr(c.TrackBar));
    RzTrackBar1->setBackground(QColor(16, 17, 20));
    for (LedNumber* n : {MMLEDPanel1, MMLEDPanel2, ledBitRate, ledRate})
        n->setColors(colorFromBgr(c.LedActive), colorFromBgr(c.LedInactive), bg);
    for (LedMatrix* m : {VrMatrix1, VrMatrix2}) {
        m->setColors(colorFromBgr(c.MatrixLow), colorFromBgr(c.MatrixHigh), bg);
        m->setBevelColor(bg);
    }
    ledMode->setColors(colorFromBgr(c.ModeActive), colorFromBgr(c.ModeInactive), bg);
    for (LedClock* k : {VrClock1, VrClock2, VrClock3})
        k->setColors(colorFromBgr(c.ClockHigh), colorFromBgr(c.ClockLow), bg);
    const QColor layer = colorFromBgr(layerLit_ ? c.LayerLit : c.LayerUnlit);
    setLabelColor(lblLayer, layer);
    setLabelColor(lblLayer2, layer);
    if (form_) {
        setLabelColor(Label9, colorFromBgr(LabelColor(c.PlayUnlit, c.PlayLit, form_->StateLabelLit(TStateLabel::Play))));
        setLabelColor(Label10, colorFromBgr(LabelColor(c.StopUnlit, c.StopLit, form_->StateLabelLit(TStateLabel::Stop))));
        setLabelColor(Label11,
                      colorFromBgr(LabelColor(c.PauseUnlit, c.PauseLit, form_->StateLabelLit(TStateLabel::Pause))));
    }
    for (QLabel* l : captions) setLabelColor(l, colorFromBgr(c.CaptionFont));
    for (TMMLevel* l : {MMLevel1, MMLevel2}) {
        for (int i = 0; i < 3; ++i) {
            l->SetColor(i, c.LevelBar[i]);
            l->SetColor(3 + i, c.LevelInactive[i]);
        }
        l->SetColor(c.Background);
        l->Bevel().SetBorderSpaceColor(c.Background);
    }
    for (int i = 0; i < 3; ++i) MMLevelScale1->SetColor(i, c.Scale[i]);
    MMLevelScale1->SetColor(c.Background);
    setGlassColors(bg, colorFromBgr(c.GradientStart));
    setBevelColor(colorFromBgr(c.PanelBevel));
    VrSwitch1->setLedColor(colorFromBgr(0x00FF00), colorFromBgr(0x003000));
}

void MainWindow::showEvent(QShowEvent* e) {
    MainWindowView::showEvent(e);
    guarded([this] { form_->FormShow(CommandLineFile); });
}

void MainWindow::closeEvent(QCloseEvent* e) {
    guarded([this] { form_->FormClose(); });
    if (OnClosed) OnClosed();
    e->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
    std::vector<std::string> files;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) files.push_back(u.toLocalFile().left(255).toStdString());
    e->acceptProposedAction();
    guarded([this, &files] { form_->WMDropFiles(files); });
}

}  // namespace velmaro
