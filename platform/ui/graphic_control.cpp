/*
 * Keeps a control's face in an off-screen picture that paint events copy to the window. Invalidate
 * only marks the picture out of date, and Paint draws it anew when the pixels are next needed;
 * DrawNow and the copy routines change it in place and report the changed area to TScreenWriter. A
 * scroll moves the rows on screen first and records in owed_ that the picture lags behind, until
 * SettlePicture runs the stored callback. Code that reads the picture therefore sizes it, composes
 * it if dirty and then settles it.
 */
#include "platform/ui/graphic_control.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <algorithm>
#include <cstdint>

namespace velmaro {

TMMGraphicControl::TMMGraphicControl(QWidget* parent) : QWidget(parent) {
    // Tells Qt not to erase the background first, since paintEvent covers the whole exposed area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    knownSize_ = size();
}

TMMGraphicControl::~TMMGraphicControl() { SetState(csDestroying, true); }

void TMMGraphicControl::SetBounds(int left, int top, int width, int height) {
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    // Noted before setGeometry, which may deliver the resize event at once; resizeEvent then sees
    // a known size and does not come back here.
    knownSize_ = QSize(width, height);
    setGeometry(left, top, width, height);
    // Qt puts off the resize event of a hidden widget, so the picture is sized here without
    // waiting for it.
    EnsurePictureSize();
}

void TMMGraphicControl::SetColor(TColor c) {
    if (c == color_) return;
    color_ = c;
    ColorChanged();
}

TColor TMMGraphicControl::ParentColor() const {
    if (auto* pc = dynamic_cast<const TMMGraphicControl*>(parentWidget())) return pc->Color();
    if (parentWidget() != nullptr) {
        const QColor c = parentWidget()->palette().color(QPalette::Window);
        return PixelToColor(c.rgb());
    }
    return clBtnFace;
}

void TMMGraphicControl::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Invalidate();
}

// Tells whether the control is meant to be seen, not whether it is on screen: one that was never
// shown or hidden explicitly counts as visible, though Qt calls it hidden.
bool TMMGraphicControl::Visible() const {
    return !testAttribute(Qt::WA_WState_ExplicitShowHide) || !isHidden();
}

void TMMGraphicControl::Invalidate() {
    // Several calls before the next paint event cost one Compose.
    dirty_ = true;
    update();
}

void TMMGraphicControl::Repaint() {
    dirty_ = true;
    Compose();
    update();
}

const QImage& TMMGraphicControl::Picture() {
    EnsurePictureSize();
    if (dirty_) Compose();
    SettlePicture();
    return picture_;
}

void TMMGraphicControl::SettlePicture() {
    if (owed_.isEmpty()) return;
    // Cleared before the callback runs, because the callback may draw through DrawNow, which
    // settles again and must find nothing owed.
    owed_ = QRegion();
    if (auto settle = std::move(settle_)) settle();
}

void TMMGraphicControl::EnsurePictureSize() {
    const QSize s(std::max(width(), 1), std::max(height(), 1));
    if (picture_.size() == s) return;
    picture_ = QImage(s, QImage::Format_RGB32);
    picture_.fill(ColorToPixel(color_));
    dirty_ = true;
    // With nothing owed, a callback still stored is not run: SettlePicture looks at owed_ first.
    owed_ = QRegion();
}

void TMMGraphicControl::Compose() {
    EnsurePictureSize();
    if (activePainter_ != nullptr) return;  // already composing
    // Cleared before Paint, so an Invalidate made while painting is kept for the next pass.
    dirty_ = false;
    owed_ = QRegion();  // the whole picture is drawn anew
    QPainter p(&picture_);
    activePainter_ = &p;
    try {
        Paint(p);
    } catch (...) {
        // activePainter_ points at a local painter and must not outlive it, or the next DrawNow
        // would use a dead object.
        activePainter_ = nullptr;
        throw;
    }
    activePainter_ = nullptr;
}

void TMMGraphicControl::Paint(QPainter& p) { FillRectColor(p, ClientRect(), color_); }

void TMMGraphicControl::DrawNow(const std::function<void(QPainter&)>& fn) {
    // An image takes one painter at a time, so a call made during painting borrows the open one
    // and reports nothing itself.
    if (activePainter_ != nullptr) {
        fn(*activePainter_);
        return;
    }
    // A picture that is out of date still takes the update; the pending
    // Paint redraws everything later anyway.
    EnsurePictureSize();
    // Settled first, as a callback run later could overwrite what fn draws now.
    SettlePicture();
    {
        QPainter p(&picture_);
        activePainter_ = &p;
        try {
            fn(p);
        } catch (...) {
            activePainter_ = nullptr;
            throw;
        }
        activePainter_ = nullptr;
    }
    // Reported once the painter has ended. What fn touched is unknown, so the whole control counts
    // as changed.
    TScreenWriter::Changed(*this, *this, rect());
}

void TMMGraphicControl::CopyToPicture(const QImage& img, int left, int top) {
    CopyToPicture(img, left, top, img.rect());
}

void TMMGraphicControl::CopyToPicture(const QImage& img, int left, int top, const QRect& part) {
    const QRect r = CopyPixelsToPicture(img, left, top, part);
    if (!r.isEmpty()) TScreenWriter::Changed(*this, *this, r);
}

void TMMGraphicControl::CopyToPicture(const QImage& img, int left, int top, const QRect& part,
                                      const QRegion& changed) {
    const QRect r = CopyPixelsToPicture(img, left, top, part);
    if (r.isEmpty()) return;
    // changed is given in the coordinates of img. The region intersection is skipped when its
    // bounding box already lies inside the copied area.
    const QRegion shown = changed.translated(left, top);
    TScreenWriter::Changed(*this, *this, r.contains(shown.boundingRect()) ? shown : shown & r);
}

QRect TMMGraphicControl::CopyPixelsToPicture(const QImage& img, int left, int top, const QRect& part) {
    const QRect src = part & img.rect();
    // Pixels about to be replaced are no longer owed. If this covers all that was owed, the
    // callback is not needed; it comes before DrawNow, which would settle the rest.
    if (!owed_.isEmpty()) owed_ -= src.translated(left, top);
    // The raw copy needs 32-bit pixels and no open painter; otherwise the painter does the
    // copying.
    if (activePainter_ != nullptr || img.format() != QImage::Format_RGB32) {
        DrawNow([&](QPainter& p) {
            p.save();
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(QPoint(left + src.left(), top + src.top()), img, src);
            p.restore();
        });
        return QRect();  // DrawNow showed it
    }
    EnsurePictureSize();
    const QRect r = src.translated(left, top) & picture_.rect();
    if (r.isEmpty()) return r;
    // Shifts the clipped target back into img: with left = -5, picture column 0 comes from image
    // column 5.
    CopyPixels32(img, r.translated(-left, -top), picture_, r.topLeft());
    return r;
}

void TMMGraphicControl::CopyChangesToPicture(const QImage& img, int left, int top) {
    EnsurePictureSize();
    const QRect r = img.rect().translated(left, top) & picture_.rect();
    if (r.isEmpty()) return;
    // The comparison below is useful only against current pixels, so a dirty or owed picture gets
    // the full copy.
    if (activePainter_ != nullptr || dirty_ || img.format() != QImage::Format_RGB32 || owed_.intersects(r)) {
        CopyToPicture(img, left, top);
        return;
    }
    // Starts as an empty box; y0 stays -1 until a row differs.
    int x0 = r.right() + 1, x1 = r.left() - 1, y0 = -1, y1 = -1;
    const auto toLine = static_cast<std::size_t>(picture_.bytesPerLine());
    const auto fromLine = static_cast<std::size_t>(img.bytesPerLine());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* to = reinterpret_cast<const uint32_t*>(picture_.constBits() + std::size_t(y) * toLine);
        const auto* from = reinterpret_cast<const uint32_t*>(img.constBits() + std::size_t(y - top) * fromLine);
        int a = r.left();
        while (a <= r.right() && to[a] == from[a - left]) ++a;
        if (a > r.right()) continue;
        // Needs no lower bound, since column a is known to differ and stops the scan.
        int b = r.right();
        while (to[b] == from[b - left]) --b;
        // The box grows over all rows: differences at columns 10 to 12 in row 3 and 8 to 9 in row
        // 7 give one 5 x 5 copy from (8, 3).
        x0 = std::min(x0, a);
        x1 = std::max(x1, b);
        if (y0 < 0) y0 = y;
        y1 = y;
    }
    if (y0 < 0) return;
    CopyToPicture(img, left, top, QRect(x0 - left, y0 - top, x1 - x0 + 1, y1 - y0 + 1));
}

bool TMMGraphicControl::ScrollPicture(const QRect& r, int dy, std::function<void()> settle) {
    EnsurePictureSize();
    const QRect area = r & picture_.rect();
    // On false nothing has moved and settle is dropped, so the caller has to draw the change
    // itself.
    if (dirty_ || activePainter_ != nullptr || area.isEmpty() || dy <= 0) return false;
    if (dy >= area.height()) return false;  // nothing of the old rows stays
    // The rows would move in three copies of the window: Qt's and the
    // server's move at once, the picture's only when someone needs it. Only
    // one settle is kept: one pending for another area runs first.
    if (!(owed_ - area).isEmpty()) SettlePicture();
    // A second scroll of the same area replaces the first callback unrun, so settle must bring the
    // whole area up to date, not just the rows of its own scroll.
    owed_ |= area;
    settle_ = std::move(settle);
    // The window's store moves the rows itself; where it cannot, Qt moves
    // them and asks to paint only what it could not move (all of it when
    // the control is covered).
    if (!TScreenWriter::Scroll(*this, *this, area, dy)) scroll(0, dy, area);
    return true;
}

void TMMGraphicControl::paintEvent(QPaintEvent* e) {
    EnsurePictureSize();
    if (dirty_) Compose();
    // Exposing other parts leaves the debt standing. Compose comes first because it clears owed_
    // and can save the callback.
    if (owed_.intersects(e->region())) SettlePicture();
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(e->rect(), picture_, e->rect());
}

// Cheaper than Picture: only part is sure to be current, and pixels outside it may still be owed.
const QImage& TMMGraphicControl::ScreenFace(const QRect& part) {
    EnsurePictureSize();
    if (dirty_) Compose();
    if (owed_.intersects(part)) SettlePicture();
    return picture_;
}

void TMMGraphicControl::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Sizes set by Qt itself, such as by a layout, take the same path as SetBounds.
    if (e->size() != knownSize_) SetBounds(x(), y(), e->size().width(), e->size().height());
}

namespace {
// Leaves out unset for other buttons; the handlers then still note the cursor position but report
// no click.
bool ButtonOf(Qt::MouseButton b, TMouseButton& out) {
    switch (b) {
        case Qt::LeftButton: out = mbLeft; return true;
        case Qt::RightButton: out = mbRight; return true;
        case Qt::MiddleButton: out = mbMiddle; return true;
        default: return false;
    }
}
}  // namespace

void TMMGraphicControl::mousePressEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    cursorPos_ = {p.x(), p.y()};
    TMouseButton b;
    if (ButtonOf(e->button(), b)) MouseDown(b, e->modifiers(), p.x(), p.y());
}

void TMMGraphicControl::mouseMoveEvent(QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    if (!cursorClip_.IsEmpty()) {
        // With a clip from 10 to 20, a move to x = 25 is reported as 19. Presses and releases are
        // not held inside the clip.
        p.setX(std::clamp(p.x(), cursorClip_.Left, cursorClip_.Right - 1));
        p.setY(std::clamp(p.y(), cursorClip_.Top, cursorClip_.Bottom - 1));
    }
    cursorPos_ = {p.x(), p.y()};
    MouseMove(e->modifiers(), p.x(), p.y());
}

void TMMGraphicControl::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    cursorPos_ = {p.x(), p.y()};
    TMouseButton b;
    if (ButtonOf(e->button(), b)) MouseUp(b, e->modifiers(), p.x(), p.y());
}

TMMDIBGraphicControl::TMMDIBGraphicControl(QWidget* parent) : TMMGraphicControl(parent) {
    bevel_.OnChange = [this] {
        BoundsChanged();
        Invalidate();
    };
}

void TMMDIBGraphicControl::SetBitsPerPixel(int bits) {
    if (bits == dib_.BitsPerPixel()) return;
    dib_.SetBitsPerPixel(bits);
    Invalidate();
}

void TMMDIBGraphicControl::SetBackGroundDIB(const QImage& img) {
    // Converted once here, not on every pass. A null image stays null, and DIBClearBackground then
    // paints the colour alone.
    background_ = img.convertToFormat(QImage::Format_RGB32);
    Invalidate();
}

void TMMDIBGraphicControl::SetUseBackGroundDIB(bool v) {
    if (v == useBackground_) return;
    useBackground_ = v;
    Invalidate();
}

void TMMDIBGraphicControl::DIBClearBackground() {
    // The colour goes first because the background is drawn once at the top left, not tiled, and
    // may be smaller than the canvas.
    dib_.Fill(ColorToPixel(Color()));
    if (useBackground_ && !background_.isNull()) {
        QPainter p(&dib_.Image());
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, background_);
    }
}

// left and top say where canvas pixel (0, 0) lands in the picture; part and changed in the
// overloads below are in canvas coordinates.
void TMMDIBGraphicControl::CopyDIBToPicture(int left, int top) { CopyToPicture(dib_.Image(), left, top); }

void TMMDIBGraphicControl::CopyDIBToPicture(int left, int top, const QRect& part) {
    CopyToPicture(dib_.Image(), left, top, part);
}

void TMMDIBGraphicControl::CopyDIBToPicture(int left, int top, const QRect& part, const QRegion& changed) {
    CopyToPicture(dib_.Image(), left, top, part, changed);
}

}  // namespace velmaro
