#include "app/main_window_view.h"

#include <QBitmap>
#include <QContextMenuEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "platform/ui/skin_mask.h"

namespace velmaro {
namespace {

QFont captionFont(int px, bool bold = true) {
    QFont f("DejaVu Sans");
    f.setPixelSize(px);
    f.setBold(bold);
    f.setStretch(QFont::SemiCondensed);
    return f;
}

}  // namespace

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
    caption("ELAPSED", QRect(px + 252, py + 35, 70, 10));
    VrClock3 = new LedClock(this);
    VrClock3->setGeometry(px + 330, py + 8, 70, 26);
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
    ledBitRate->setGeometry(px + 330, py + 48, 44, 22);
    lblBitRate = caption("KBit/s", QRect(px + 330, py + 71, 44, 10));
    ledRate = new LedNumber(this);
    ledRate->setDigits(2);
    ledRate->setRange(0, 48);
    ledRate->setGeometry(px + 382, py + 48, 32, 22);
    Label18 = caption("KHz", QRect(px + 382, py + 71, 32, 10));

    lblLayer = caption("LAYER", QRect(px + 422, py + 48, 40, 11), Qt::AlignLeft | Qt::AlignVCenter);
    lblLayer2 = caption("III", QRect(px + 462, py + 48, 22, 11), Qt::AlignLeft | Qt::AlignVCenter);
    ledMode = new LedMode(this);
    ledMode->setGeometry(px + 424, py + 61, 40, 14);
    ledMode->setToolTip("Stereo");

    // The level meters take the lower left of the panel, labelled L and R.
    levelSlot_ = QRect(px + 8, py + 76, 232, 32);
    caption("L", QRect(px + 1, py + 76, 8, 9));
    caption("R", QRect(px + 1, py + 99, 8, 9));
    caption("dB", QRect(px + 240, py + 87, 14, 9));

    Label9 = caption("PLAY", QRect(px + 262, py + 92, 50, 14));
    Label11 = caption("PAUSE", QRect(px + 318, py + 92, 56, 14));
    Label10 = caption("STOP", QRect(px + 380, py + 92, 50, 14));
    for (QLabel* l : {Label9, Label11, Label10}) {
        l->setFont(captionFont(12));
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
    auto* vol = caption("VOLUME", QRect(2, 132, 46, 10));
    captions.removeAll(vol);
    setLabelColor(vol, QColor(150, 156, 166));
}

QLabel* MainWindowView::caption(const QString& text, const QRect& r, Qt::Alignment a) {
    auto* l = new QLabel(text, this);
    l->setGeometry(r);
    l->setAlignment(a);
    l->setFont(captionFont(8));
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    captions.append(l);
    return l;
}

void MainWindowView::setLabelColor(QLabel* label, const QColor& c) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, c);
    label->setPalette(pal);
}

bool MainWindowView::loadSkinMask(const QString& path) {
    const QBitmap m = SkinMask(path, size());
    if (m.isNull()) return false;
    setMask(m);
    return true;
}

void MainWindowView::setLevelMeters(QWidget* left, QWidget* right, QWidget* scale) {
    const QRect s = levelSlot_;
    if (left) {
        left->setParent(this);
        left->setGeometry(s.x(), s.y(), s.width(), 10);
        left->show();
    }
    if (scale) {
        scale->setParent(this);
        scale->setGeometry(s.x(), s.y() + 11, s.width(), 10);
        scale->show();
    }
    if (right) {
        right->setParent(this);
        right->setGeometry(s.x(), s.y() + 22, s.width(), 10);
        right->show();
    }
}

void MainWindowView::setGlassColors(const QColor& glass, const QColor& gradient) {
    glass_ = glass;
    gradient_ = gradient;
    update();
}

void MainWindowView::setBevelColor(const QColor& c) {
    bevel_ = c;
    update();
}

void MainWindowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Brushed-metal body.
    QLinearGradient body(0, 0, 0, height());
    body.setColorAt(0, QColor(64, 68, 76));
    body.setColorAt(0.45, QColor(38, 41, 47));
    body.setColorAt(1, QColor(22, 24, 28));
    p.fillRect(rect(), body);
    p.setPen(QPen(QColor(110, 116, 128), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 15, 15);

    // The glass panel: a dark face with a gradient strip along its top and a
    // bevel in the scheme's border colour.
    const QRectF g = QRectF(panel_).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(bevel_, 1.5));
    p.setBrush(glass_);
    p.drawRoundedRect(g, 5, 5);
    QLinearGradient strip(g.topLeft(), g.topRight());
    QColor a = gradient_;
    a.setAlpha(70);
    QColor b = gradient_;
    b.setAlpha(0);
    strip.setColorAt(0, b);
    strip.setColorAt(0.5, a);
    strip.setColorAt(1, b);
    p.setPen(Qt::NoPen);
    p.setBrush(strip);
    p.drawRoundedRect(QRectF(g.left() + 3, g.top() + 2, g.width() - 6, 3), 1.5, 1.5);

    // The maker's plate beside the keys.
    QFont f("DejaVu Sans");
    f.setPixelSize(15);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    p.setFont(f);
    p.setPen(QColor(150, 156, 166));
    p.drawText(QRectF(340, 150, 190, 26), Qt::AlignRight | Qt::AlignVCenter, "VELMARO");
}

void MainWindowView::mousePressEvent(QMouseEvent* e) {
    // The face of a borderless window moves it.
    if (e->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
}

void MainWindowView::contextMenuEvent(QContextMenuEvent* e) { emit contextMenuAt(e->globalPos()); }

}  // namespace velmaro
