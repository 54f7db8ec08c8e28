/*
 * Shows four seven-segment digits and a colon from an image kept between paints. Setters and
 * tick() store new values, add the affected part to stale_ and announce it, either through
 * TScreenWriter::Changed or with update(). The painting itself waits until ScreenFace, paintEvent
 * or blinkColon calls bringFaceUpToDate. A blink with unchanged digits takes a shorter path:
 * blinkColon copies one of two prepared images into the face.
 */
#include "platform/widgets/led_clock.h"

#include <QPaintEvent>
#include <QPainter>
#include <utility>

#include "platform/ui/dib_canvas.h"
#include "platform/widgets/led_colors.h"
#include "platform/widgets/seven_segment.h"

namespace velmaro {

LedClock::LedClock(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(500);
    connect(&timer_, &TTickedTimer::timeout, this, &LedClock::tick);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LedClock::setMode(Mode m) {
    mode_ = m;
    colonLit_ = true;
    if (m == Mode::Running) {
        // mode_ must be set before this call, since tick() returns at once in any other mode.
        // tick() also flips the colon just set to lit, so with blink_ on a running clock begins
        // with it dark.
        tick();
        timer_.start();
    } else {
        timer_.stop();
    }
    repaintAll();
}

void LedClock::setHours(int h) {
    if (h == hours_) return;
    const int before = hours_;
    hours_ = h;
    updateDigits(before, h, 0);
}

void LedClock::setMinutes(int m) {
    if (m == minutes_) return;
    const int before = minutes_;
    minutes_ = m;
    updateDigits(before, m, 2);
}

// A new second changes one digit as a rule: only the digits that differ are
// painted again.
void LedClock::updateDigits(int before, int after, int first) {
    const auto digitsOf = [](int v) {
        // Brings any value into 0 to 99 as paintFace does, negative ones included: 123 gives 23
        // and -5 gives 95.
        v = ((v % 100) + 100) % 100;
        return std::pair{v / 10, v % 10};
    };
    const auto [b1, b2] = digitsOf(before);
    const auto [a1, a2] = digitsOf(after);
    const Layout l = layout();
    // From 12 to 13 only the second digit is repainted, from 19 to 20 both.
    if (b1 != a1) repaintPart(l.digits[first].toAlignedRect());
    if (b2 != a2) repaintPart(l.digits[first + 1].toAlignedRect());
}

void LedClock::setColors(const QColor& high, const QColor& low, const QColor& background) {
    high_ = high;
    low_ = low;
    background_ = background;
    repaintAll();
}

void LedClock::tick() {
    if (mode_ != Mode::Running) return;
    const QTime t = now_();
    // Compared before the fields are overwritten; afterwards the two would always match.
    const bool sameTime = t.hour() == hours_ && t.minute() == minutes_;
    hours_ = t.hour();
    minutes_ = t.minute();
    colonLit_ = blink_ ? !colonLit_ : true;
    // A blink changes the colon alone.
    if (sameTime)
        blinkColon();
    else
        repaintPart(rect());
}

void LedClock::repaintPart(const QRect& r) {
    const QRect part = r & rect();
    if (part.isEmpty()) return;
    stale_ |= part;
    dropColonFaces();
    TScreenWriter::Changed(*this, static_cast<IScreenSource&>(*this), part);
}

void LedClock::repaintAll() {
    stale_ = rect();
    dropColonFaces();
    update();
}

void LedClock::bringFaceUpToDate() {
    if (face_.size() != size()) {
        face_ = QImage(size(), QImage::Format_RGB32);
        // A new QImage holds undefined pixels, so the whole face has to be painted.
        stale_ = rect();
        dropColonFaces();
    }
    if (stale_.isEmpty() || face_.isNull()) return;
    QPainter p(&face_);
    for (const QRect& r : stale_) {
        p.save();
        // paintFace clears only r but draws each digit that touches it in full; the clip keeps
        // those digits off pixels that were not cleared.
        p.setClipRect(r);
        paintFace(p, r);
        p.restore();
    }
    stale_ = QRegion();
}

void LedClock::blinkColon() {
    const QRect part = layout().colon.toAlignedRect() & rect();
    if (part.isEmpty()) return;
    // Comes before the check of the colon images, because a changed size replaces face_ and drops
    // them.
    bringFaceUpToDate();
    if (face_.isNull()) return;
    if (colonFaces_[0].isNull() || colonPart_ != part) {
        // The part as a paint of it gives it, digits' edges included, both ways.
        const bool lit = colonLit_;
        for (int i = 0; i < 2; ++i) {
            colonFaces_[i] = QImage(part.size(), QImage::Format_RGB32);
            QPainter p(&colonFaces_[i]);
            p.translate(-part.topLeft());
            p.setClipRect(part);
            // paintFace reads colonLit_, so the field is switched for each image and put back
            // after the loop.
            colonLit_ = i == 1;
            paintFace(p, part);
        }
        colonLit_ = lit;
        colonPart_ = part;
    }
    CopyPixels32(colonFaces_[colonLit_ ? 1 : 0], QRect(QPoint(), part.size()), face_, part.topLeft());
    // Calls Changed directly: repaintPart would drop the two images and mark the part stale,
    // though the face is already right.
    TScreenWriter::Changed(*this, static_cast<IScreenSource&>(*this), part);
}

LedClock::Layout LedClock::layout() const {
    Layout l;
    const double h = height() - 4.0;
    // The row is 4.6 digit widths long, four digits and a colon of 0.6. At 78 by 28 the width
    // allows 74 / 4.6 = 16.1 and the height 24 * 0.62 = 14.88; the smaller wins, and the
    // 68.4-pixel row is centred.
    const double digitW = std::min((width() - 4.0) / 4.6, h * 0.62);
    const double colonW = digitW * 0.6;
    const double total = digitW * 4 + colonW;
    double x = (width() - total) / 2.0;
    const double y = 2.0;
    for (int i = 0; i < 4; ++i) {
        if (i == 2) {
            l.colon = QRectF(x, y, colonW, h);
            x += colonW;
        }
        // One pixel off each side keeps neighbouring digits apart, while x still advances by the
        // full width.
        l.digits[i] = QRectF(x, y, digitW, h).adjusted(1, 0, -1, 0);
        x += digitW;
    }
    return l;
}

void LedClock::resizeEvent(QResizeEvent*) { repaintAll(); }

const QImage& LedClock::ScreenFace(const QRect&) {
    bringFaceUpToDate();
    return face_;
}

void LedClock::paintEvent(QPaintEvent* e) {
    bringFaceUpToDate();
    QPainter p(this);
    p.drawImage(e->rect().topLeft(), face_, e->rect());
}

void LedClock::paintFace(QPainter& p, const QRect& dirty) const {
    p.fillRect(dirty, background_);
    const Layout l = layout();
    const QColor unlit = unlitLed(low_, background_, 0.16);
    if (l.colon.intersects(dirty)) paintColon(p, l.colon, colonLit_ ? high_ : unlit);
    const int hh = ((hours_ % 100) + 100) % 100, mm = ((minutes_ % 100) + 100) % 100;
    const int digits[4] = {hh / 10, hh % 10, mm / 10, mm % 10};
    for (int i = 0; i < 4; ++i)
        if (l.digits[i].intersects(dirty)) paintSevenSegment(p, l.digits[i], digits[i], high_, unlit);
}

}  // namespace velmaro
