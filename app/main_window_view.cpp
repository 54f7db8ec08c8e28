/*
 * Builds the main window's face once, in the constructor, by placing displays, captions, keys,
 * switch and wheel at fixed pixel positions, and keeps pointers to them for other code to drive.
 * The constructor also works out the slot for the level meters, which setLevelMeters fills later
 * with widgets made elsewhere. Labels that are recoloured together are gathered in one list, while
 * the panel's own colours are changed through setters that ask for a repaint. A request for the
 * context menu is not handled here but passed on as a signal.
 */
#include "app/main_window_view.h"

#include <QContextMenuEvent>

#include "app/clock_counters.h"

#include "platform/ui/colors.h"
#include "platform/ui/skin_face.h"
#include "platform/widgets/led_colors.h"

namespace velmaro {

MainWindowView::MainWindowView(QWidget* parent)
    : SkinnedWindow(QSize(kWidth, kHeight), kMainWindowCaption, Qt::Window, parent) {
    // The display panel ("glass") holds every LED display.
    const QRect panel(48, 10, 489, 114);
    // Starting colours of the panel; setGlassColors and setBevelColor later overwrite the colour
    // fields in place and leave its rectangle alone.
    facePanel() = {panel, Qt::black, colorFromBgr(clAqua), colorFromBgr(clGray), Qt::black, 2, 3, 1.5};
    setNamePlate({{"VELMARO", QRectF(340, 150, 190, 26), 15, 4}});
    // The offsets below count from the panel's corner at (48, 10), so px + 8, py + 8 puts the
    // first matrix at (56, 18). Moving the panel moves all that is placed from px and py, but not
    // the position bar and keys, which use window coordinates.
    const int px = panel.x(), py = panel.y();
    // The LED captions follow the scheme's caption colour.
    auto ledCaption = [&](const QString& text, const QRect& r) {
        // A label made with plain caption() stays out of the list unless it is appended by hand,
        // as lblBitRate and Label18 are further down.
        QLabel* l = caption(text, r);
        captions.append(l);
        return l;
    };

    VrMatrix1 = new LedMatrix(this);
    VrMatrix1->setGeometry(px + 8, py + 8, 232, 26);
    VrMatrix2 = new LedMatrix(this);
    VrMatrix2->setGeometry(px + 8, py + 40, 232, 26);

    // Receives ledCaption as well, so that captions made through it join the same list as those
    // made here.
    AddClocksAndCounters(this, PanelClockCounterPlaces(panel), ledCaption, true, VrClock2, VrClock3, MMLEDPanel1,
                         MMLEDPanel2);
    VrClock1 = new LedClock(this);
    VrClock1->setGeometry(px + 408, py + 8, 72, 26);
    ledCaption("CLOCK", QRect(px + 408, py + 35, 72, 10));

    ledBitRate = new LedNumber(this);
    // Three digits hold the range's upper end of 320; the sample-rate display below needs two for
    // 48.
    ledBitRate->setDigits(3);
    ledBitRate->setRange(0, 320);
    ledBitRate->setZeroBlank(true);
    ledBitRate->setGeometry(px + 330, py + 48, 44, 22);
    lblBitRate = caption("KBit/s", QRect(px + 330, py + 71, 44, 10));
    ledRate = new LedNumber(this);
    ledRate->setDigits(2);
    ledRate->setRange(0, 48);
    ledRate->setZeroBlank(true);
    ledRate->setGeometry(px + 382, py + 48, 32, 22);
    Label18 = caption("KHz", QRect(px + 382, py + 71, 32, 10));

    lblLayer = caption("LAYER", QRect(px + 422, py + 48, 40, 11), 8, Qt::AlignLeft | Qt::AlignVCenter);
    lblLayer2 = caption("III", QRect(px + 462, py + 48, 22, 11), 8, Qt::AlignLeft | Qt::AlignVCenter);
    ledMode = new LedMode(this);
    ledMode->setGeometry(px + 424, py + 61, 40, 14);
    ledMode->setToolTip("Stereo");
    // Dark until the player is switched on and a file is loaded.
    for (LedNumber* n : {ledBitRate, ledRate}) n->setEnabled(false);
    ledMode->setEnabled(false);

    // The level meters take the lower left of the panel, labelled L and R,
    // with their scale between them.
    levelSlot_ = QRect(px + 12, py + 75, kScaleWidth, kMeterHeight * 2 + kScaleHeight);
    ledCaption("L", QRect(px + 3, py + 76, 8, 9));
    ledCaption("R", QRect(px + 3, py + 75 + kMeterHeight + kScaleHeight, 8, 9));
    ledCaption("dB", QRect(px + 12 + kScaleWidth + 2, py + 75 + kMeterHeight + 2, 14, 9));

    Label9 = caption("PLAY", QRect(px + 262, py + 92, 50, 14), 12);
    Label11 = caption("PAUSE", QRect(px + 318, py + 92, 56, 14), 12);
    Label10 = caption("STOP", QRect(px + 380, py + 92, 50, 14), 12);
    captions.append(lblBitRate);
    captions.append(Label18);

    // Below the panel: the position bar, then the keys.
    RzTrackBar1 = new PositionBar(this);
    RzTrackBar1->setGeometry(48, 131, 489, 14);
    RzTrackBar1->setEnabled(false);

    KeyRow keys(*this, 44, 151, QSize(36, 24), 4);
    // The pointers go by parameter order, not by their numbers: RzBmpButton5 is previous and
    // RzBmpButton1 is play. All have the same type, so a swapped pair would still compile and give
    // a key the wrong command.
    transportKeys_ = addTransportKeys(keys, RzBmpButton5, RzBmpButton1, RzBmpButton2, RzBmpButton3, RzBmpButton6,
                                      RzBmpButton7, RzBmpButton8);

    VrSwitch1 = addPowerSwitch();
    MMWheel1 = addVolumeWheel("Pre-Volume Control", "VOLUME");
    MMWheel1->setEnabled(false);
}

MainWindowView::TTransportKeys MainWindowView::addTransportKeys(KeyRow& row, BmpButton*& previous, BmpButton*& play,
                                                               BmpButton*& pause, BmpButton*& stop, BmpButton*& next,
                                                               BmpButton*& open, BmpButton*& playlist) {
    previous = row.add(BmpButton::Glyph::Previous, "Previous File in the Filelist");
    play = row.add(BmpButton::Glyph::Play, "Play");
    pause = row.add(BmpButton::Glyph::Pause, "Pause/Unpause");
    stop = row.add(BmpButton::Glyph::Stop, "Stop");
    next = row.add(BmpButton::Glyph::Next, "Next File in the Filelist");
    open = row.add(BmpButton::Glyph::Open, "File Open...", 4 * row.gap());
    playlist = row.add(BmpButton::Glyph::Playlist, "Playlist Editor...");
    for (BmpButton* b : {previous, play, pause, stop, next, open, playlist}) b->setEnabled(false);
    // Built after the buttons exist, because the pairs copy the pointers as they are now and would
    // not follow a later change to the references.
    return {{{TPlayerCommand::Previous, previous},
             {TPlayerCommand::Play, play},
             {TPlayerCommand::Pause, pause},
             {TPlayerCommand::Stop, stop},
             {TPlayerCommand::Next, next},
             {TPlayerCommand::Open, open},
             {TPlayerCommand::Playlist, playlist}}};
}

void MainWindowView::setLabelColor(QLabel* label, const QColor& c) { SetCaptionColor(label, c); }

// Any of the three may be null and is then skipped. Reparenting hides a widget, hence the show()
// after each placement, and makes this window its Qt parent, which deletes it on destruction if it
// still exists then.
void MainWindowView::setLevelMeters(QWidget* left, QWidget* right, QWidget* scale) {
    // With the slot at (60, 85), meterX is 60 + (151 - 143) / 2 = 64. The left meter starts at y
    // 85, the scale at 85 + 11 = 96 and the right meter at 96 + 13 = 109.
    const QRect s = levelSlot_;
    // The scale's labels stand centred on the meters' ends, so it reaches
    // past them by half its overhang on either side.
    const int meterX = s.x() + (kScaleWidth - kMeterWidth) / 2;
    if (left) {
        left->setParent(this);
        left->setGeometry(meterX, s.y(), kMeterWidth, kMeterHeight);
        left->show();
    }
    if (scale) {
        scale->setParent(this);
        scale->setGeometry(s.x(), s.y() + kMeterHeight, kScaleWidth, kScaleHeight);
        scale->show();
    }
    if (right) {
        right->setParent(this);
        right->setGeometry(meterX, s.y() + kMeterHeight + kScaleHeight, kMeterWidth, kMeterHeight);
        right->show();
    }
}

void MainWindowView::setGlassColors(const QColor& glass, const QColor& gradientStart, const QColor& gradientEnd) {
    facePanel().glass = glass;
    facePanel().stripStart = gradientStart;
    facePanel().stripEnd = gradientEnd;
    // Only schedules a paint, so several colour changes in a row can end in a single repaint.
    update();
}

void MainWindowView::setBevelColor(const QColor& c) {
    facePanel().bevel = c;
    update();
}

// The base handler is not called, since it would ignore the event and let it travel on to a parent
// widget. The position is in screen coordinates, as a popup menu expects.
void MainWindowView::contextMenuEvent(QContextMenuEvent* e) { emit contextMenuAt(e->globalPos()); }

}  // namespace velmaro
