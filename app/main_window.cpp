/*
 * Builds the player's main window, wires its controls, menu, shortcuts and drops to the TMainForm
 * controller, and puts what the controller reports back on the LED displays. User actions go in
 * through handlers that call form_, and the results come back through the IMainView setters,
 * several of which also forward to panels_ so that attached panels show the same state. The
 * widgets double as the store of that state: CopyStateTo reads it back from them for a panel that
 * joins late. Colours are recomputed in one place, SetColors, from the power state, the position
 * bar and the lit labels. The menu must exist before the window commands' change hook is set,
 * because that hook updates menu items.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <optional>

#include "app/connect_handler.h"
#include "app/core/help.h"
#include "app/core/paths.h"
#include "app/core/run_handler.h"
#include "app/desktop_cover_window.h"
#include "app/message_boxes.h"
#include "app/player_meters.h"
#include "app/playlist_editor_window.h"
#include "app/window_toggle_link.h"
#include "platform/ui/colors.h"
#include "platform/ui/display_tick.h"
#include "platform/ui/qt_dialogs.h"
#include "platform/ui/qt_names.h"
#include "platform/ui/rotated_text.h"
#include "platform/ui/screen_writer.h"
#include "platform/widgets/led_colors.h"

namespace velmaro {

// Only sets the timer up; nothing ticks until SetEnabled(true). The callback is moved into the
// connected lambda, which lives as long as the connection.
QtPlayerTimer::QtPlayerTimer(int intervalMs, std::function<void()> onTick, Role role) : role_(role) {
    timer_.setInterval(intervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this, f = std::move(onTick)] {
        const bool displayTick = role_ == Role::DisplayTick;  // f may end this timer's owner
        // Optional, so that a plain timer takes no hold at all. Declared ahead of the work, it is
        // released when the lambda ends, after PaintPending.
        std::optional<TScreenWriter::THold> hold;  // the tick flushes what it drew
        if (displayTick) {
            hold.emplace();
            TDisplayTick::Beat();
        }
        // Beat has already run by now, so the slower display timers take their steps before this
        // timer's own work, and PaintPending afterwards covers both.
        f();
        if (displayTick) TDisplayTick::PaintPending();
    });
}

// A display timer destroyed while active must withdraw its tick, or TDisplayTick would go on
// counting on beats that no longer come. A stopped one has already done so in SetEnabled.
QtPlayerTimer::~QtPlayerTimer() {
    if (role_ == Role::DisplayTick && timer_.isActive()) TDisplayTick::SetRunning(false, 0);
}

// Asking for the state the timer is already in does nothing. Without this check a repeated enable
// would call QTimer::start again, which restarts the interval, so frequent calls could postpone
// the tick indefinitely.
void QtPlayerTimer::SetEnabled(bool on) {
    if (on == timer_.isActive()) return;
    if (on)
        timer_.start();
    else
        timer_.stop();
    if (role_ == Role::DisplayTick) TDisplayTick::SetRunning(on, timer_.interval());
}

// Members are initialised in the order the header declares them, not the order written here. Both
// timers and the dialogs come before form_ because the controller receives references to the
// timers, and they also outlive it on destruction. The timer callbacks use form_ only when they
// tick, and neither timer is started here. The display timer's 30 ms gives about 33 ticks a
// second.
MainWindow::MainWindow(IPlayerChain& chain, TColorTable& colors, QWidget* parent)
    : MainWindowView(parent),
      colors_(colors),
      hiTimer_(30, [this] { guardedTick([this] { form_->HiTimerTimer(); }); }, QtPlayerTimer::Role::DisplayTick),
      pauseTimer_(2000, [this] { guardedTick([this] { form_->MMPauseTimerTimer(); }); }),
      dialogs_([this] { return this; }),
      form_(std::make_unique<TMainForm>(*this, chain, hiTimer_, pauseTimer_)),
      ownShell_(std::make_unique<QtShell>()),
      shell_(ownShell_.get()) {
    setAcceptDrops(true);
    MMLevel1 = new TMMLevel(this);
    MMLevel2 = new TMMLevel(this);
    MMLevelScale1 = new TMMLevelScale(this);
    SetUpPlayerMeters(*MMLevel1, *MMLevel2, *MMLevelScale1);
    for (TMMLevel* l : {MMLevel1, MMLevel2}) {
        l->SetSpotWidth(1);
        l->SetSpotSpace(1);
    }
    MMLevelScale1->Font() = MakeFont("Small Fonts", -9);
    setLevelMeters(MMLevel1, MMLevel2, MMLevelScale1);
    // The controls lay out their spots and labels from their bounds, which a
    // hidden window's resize would only tell them once shown.
    for (TMMGraphicControl* c : std::initializer_list<TMMGraphicControl*>{MMLevel1, MMLevel2, MMLevelScale1})
        c->SetBounds(c->x(), c->y(), c->width(), c->height());
    VrClock1->setMode(LedClock::Mode::Running);
    // The wheel starts at the middle of its range, 16384 of 32768. This happens before its changed
    // signal is connected, so neither the controller nor OnVolume hears of it.
    MMWheel1->setRange(0, 32768);
    MMWheel1->setValue(16384);
    // Needs form_, which the menu's handlers refer to, and has to come before windows_.Changed is
    // set, since syncWindowChecks uses the actions made here.
    buildMenu();

    ConnectClicks(this, form_, {
        {RzBmpButton1, &TMainForm::btnPlayClick}, {RzBmpButton2, &TMainForm::btnPauseClick},
        {RzBmpButton3, &TMainForm::btnStopClick}, {RzBmpButton5, &TMainForm::btnPrevClick},
        {RzBmpButton6, &TMainForm::btnNextClick}, {RzBmpButton7, &TMainForm::btnOpenClick},
        {RzBmpButton8, &TMainForm::btnPlayListClick}});
    ConnectHandler(RzTrackBar1, &PositionBar::pressed, this, [this] { form_->RzTrackBar1MouseDown(); });
    ConnectHandler(RzTrackBar1, &PositionBar::moved, this, [this] { form_->RzTrackBar1MouseMove(); });
    ConnectHandler(RzTrackBar1, &PositionBar::released, this, [this] { form_->RzTrackBar1MouseUp(); });
    ConnectHandler(VrSwitch1, &PowerSwitch::changed, this, [this] { form_->VrSwitch1Change(); });
    connect(MMWheel1, &Wheel::changed, this, [this] {
        // Read once, so that the controller and OnVolume get the same number even if the handler
        // moves the wheel.
        const int v = MMWheel1->value();
        RunHandler([this, v] { form_->MMWheel1Change(v); });
        if (OnVolume) OnVolume(v);
    });
    connect(this, &MainWindowView::contextMenuAt, this, [this](const QPoint& p) { menu_.popup(p); });

    form_->SetDialogs(&dialogs_);
    // The editor works on its own copy of the session and runs modally. On cancel the function
    // returns false with items and name untouched; only an accepted dialog fills them.
    form_->RunPlaylistEditor = [this](std::vector<std::string>& items, std::string& name) {
        PlaylistEditorWindow editor(this, MusicFolder().string());
        editor.Start(form_->Playlist(), form_->PlaylistName(), form_->PlaylistIndex());
        if (editor.exec() != QDialog::Accepted) return false;
        items = editor.Editor().PlayItems();
        name = editor.Editor().PlaylistFileName();
        return true;
    };

    windows_.Changed = [this] { syncWindowChecks(); };
    // A hidden window stays hidden: this raises the window but is not a way to show it.
    windows_.BringToFront = [this] {
        if (!isVisible()) return;
        raise();
        activateWindow();
    };
    selfLink_ = new WindowToggleLink(this, windows_, TToggledWindow::FilePlayer);
    SetColors();
}

MainWindow::~MainWindow() {
    // The link reports to windows_, which goes before the window's children.
    delete selfLink_;
    // The menu's actions are destroyed with menu_, which goes before windows_. A change reported
    // after that would reach syncWindowChecks with dangling actions, so the hook is cleared first.
    windows_.Changed = nullptr;
}

// Creates a menu item owned by menu_ and connects its handler. With a key the same action is also
// added to the window; with an empty key it can be reached through the menu only.
QAction* MainWindow::action(const QString& text, const QKeySequence& key, const std::function<void()>& handler) {
    QAction* a = menu_.addAction(text);
    if (!key.isEmpty()) {
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);  // the shortcut works without the menu open
    }
    ConnectHandler(a, &QAction::triggered, this, handler);
    return a;
}

void MainWindow::buildMenu() {
    TMainForm& f = *form_;
    Open1 = action("&Open File...", QKeySequence("Ctrl+O"), [&f] { f.btnOpenClick(); });
    Playlist1 = action("Open P&laylist...", {}, [&f] { f.btnPlayListClick(); });
    RecentFiles1 = menu_.addMenu("Re&cent Files");
    // Labels count from 1 and indexes from 0: the item shown as 1 is RecentItems[0] and calls
    // mrud(0). The items stay hidden until SetRecentItem gives them a path.
    for (int k = 1; k <= kRecentFileCount; ++k) {
        QAction* item = RecentFiles1->addAction("&" + QString::number(k));
        item->setVisible(false);
        ConnectHandler(item, &QAction::triggered, this, [this, k] { form_->mrud(k - 1); });
        RecentItems[k - 1] = item;
    }
    menu_.addSeparator();
    Play1 = action("&Play", QKeySequence("Ctrl+P"), [&f] { f.btnPlayClick(); });
    Pause1 = action("Pa&use/Unpause", QKeySequence("Ctrl+U"), [&f] { f.btnPauseClick(); });
    Stop1 = action("&Stop", QKeySequence("Ctrl+S"), [&f] { f.btnStopClick(); });
    Previous1 = action("P&revious File in the Filelist", QKeySequence("Ctrl+R"), [&f] { f.btnPrevClick(); });
    Next1 = action("&Next File in the Filelist", QKeySequence("Ctrl+N"), [&f] { f.btnNextClick(); });
    menu_.addSeparator();
    Preferences1 = action("Pre&ferences...", {}, [&f] { f.PreferencesClick(); });
    menu_.addSeparator();
    Info1 = action("&About...", {}, [&f] { f.Info1Click(); });
    Help1 = action("&Help...", QKeySequence(Qt::Key_F1), [this] { Help1Click(); });
    menu_.addSeparator();
    CompactPanel1 = action("Compact Control Panel", {}, [this] { windows_.CompactPanel1Click(); });
    ShowEqualizer1 = action("Show Equalizer", {}, [this] { windows_.ShowEqualizer1Click(); });
    ShowFilePlayer1 = action("Show File Player", {}, [this] { windows_.ShowFilePlayer1Click(); });
    menu_.addSeparator();
    HideDesktop1 = action("Hide Desktop", QKeySequence("Ctrl+H"), [this] { windows_.HideDesktop1Click(); });
    menu_.addSeparator();
    Exit1 = action("E&xit", QKeySequence("Ctrl+Q"), [this] { close(); });
    // Qt flips a checkable action's mark on each click, even if the command then leaves the window
    // as it was. The sync is connected after the command's own handler, so it reads the resulting
    // state and corrects the mark.
    for (QAction* a : {CompactPanel1, ShowEqualizer1, ShowFilePlayer1, HideDesktop1}) {
        a->setCheckable(true);
        // The check marks follow the windows, not the click.
        connect(a, &QAction::triggered, this, [this] { syncWindowChecks(); });
    }
    // These start disabled and wait for the controller to allow them through SetCommandEnabled.
    for (QAction* a : {Open1, Playlist1, RecentFiles1->menuAction(), Play1, Pause1, Stop1, Previous1, Next1})
        a->setEnabled(false);

    // Esc anywhere in the window hides it and the equalizer window.
    auto* esc = new QAction(this);
    esc->setShortcut(Qt::Key_Escape);
    esc->setShortcutContext(Qt::WindowShortcut);
    addAction(esc);
    connect(esc, &QAction::triggered, this, [this] { windows_.EscapePressed(); });
    // The hooks on form_ are plain function members that give no notice when assigned, so their
    // presence is checked again each time the menu opens.
    connect(&menu_, &QMenu::aboutToShow, this, [this] { updateHookedItems(); });
    updateHookedItems();
}

// setChecked does not emit triggered, so updating the marks here cannot run the window commands
// again.
void MainWindow::syncWindowChecks() {
    CompactPanel1->setChecked(windows_.Checked(TToggledWindow::Compact));
    ShowEqualizer1->setChecked(windows_.Checked(TToggledWindow::Equalizer));
    ShowFilePlayer1->setChecked(windows_.Checked(TToggledWindow::FilePlayer));
    HideDesktop1->setChecked(windows_.HideDesktopChecked());
    HideDesktop1->setEnabled(windows_.HideDesktopEnabled());
}

void MainWindow::updateHookedItems() {
    // Items whose windows other parts of the program provide stay disabled
    // until they are there.
    Preferences1->setEnabled(preferencesAllowed_ && bool(form_->RunPreferences));
    // Two conditions must both hold: the controller allows the command and an editor hook is set.
    // The result goes to the menu item, the window's key and the panels together, so they cannot
    // disagree.
    const bool playlist = playlistAllowed_ && bool(form_->RunPlaylistEditor);
    Playlist1->setEnabled(playlist);
    RzBmpButton8->setEnabled(playlist);
    panels_.SetCommandEnabled(TPlayerCommand::Playlist, playlist);
}

void MainWindow::Help1Click() {
    // With no asset folder or no shell the help command quietly does nothing.
    const std::filesystem::path assets = AssetFolder();
    if (!assets.empty() && shell_)
        OpenHelpPage(*shell_, assets / "help", kMainWindowHelp, [this](const std::string& text) { ShowError(text); });
}

void MainWindow::guardedTick(const std::function<void()>& f) {
    tickGuard_.Run(f, [this](const std::string& text) { ShowError(text); });
}

// ---- the panels beside the window -----------------------------------------

void MainWindow::AttachPanel(IPanelDisplay& panel) {
    // The panel is added first so that SetColors, which repaints this window as well, reaches it
    // through panels_. The displayed values are not part of the colours and are copied separately.
    panels_.Add(panel);
    SetColors();
    CopyStateTo(panel);
}

void MainWindow::DetachPanel(IPanelDisplay& panel) { panels_.Remove(panel); }

void MainWindow::ShareShortcutsWith(QWidget* other) {
    // The other window gets the same QAction objects, not copies, so enabling, disabling and
    // handlers stay shared.
    for (QAction* a : actions())
        if (a->shortcut() != QKeySequence(Qt::Key_Escape)) other->addAction(a);
}

BmpButton* MainWindow::key(TPlayerCommand command) const {
    for (auto [c, k] : transportKeys_)
        if (c == command) return k;
    return nullptr;  // a command of the menu only
}

void MainWindow::Press(TPlayerCommand command) {
    // Going through the key's click gives a panel the same path as a press on this window. A
    // command without a key is ignored.
    if (BmpButton* k = key(command)) k->click();
}

void MainWindow::CopyStateTo(IPlayerDisplay& d) const {
    for (auto [c, k] : transportKeys_) d.SetCommandEnabled(c, k->isEnabled());
    d.SetElapsedHoursDigits(VrClock2->hours());
    d.SetElapsedMinutesDigits(VrClock2->minutes());
    d.SetTotalClock(VrClock3->hours(), VrClock3->minutes());
    d.SetIndexLed(MMLEDPanel1->value());
    d.SetCountLed(MMLEDPanel2->value());
    // One LED panel can speak for all of them, because SetLedPanelsEnabled switches the four
    // together.
    d.SetLedPanelsEnabled(MMLEDPanel1->isEnabled());
}

bool MainWindow::UnusedKey(const QKeyEvent& e) {
    if (!windows_.HideDesktopChecked() || !TBackgroundF::GivesDesktopBack(e)) return false;
    windows_.CoverDismissed();
    return true;
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
    if (!UnusedKey(*e)) MainWindowView::keyPressEvent(e);
}

void MainWindow::DropUrls(const QList<QUrl>& urls) {
    std::vector<std::string> files;
    for (const QUrl& u : urls)
        if (u.isLocalFile()) files.push_back(LocalFileBytes(u));  // whole: a cut path opens another file
    // URLs that are not local files were skipped above, so a drop of web links alone passes an
    // empty list to the controller.
    RunHandler([this, &files] { form_->WMDropFiles(files); });
}

// ---- IMainView -------------------------------------------------------------

void MainWindow::SetCaption(const std::string& text) { setWindowTitle(ShownQString(text)); }

void MainWindow::SetMatrix(int which, const std::string& text, bool scroll) {
    // Any value other than 1 selects the second matrix.
    LedMatrix* m = which == 1 ? VrMatrix1 : VrMatrix2;
    m->setText(ShownQString(text));
    m->setScrolling(scroll);
}

void MainWindow::SetElapsedHoursDigits(int v) {
    VrClock2->setHours(v);
    panels_.SetElapsedHoursDigits(v);
}

void MainWindow::SetElapsedMinutesDigits(int v) {
    VrClock2->setMinutes(v);
    panels_.SetElapsedMinutesDigits(v);
}

void MainWindow::SetTotalClock(int hoursDigits, int minutesDigits) {
    VrClock3->setHours(hoursDigits);
    VrClock3->setMinutes(minutesDigits);
    panels_.SetTotalClock(hoursDigits, minutesDigits);
}

void MainWindow::SetIndexLed(int v) {
    MMLEDPanel1->setValue(v);
    panels_.SetIndexLed(v);
}

void MainWindow::SetCountLed(int v) {
    MMLEDPanel2->setValue(v);
    panels_.SetCountLed(v);
}

void MainWindow::SetBitRateLed(int v, const std::string& caption) {
    ledBitRate->setValue(v);
    // An empty caption keeps the label's present text.
    if (!caption.empty()) lblBitRate->setText(QString::fromStdString(caption));
}

void MainWindow::SetRateLed(int v) { ledRate->setValue(v); }

void MainWindow::SetLedPanelsEnabled(bool on) {
    for (LedNumber* n : {MMLEDPanel1, MMLEDPanel2, ledBitRate, ledRate}) n->setEnabled(on);
    panels_.SetLedPanelsEnabled(on);
}

void MainWindow::SetLayer(bool lit, const std::string& text) {
    // Kept in a member because SetColors runs for many other reasons and must find the layer's
    // state again each time.
    layerLit_ = lit;
    if (!text.empty()) lblLayer2->setText(QString::fromStdString(text));
    SetColors();
}

void MainWindow::SetStereoIndicator(bool enabled, bool stereo) {
    ledMode->setEnabled(enabled);
    ledMode->setStereo(stereo);
}

// The arguments are ignored: SetColors asks the controller about each state label instead. The
// controller must therefore have updated its own state before it calls this.
void MainWindow::SetStateLabel(TStateLabel, bool) { SetColors(); }

void MainWindow::SetCommandEnabled(TPlayerCommand command, bool on) {
    // Dereferences key(command) unchecked, so each command that uses it below needs an entry in
    // transportKeys_.
    auto set = [&](QAction* item) {
        key(command)->setEnabled(on);
        item->setEnabled(on);
        panels_.SetCommandEnabled(command, on);
    };
    switch (command) {
        case TPlayerCommand::Play: set(Play1); break;
        case TPlayerCommand::Pause: set(Pause1); break;
        case TPlayerCommand::Stop: set(Stop1); break;
        case TPlayerCommand::Previous: set(Previous1); break;
        case TPlayerCommand::Next: set(Next1); break;
        case TPlayerCommand::Open: set(Open1); break;
        case TPlayerCommand::Playlist:
            // Only the permission is stored here; updateHookedItems combines it with the editor
            // hook before anything is enabled.
            playlistAllowed_ = on;
            updateHookedItems();
            break;
        case TPlayerCommand::Preferences:
            preferencesAllowed_ = on;
            updateHookedItems();
            break;
        case TPlayerCommand::RecentFiles: RecentFiles1->menuAction()->setEnabled(on); break;
    }
}

void MainWindow::SetRecentItem(int k, const std::string& path) {
    // k counts from 1, and a number outside the menu's range is ignored. For k = 3 and the path
    // /music/R&B.mp3, RecentItems[2] gets the text "&3 /music/R&&B.mp3", while its data keeps the
    // path with the single "&".
    if (k < 1 || k > kRecentFileCount) return;
    QAction* item = RecentItems[k - 1];
    QString shown = ShownQString(path);
    shown.replace('&', "&&");  // an "&" in a path is part of its name, not a mnemonic
    item->setText("&" + QString::number(k) + " " + shown);
    item->setData(QString::fromStdString(path));
    item->setVisible(true);
}

void MainWindow::SetPositionBarEnabled(bool on) {
    RzTrackBar1->setEnabled(on);
    // The bar's enabled state is an input to the colour choice, so the colours have to be worked
    // out again.
    SetColors();
}

void MainWindow::SetPositionMax(int32_t max) { RzTrackBar1->setMax(max); }
void MainWindow::SetPosition(int32_t pos) { RzTrackBar1->setPosition(pos); }
int32_t MainWindow::Position() const { return RzTrackBar1->position(); }

void MainWindow::SetVolumeWheelEnabled(bool on) {
    MMWheel1->setEnabled(on);
    MMWheel1->setHandleColor(on ? colorFromBgr(clRed) : colorFromBgr(clMaroon));
}

void MainWindow::SetPowerSwitch(int position) {
    const QSignalBlocker block(VrSwitch1);  // the controller runs the change itself
    VrSwitch1->setPosition(position);
}

// Timers and repaints run during this call, so a tick can enter the controller while it is still
// waiting here. Clicks and keys are not lost; Qt keeps them for the next ordinary pass of the
// event loop.
void MainWindow::ProcessPendingMessages() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

void MainWindow::ShowError(const std::string& text) { ShowErrorBox(text); }

void MainWindow::SetColors() {
    // Without a controller the window is coloured as powered off, and the three state labels
    // further down are left alone.
    const bool on = form_ && form_->PoweredOn();
    const TMainWindowColors c = MainWindowColors(colors_, on, RzTrackBar1->isEnabled());
    const QColor bg = colorFromBgr(c.Background);
    RzTrackBar1->setTrackColor(colorFromBgr(c.TrackBar));
    RzTrackBar1->setBackground(bg);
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
        // The meter keeps its bar colours at 0 to 2 and the inactive ones at 3 to 5, so i = 1 sets
        // entries 1 and 4.
        for (int i = 0; i < 3; ++i) {
            l->SetColor(i, c.LevelBar[i]);
            l->SetColor(3 + i, c.LevelInactive[i]);
        }
        l->SetColor(c.Background);
        l->Bevel().SetBorderSpaceColor(c.Background);
    }
    for (int i = 0; i < 3; ++i) MMLevelScale1->SetColor(i, c.Scale[i]);
    MMLevelScale1->SetColor(c.Background);
    setGlassColors(bg, colorFromBgr(c.GradientStart), colorFromBgr(c.GradientEnd));
    setBevelColor(colorFromBgr(c.PanelBevel));
    VrSwitch1->setLedColor(colorFromBgr(clLime), colorFromBgr(clUnlitLime));
    // Panels get the very set of colours just applied here, so they follow power and position bar
    // changes too.
    panels_.SetDisplayColors(c);
}

// ---- window events ---------------------------------------------------------

void MainWindow::showEvent(QShowEvent* e) {
    MainWindowView::showEvent(e);
    updateHookedItems();
    // Runs at every show event, not just the first, and passes CommandLineFile each time. The
    // caller has to fill that member before the window is first shown.
    RunHandler([this] { form_->FormShow(CommandLineFile); });
}

void MainWindow::closeEvent(QCloseEvent* e) {
    RunHandler([this] { form_->FormClose(); });
    if (OnClosed) OnClosed();
    e->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    // Anything without URLs is not accepted, so Qt does not deliver its drop to this window.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
    e->acceptProposedAction();
    DropUrls(e->mimeData()->urls());
}

}  // namespace velmaro
