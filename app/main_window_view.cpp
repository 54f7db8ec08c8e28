#include "app/main_window_view.h"

#include <QBitmap>
#include <QContextMenuEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "platform/ui/skin_face.h"
#include "platform/ui/skin_mask.h"

namespace velmaro {

MainWindowView::MainWindowView(QWidget* parent) : QWidget(parent) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFixedSize(kWidth, kHeight);
    setWindowTitle("Velmaro File Player");

    // The display panel ("glass") holds every LED display.
    panel_ = QRect(48, 10, 489, 114);
    const int px = panel_.x(), py = panel_.y();

    VrMatrix1 = new LedMatrix(this);
    VrMatrix1->setGeometry(px + 8, py + 8, 232, 26);
    VrMatrix2 = new LedMatrix(this);
    VrMatrix2->setGeometry(px + 8, py + 40, 232, 26);

    VrClock2 = new LedClock(this);
    VrClock2->setGeometry(px + 252, py + 8, 70, 26);
    VrClock2->setToolTip("Elapsed Playing Time of the Current File");
    caption("ELAPSED", QRect(px + 252, py + 35, 70, 10));
    VrClock3 = new LedClock(this);
    VrClock3->setGeometry(px + 330, py + 8, 70, 26);
    VrClock3->setToolTip("Total Playing Time of the Current File");
    caption("LENGTH", QRect(px + 330, py + 35, 70, 10));
    VrClock1 = new LedClock(this);
    VrClock1->setGeometry(px + 408, py + 8, 72, 26);
    caption("CLOCK", QRect(px + 408, py + 35, 72, 10));

    MMLEDPanel1 = new LedNumber(this);
    MMLEDPanel1->setGeometry(px + 252, py + 48, 32, 22);
    MMLEDPanel1->setToolTip("Index of the Current File in the Playlist");
    caption("PR", QRect(px + 252, py + 71, 32, 10));
    MMLEDPanel2 = new LedNumber(this);
    MMLEDPanel2->setGeometry(px + 290, py + 48, 32, 22);
    MMLEDPanel2->setToolTip("Number of Files in the Playlist");
    caption("TR", QRect(px + 290, py + 71, 32, 10));
    for (LedNumber* n : {MMLEDPanel1, MMLEDPanel2}) n->setRange(0, 100);

    ledBitRate = new LedNumber(this);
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

    lblLayer = caption("LAYER", QRect(px + 422, py + 48, 40, 11), Qt::AlignLeft | Qt::AlignVCenter);
    lblLayer2 = caption("III", QRect(px + 462, py + 48, 22, 11), Qt::AlignLeft | Qt::AlignVCenter);
    ledMode = new LedMode(this);
    ledMode->setGeometry(px + 424, py + 61, 40, 14);
    ledMode->setToolTip("Stereo");
    // Dark until the player is switched on and a file is loaded.
    for (LedNumber* n : {MMLEDPanel1, MMLEDPanel2, ledBitRate, ledRate}) n->setEnabled(false);
    ledMode->setEnabled(false);

    // The level meters take the lower left of the panel, labelled L and R,
    // with their scale between them.
    levelSlot_ = QRect(px + 12, py + 75, kScaleWidth, kMeterHeight * 2 + kScaleHeight);
    caption("L", QRect(px + 3, py + 76, 8, 9));
    caption("R", QRect(px + 3, py + 75 + kMeterHeight + kScaleHeight, 8, 9));
    caption("dB", QRect(px + 12 + kScaleWidth + 2, py + 75 + kMeterHeight + 2, 14, 9));

    Label9 = caption("PLAY", QRect(px + 262, py + 92, 50, 14));
    Label11 = caption("PAUSE", QRect(px + 318, py + 92, 56, 14));
    Label10 = caption("STOP", QRect(px + 380, py + 92, 50, 14));
    for (QLabel* l : {Label9, Label11, Label10}) {
        l->setFont(SkinCaptionFont(12));
        captions.removeAll(l);
    }
    for (QLabel* l : {lblLayer, lblLayer2}) captions.removeAll(l);
    captions.removeAll(lblBitRate);
    captions.removeAll(Label18);
    captions.append(lblBitRate);
    captions.append(Label18);

    // Below the panel: the position bar, then the keys.
    RzTrackBar1 = new PositionBar(this);
    RzTrackBar1->setGeometry(48, 131, 489, 14);
    RzTrackBar1->setEnabled(false);

    const int by = 151, bw = 36, bh = 24;
    int bx = 48;
    auto key = [&](BmpButton::Glyph g, const char* hint, int gapBefore = 4) {
        bx += gapBefore;
        auto* b = new BmpButton(g, this);
        b->setGeometry(bx, by, bw, bh);
        b->setToolTip(hint);
        b->setEnabled(false);
        bx += bw;
        return b;
    };
    bx -= 4;
    RzBmpButton5 = key(BmpButton::Glyph::Previous, "Previous File in the Filelist");
    RzBmpButton1 = key(BmpButton::Glyph::Play, "Play");
    RzBmpButton2 = key(BmpButton::Glyph::Pause, "Pause/Unpause");
    RzBmpButton3 = key(BmpButton::Glyph::Stop, "Stop");
    RzBmpButton6 = key(BmpButton::Glyph::Next, "Next File in the Filelist");
    RzBmpButton7 = key(BmpButton::Glyph::Open, "File Open...", 16);
    RzBmpButton8 = key(BmpButton::Glyph::Playlist, "Playlist Editor...");

    VrSwitch1 = new PowerSwitch(this);
    VrSwitch1->setGeometry(12, 22, 26, 42);
    VrSwitch1->setToolTip("Power");
    auto* power = caption("POWER", QRect(4, 66, 42, 10));
    captions.removeAll(power);
    setLabelColor(power, QColor(150, 156, 166));

    MMWheel1 = new Wheel(this);
    MMWheel1->setGeometry(8, 96, 34, 34);
    MMWheel1->setToolTip("Pre-Volume Control");
    MMWheel1->setEnabled(false);
    Drag = new WindowDrag(this);
    auto* vol = caption("VOLUME", QRect(2, 132, 46, 10));
    captions.removeAll(vol);
    setLabelColor(vol, QColor(150, 156, 166));
}

QLabel* MainWindowView::caption(const QString& text, const QRect& r, Qt::Alignment a) {
    auto* l = new QLabel(text, this);
    l->setGeometry(r);
    l->setAlignment(a);
    l->setFont(SkinCaptionFont(8));
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    captions.append(l);
    return l;
}

void MainWindowView::setLabelColor(QLabel* label, const QColor& c) { SetCaptionColor(label, c); }

bool MainWindowView::loadSkinMask(const QString& path) {
    const QBitmap m = SkinMask(path, size());
    if (m.isNull()) return false;
    setMask(m);
    return true;
}

void MainWindowView::setLevelMeters(QWidget* left, QWidget* right, QWidget* scale) {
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
    glass_ = glass;
    gradientStart_ = gradientStart;
    gradientEnd_ = gradientEnd;
    update();
}

void MainWindowView::setBevelColor(const QColor& c) {
    bevel_ = c;
    update();
}

void MainWindowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The glass panel has the scheme's gradient along its top.
    PaintSkinFace(p, rect(), {panel_, glass_, bevel_, gradientStart_, gradientEnd_, 2, 3, 1.5});
    p.setRenderHint(QPainter::Antialiasing, true);

    // The maker's plate beside the keys.
    QFont f("DejaVu Sans");
    f.setPixelSize(15);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    p.setFont(f);
    p.setPen(QColor(150, 156, 166));
    p.drawText(QRectF(340, 150, 190, 26), Qt::AlignRight | Qt::AlignVCenter, "VELMARO");
}

void MainWindowView::contextMenuEvent(QContextMenuEvent* e) { emit contextMenuAt(e->globalPos()); }

}  // namespace velmaro
