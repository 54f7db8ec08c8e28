#include "platform/widgets/led_matrix.h"

#include <QPainter>

#include "platform/widgets/led_colors.h"
#include "platform/widgets/led_font.h"

namespace velmaro {
namespace {
constexpr int kGapCells = 3;  // blank cells between the end of a scrolling text and its start
}

LedMatrix::LedMatrix(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(150);
    connect(&timer_, &QTimer::timeout, this, &LedMatrix::stepScroll);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LedMatrix::setCharCount(int n) {
    charCount_ = n < 1 ? 1 : n;
    updateGeometry();
    update();
}

void LedMatrix::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    latin_ = text.toLatin1();
    offset_ = 0;
    update();
}

void LedMatrix::setScrolling(bool on) {
    scrolling_ = on;
    offset_ = 0;
    if (on)
        timer_.start();
    else
        timer_.stop();
    update();
}

void LedMatrix::setScrollStep(int ms) { timer_.setInterval(ms < 10 ? 10 : ms); }

void LedMatrix::setColors(const QColor& low, const QColor& high, const QColor& background) {
    low_ = low;
    high_ = high;
    background_ = background;
    update();
}

void LedMatrix::setBevelColor(const QColor& c) {
    bevel_ = c;
    update();
}

int LedMatrix::textColumns() const {
    return (int(latin_.size()) + (scrolling_ ? kGapCells : 0)) * kLedCellColumns;
}

void LedMatrix::stepScroll() {
    if (!scrolling_) return;
    const int cols = textColumns();
    offset_ = cols > 0 ? (offset_ + 1) % cols : 0;
    update();
}

bool LedMatrix::dotLit(int column, int row) const {
    if (row < 0 || row >= kLedGlyphRows || column < 0) return false;
    int c = column + offset_;
    if (scrolling_) {
        const int cols = textColumns();
        if (cols == 0) return false;
        c %= cols;
    }
    const int cell = c / kLedCellColumns;
    const int x = c % kLedCellColumns;
    if (cell >= latin_.size() || x >= kLedGlyphColumns) return false;
    return (ledGlyph(latin_[cell]).rows[row] >> (4 - x)) & 1;
}

QSize LedMatrix::sizeHint() const { return {charCount_ * kLedCellColumns * 3 + 4, kLedGlyphRows * 3 + 4}; }

void LedMatrix::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    p.setPen(bevel_);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const int columns = charCount_ * kLedCellColumns - 1;
    const double pitchX = (width() - 4.0) / columns;
    const double pitchY = (height() - 4.0) / kLedGlyphRows;
    const double pitch = std::min(pitchX, pitchY);
    const double dot = std::max(1.0, pitch * 0.72);
    const double x0 = (width() - pitch * columns) / 2.0;
    const double y0 = (height() - pitch * kLedGlyphRows) / 2.0;
    p.setRenderHint(QPainter::Antialiasing, dot >= 3.0);
    p.setPen(Qt::NoPen);
    const QColor dimLow = unlitLed(low_, background_);
    for (int row = 0; row < kLedGlyphRows; ++row) {
        for (int col = 0; col < columns; ++col) {
            p.setBrush(dotLit(col, row) ? high_ : dimLow);
            const QRectF r(x0 + col * pitch, y0 + row * pitch, dot, dot);
            if (dot >= 3.0)
                p.drawEllipse(r);
            else
                p.drawRect(r);
        }
    }
}

}  // namespace velmaro
