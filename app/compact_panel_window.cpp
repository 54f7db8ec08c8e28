/*
 * Builds the compact strip and joins it to the main window in both directions. Its keys, menu,
 * unused key presses and dropped files go to main_, while main_ drives the clocks, counters, key
 * states and colours through the setters. The constructor must make every widget before it
 * attaches the panel, and the destructor detaches it.
 */
#include "app/compact_panel_window.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include "app/clock_counters.h"
#include "app/main_window.h"
#include "app/main_window_view.h"
#include "app/window_toggle_link.h"
#include "platform/ui/skin_face.h"
#include "platform/widgets/led_colors.h"

namespace velmaro {

TCompact::TCompact(MainWindow& main, QWidget* parent)
    // A tool window: the window manager gives it no taskbar entry.
    : SkinnedWindow(QSize(kWidth, kHeight), "Velmaro", Qt::Tool, parent), main_(main) {
    setAcceptDrops(true);

    // The strip's captions are set in the plain face, not the skin's narrow one.
    QFont small("DejaVu Sans");
    small.setPixelSize(8);
    small.setBold(true);
    // Keeps each label in captions, so that SetDisplayColors can recolour them later.
    const auto ledCaption = [&](const QString& text, const QRect& r) {
        QLabel* l = caption(text, r);
        l->setFont(small);
        captions.append(l);
        return l;
    };
    // One row of displays, their captions on one line below.
    const TClockCounterPlaces places{QRect(6, 4, 58, 26), QRect(68, 4, 58, 26), QRect(132, 6, 28, 22),
                                     QRect(164, 6, 28, 22), 31, 31};
    AddClocksAndCounters(this, places, ledCaption, true, VrClock2, VrClock3, MMLEDPanel1, MMLEDPanel2);
    // The displays cover part of the face, so each is watched for a press that begins a drag.
    for (QWidget* w : std::initializer_list<QWidget*>{VrClock2, VrClock3, MMLEDPanel1, MMLEDPanel2}) Drag->watch(w);

    KeyRow keys(*this, 198, 11, QSize(25, 22), 2);
    keys_ = MainWindowView::addTransportKeys(keys, RzBmpButton5, RzBmpButton1, RzBmpButton2, RzBmpButton3,
                                             RzBmpButton6, RzBmpButton7, RzBmpButton8);
    // The init capture copies the command into the lambda, which outlives this loop.
    for (auto [command, key] : keys_)
        connect(key, &QAbstractButton::clicked, this, [this, command = command] { main_.Press(command); });

    // QRect::right() is the last pixel inside the rectangle, hence the + 1. On a screen 1920 wide
    // at x 0 the strip starts at 1919 + 1 - 396 = 1524.
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().right() + 1 - kWidth, s->geometry().top());
    main_.ShareShortcutsWith(this);
    new WindowToggleLink(this, main_.Windows(), TToggledWindow::Compact);
    // Comes last: once attached, the panel can be sent values, and the setters use the widgets and
    // keys_ made above.
    main_.AttachPanel(*this);
}

TCompact::~TCompact() { main_.DetachPanel(*this); }

void TCompact::SetElapsedHoursDigits(int v) { VrClock2->setHours(v); }
void TCompact::SetElapsedMinutesDigits(int v) { VrClock2->setMinutes(v); }

void TCompact::SetTotalClock(int hoursDigits, int minutesDigits) {
    VrClock3->setHours(hoursDigits);
    VrClock3->setMinutes(minutesDigits);
}

void TCompact::SetIndexLed(int v) { MMLEDPanel1->setValue(v); }
void TCompact::SetCountLed(int v) { MMLEDPanel2->setValue(v); }

void TCompact::SetLedPanelsEnabled(bool on) {
    for (LedNumber* n : {MMLEDPanel1, MMLEDPanel2}) n->setEnabled(on);
}

// A command without a key on this strip matches nothing and is ignored.
void TCompact::SetCommandEnabled(TPlayerCommand command, bool on) {
    for (auto [c, key] : keys_)
        if (c == command) key->setEnabled(on);
}

// The displays and captions take their colours at once; the face and bevel are only stored here,
// and update() schedules the paintEvent that uses them.
void TCompact::SetDisplayColors(const TMainWindowColors& c) {
    const QColor bg = colorFromBgr(c.Background);
    for (LedNumber* n : {MMLEDPanel1, MMLEDPanel2})
        n->setColors(colorFromBgr(c.LedActive), colorFromBgr(c.LedInactive), bg);
    for (LedClock* clock : {VrClock2, VrClock3})
        clock->setColors(colorFromBgr(c.ClockHigh), colorFromBgr(c.ClockLow), bg);
    for (QLabel* l : captions) SetCaptionColor(l, colorFromBgr(c.CaptionFont));
    // The panel's face ("blotter") and its bevel.
    background_ = bg;
    bevel_ = colorFromBgr(c.PanelBevel);
    update();
}

void TCompact::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    main_.CopyStateTo(*this);
}

// The half pixel inset puts the one pixel pen on pixel centres, so the whole bevel stays inside
// the strip: across 396 pixels it runs from 0.5 to 395.5.
void TCompact::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setPen(bevel_);
    p.setBrush(background_);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void TCompact::contextMenuEvent(QContextMenuEvent* e) { main_.PopupMenu().popup(e->globalPos()); }

// The main window gets the key first; the base class sees it only if UnusedKey returns false.
void TCompact::keyPressEvent(QKeyEvent* e) {
    if (!main_.UnusedKey(*e)) SkinnedWindow::keyPressEvent(e);
}

// Qt delivers a drop only after the drag was accepted, so dropEvent can take the URLs without
// testing for them again.
void TCompact::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TCompact::dropEvent(QDropEvent* e) {
    e->acceptProposedAction();
    main_.DropUrls(e->mimeData()->urls());
}

}  // namespace velmaro
