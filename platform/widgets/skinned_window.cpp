/*
 * Builds the common frame of the player's windows and paints its face. The constructor fixes the
 * size, to which setSkinMask() later fits the mask, and the helpers create captions, keys, the
 * power switch and the wheel as children, so Qt deletes them with the window. The child widgets
 * are drawn above the face and the plate's text.
 */
#include "platform/widgets/skinned_window.h"

#include <QBitmap>
#include <QPainter>

#include "platform/ui/colors.h"
#include "platform/ui/skin_mask.h"
#include "platform/widgets/led_colors.h"

namespace velmaro {

SkinnedWindow::SkinnedWindow(const QSize& size, const QString& title, Qt::WindowFlags flags, QWidget* parent)
    : QWidget(parent) {
    setWindowFlags(flags | Qt::FramelessWindowHint);
    setFixedSize(size);
    setWindowTitle(title);
    // The window becomes the drag object's QObject parent, so no delete is needed here.
    Drag = new WindowDrag(this);
}

bool SkinnedWindow::setSkinMask(const QImage& mask) {
    const QBitmap m = FitSkinMask(mask, size());
    if (m.isNull()) return false;
    setMask(m);
    return true;
}

QLabel* SkinnedWindow::caption(const QString& text, const QRect& r, int px, Qt::Alignment a) {
    auto* l = new QLabel(text, this);
    l->setGeometry(r);
    l->setAlignment(a);
    l->setFont(SkinCaptionFont(px));
    // A press goes straight to the window beneath, where WindowDrag's filter sees it, so a caption
    // drags the window like bare face.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

BmpButton* SkinnedWindow::key(BmpButton::Glyph g, const char* hint, const QRect& r) {
    auto* b = new BmpButton(g, this);
    b->setGeometry(r);
    if (hint) b->setToolTip(hint);
    return b;
}

BmpButton* SkinnedWindow::textKey(const QString& text, const char* hint, const QRect& r) {
    BmpButton* b = key(BmpButton::Glyph::Text, hint, r);
    b->setText(text);
    return b;
}

BmpButton* SkinnedWindow::KeyRow::add(BmpButton::Glyph g, const char* hint, int gapBefore) {
    // x_ holds the right edge of the last key. With x 10, gap 2 and keys 20 wide, the first stands
    // at 12 and leaves x_ at 32, so the next stands at 34.
    x_ += gapBefore;
    BmpButton* b = w_.key(g, hint, QRect(QPoint(x_, y_), size_));
    x_ += size_.width();
    return b;
}

PowerSwitch* SkinnedWindow::addPowerSwitch() {
    auto* s = new PowerSwitch(this);
    s->setGeometry(12, 22, 26, 42);
    s->setToolTip("Power");
    setFaceCaptionColor(caption("POWER", QRect(4, 66, 42, 10)));
    return s;
}

Wheel* SkinnedWindow::addVolumeWheel(const char* hint, const QString& text) {
    auto* w = new Wheel(this);
    w->setGeometry(8, 96, 34, 34);
    w->setToolTip(hint);
    setFaceCaptionColor(caption(text, QRect(2, 132, 46, 10)));
    return w;
}

void SkinnedWindow::setFaceCaptionColor(QLabel* label) { SetCaptionColor(label, colorFromBgr(clFaceCaption)); }

void SkinnedWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The face goes first, or it would cover the plate's text.
    if (!panel_.rect.isEmpty()) PaintSkinFace(p, rect(), panel_);
    if (plate_.empty()) return;
    p.setRenderHint(QPainter::Antialiasing, true);
    QFont f("DejaVu Sans");
    f.setBold(true);
    p.setPen(colorFromBgr(clFaceCaption));
    for (const TPlateLine& l : plate_) {
        f.setPixelSize(l.px);
        f.setLetterSpacing(QFont::AbsoluteSpacing, l.letterSpacing);
        p.setFont(f);
        p.drawText(l.rect, Qt::AlignRight | Qt::AlignVCenter, l.text);
    }
}

}  // namespace velmaro
