#include "platform/widgets/led_matrix.h"

#include <QHideEvent>
#include <QPaintEvent>
#include <QShowEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/widgets/led_colors.h"
#include "platform/widgets/led_font.h"

namespace velmaro {
namespace {
constexpr int kGapCells = 3;  // blank cells between the end of a scrolling text and its start
}

LedMatrix::LedMatrix(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(150);
    connect(&timer_, &TTickedTimer::timeout, this, &LedMatrix::timerStep);
    timer_.rest();  // until it is shown
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Only the program's own hiding and showing count: a minimised window's
// matrix (the window system's hide) keeps stepping.
void LedMatrix::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (e->spontaneous()) return;
    const int missed = timer_.wake();
    const int cols = textColumns();
    if (missed > 0 && scrolling_ && cols > 0) offset_ = static_cast<int>((offset_ + int64_t(missed) % cols) % cols);
}

void LedMatrix::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (!e->spontaneous()) timer_.rest();
}

void LedMatrix::setCharCount(int n) {
    charCount_ = n < 1 ? 1 : n;
    unlitFrame_ = QImage();
    updateGeometry();
    update();
}

void LedMatrix::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    latin_ = text.toLatin1();
    offset_ = 0;
    runTimer();
    update();
}

void LedMatrix::setScrolling(bool on) {
    scrolling_ = on;
    offset_ = 0;
    runTimer();
    update();
}

// A text without a lit dot (none, or blanks only) shows the same at every
// step: the timer rests until one comes.
void LedMatrix::runTimer() {
    const bool moves = scrolling_ && blankColumnsFrom(0) < textColumns();
    if (moves)
        timer_.start();  // from the start, without what a step before meant to skip
    else
        timer_.stop();
}

// While the window shows only blank cells, the steps that bring in more
// blank columns look the same: the matrix takes them at once and the timer
// sleeps over them, so a long gap costs no wake-ups.
void LedMatrix::timerStep() {
    stepScroll();
    const QByteArray shown = visibleDots();
    if (!scrolling_ || std::any_of(shown.begin(), shown.end(), [](char d) { return d != 0; })) return;
    const int cols = textColumns();
    const int blank = blankColumnsFrom(offset_ + static_cast<int>(shown.size()));
    if (blank == 0 || blank >= cols) return;
    offset_ = (offset_ + blank) % cols;
    timer_.skip(blank);
}

int LedMatrix::blankColumnsFrom(int c) const {
    const int cols = textColumns();
    int blank = 0;
    while (blank < cols && textColumnDots((c + blank) % cols) == 0) ++blank;
    return blank;
}

void LedMatrix::setScrollStep(int ms) { timer_.setInterval(ms < 10 ? 10 : ms); }

void LedMatrix::setColors(const QColor& low, const QColor& high, const QColor& background) {
    low_ = low;
    high_ = high;
    background_ = background;
    unlitFrame_ = QImage();
    update();
}

void LedMatrix::setBevelColor(const QColor& c) {
    bevel_ = c;
    unlitFrame_ = QImage();
    update();
}

int LedMatrix::textColumns() const {
    return (int(latin_.size()) + (scrolling_ ? kGapCells : 0)) * kLedCellColumns;
}

void LedMatrix::stepScroll() {
    if (!scrolling_) return;
    const int cols = textColumns();
    const QByteArray before = visibleDots();
    offset_ = cols > 0 ? (offset_ + 1) % cols : 0;
    // A step through blank cells (a gap, an empty tag) shows no change, and
    // only the columns whose dots changed are painted and sent on.
    const QByteArray after = visibleDots();
    if (after != before) TScreenWriter::Changed(*this, *this, changedColumns(before, after));
}

QRegion LedMatrix::changedColumns(const QByteArray& before, const QByteArray& after) const {
    const DotGrid g = dotGrid();
    // A dot's pixels, smoothed edges included, lie within a pixel of its
    // square.
    const int top = static_cast<int>(std::floor(g.y0)) - 1;
    const int bottom = static_cast<int>(std::ceil(g.y0 + (kLedGlyphRows - 1) * g.pitch + g.dot)) + 1;
    QRegion region;
    const int n = static_cast<int>(std::min(before.size(), after.size()));
    for (int col = 0; col < n; ++col) {
        if (before[col] == after[col]) continue;
        const double x = g.x0 + col * g.pitch;
        const int left = static_cast<int>(std::floor(x)) - 1;
        const int right = static_cast<int>(std::ceil(x + g.dot)) + 1;
        region += QRect(left, top, right - left, bottom - top);
    }
    return region & rect();
}

QByteArray LedMatrix::visibleDots() const {
    const int columns = charCount_ * kLedCellColumns - 1;
    QByteArray dots(columns, '\0');
    for (int col = 0; col < columns; ++col) dots[col] = columnDots(col);
    return dots;
}

char LedMatrix::columnDots(int column) const {
    if (column < 0) return 0;
    int c = column + offset_;
    if (scrolling_) {
        const int cols = textColumns();
        if (cols == 0) return 0;
        c %= cols;
    }
    return textColumnDots(c);
}

char LedMatrix::textColumnDots(int c) const {
    const int cell = c / kLedCellColumns, x = c % kLedCellColumns;
    if (cell >= latin_.size() || x >= kLedGlyphColumns) return 0;
    const auto& glyph = ledGlyph(latin_[cell]);
    char bits = 0;
    for (int row = 0; row < kLedGlyphRows; ++row)
        if ((glyph.rows[row] >> (4 - x)) & 1) bits = static_cast<char>(bits | (1 << row));
    return bits;
}

bool LedMatrix::dotLit(int column, int row) const {
    return row >= 0 && row < kLedGlyphRows && ((columnDots(column) >> row) & 1);
}

QSize LedMatrix::sizeHint() const { return {charCount_ * kLedCellColumns * 3 + 4, kLedGlyphRows * 3 + 4}; }

LedMatrix::DotGrid LedMatrix::dotGrid() const {
    DotGrid g;
    g.columns = charCount_ * kLedCellColumns - 1;
    const double pitchX = (width() - 4.0) / g.columns;
    const double pitchY = (height() - 4.0) / kLedGlyphRows;
    g.pitch = std::min(pitchX, pitchY);
    g.dot = std::max(1.0, g.pitch * 0.72);
    g.x0 = (width() - g.pitch * g.columns) / 2.0;
    g.y0 = (height() - g.pitch * kLedGlyphRows) / 2.0;
    return g;
}

void LedMatrix::drawDots(QPainter& p, const DotGrid& g, bool lit, int first, int last) const {
    p.setRenderHint(QPainter::Antialiasing, g.dot >= 3.0);
    p.setPen(Qt::NoPen);
    p.setBrush(lit ? high_ : unlitLed(low_, background_));
    const QByteArray shown = lit ? visibleDots() : QByteArray();
    first = std::max(first, 0);
    last = std::min(last, g.columns - 1);
    for (int row = 0; row < kLedGlyphRows; ++row) {
        for (int col = first; col <= last; ++col) {
            if (lit && !((shown[col] >> row) & 1)) continue;
            const QRectF r(g.x0 + col * g.pitch, g.y0 + row * g.pitch, g.dot, g.dot);
            if (g.dot >= 3.0)
                p.drawEllipse(r);
            else
                p.drawRect(r);
        }
    }
}

// The frame with every dot unlit is kept; a paint (every scroll step) copies
// it and draws only the lit dots over it.
void LedMatrix::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    PaintScreen(p, e->rect());
}

void LedMatrix::PaintScreen(QPainter& p, const QRect& part) {
    const DotGrid g = dotGrid();
    if (unlitFrame_.size() != size()) {
        unlitFrame_ = QImage(size(), QImage::Format_RGB32);
        QPainter f(&unlitFrame_);
        f.fillRect(rect(), background_);
        f.setPen(bevel_);
        f.drawRect(rect().adjusted(0, 0, -1, -1));
        drawDots(f, g, false, 0, g.columns - 1);
    }
    const QRect r = part & rect();
    p.drawImage(r.topLeft(), unlitFrame_, r);
    // Only the columns whose dots reach into the part (a pixel round each
    // dot for its smoothed edge).
    drawDots(p, g, true, static_cast<int>(std::floor((r.left() - 1 - g.x0 - g.dot) / g.pitch)),
             static_cast<int>(std::ceil((r.right() + 1 - g.x0) / g.pitch)));
}

}  // namespace velmaro
