#include "platform/widgets/led_matrix.h"

#include <QHideEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QShowEvent>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/ui/dib_canvas.h"
#include "platform/widgets/led_colors.h"

namespace velmaro {
namespace {
constexpr int kGapCells = 3;  // blank cells between the end of a scrolling text and its start

// The runs of pixel columns (across) or rows where a and b differ.
template <class Span>
std::vector<Span> DifferingRuns(const QImage& a, const QImage& b, bool across) {
    const int lines = across ? a.width() : a.height();
    std::vector<bool> differs(static_cast<std::size_t>(lines), false);
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (pa[x] != pb[x]) differs[static_cast<std::size_t>(across ? x : y)] = true;
    }
    std::vector<Span> runs;
    for (int i = 0; i < lines; ++i) {
        if (!differs[static_cast<std::size_t>(i)]) continue;
        if (!runs.empty() && runs.back().to == i)
            ++runs.back().to;
        else
            runs.push_back({i, i + 1});
    }
    return runs;
}
}

LedMatrix::LedMatrix(QWidget* parent) : QWidget(parent) {
    timer_.setParent(this);
    timer_.setObjectName("ScrollTimer");
    timer_.setInterval(150);
    timer_.setJoinsGrid(true);  // with the clock's blinks and the other matrix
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
    const QList<uint> chars = text.toUcs4();
    chars_.assign(chars.begin(), chars.end());
    offset_ = 0;
    readText();
    runTimer();
    update();
}

void LedMatrix::setScrolling(bool on) {
    scrolling_ = on;
    offset_ = 0;
    readText();
    runTimer();
    update();
}

void LedMatrix::readText() {
    const int cols = textColumns();
    textDots_ = QByteArray(cols, '\0');
    for (int c = 0; c < cols; ++c) {
        const int cell = c / kLedCellColumns, x = c % kLedCellColumns;
        if (cell >= textLength() || x >= kLedGlyphColumns) continue;
        const auto& glyph = ledGlyph(chars_[size_t(cell)]);
        char bits = 0;
        for (int row = 0; row < kLedGlyphRows; ++row)
            if ((glyph.rows[row] >> (4 - x)) & 1) bits = static_cast<char>(bits | (1 << row));
        textDots_[c] = bits;
    }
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
    return (textLength() + (scrolling_ ? kGapCells : 0)) * kLedCellColumns;
}

void LedMatrix::stepScroll() {
    if (!scrolling_) return;
    const int cols = textColumns();
    offset_ = cols > 0 ? (offset_ + 1) % cols : 0;
    // A step through blank cells (a gap, an empty tag) shows no change, and
    // only the columns whose dots changed are copied and sent on.
    const QRegion changed = bringFaceUpToDate();
    if (!changed.isEmpty()) TScreenWriter::Changed(*this, static_cast<IScreenSource&>(*this), changed);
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
    const int cols = textColumns();
    if (scrolling_ && cols == 0) return dots;
    int c = scrolling_ ? offset_ % cols : offset_;
    for (int col = 0; col < columns; ++col) {
        dots[col] = textColumnDots(c);
        if (++c == cols && scrolling_) c = 0;
    }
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

char LedMatrix::textColumnDots(int c) const { return c >= 0 && c < textDots_.size() ? textDots_[c] : 0; }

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

void LedMatrix::drawDots(QPainter& p, const DotGrid& g, const QByteArray* lit) const {
    p.setRenderHint(QPainter::Antialiasing, g.dot >= 3.0);
    p.setPen(Qt::NoPen);
    p.setBrush(lit != nullptr ? high_ : unlitLed(low_, background_));
    for (int row = 0; row < kLedGlyphRows; ++row) {
        for (int col = 0; col < g.columns; ++col) {
            if (lit != nullptr && !((lit->at(col) >> row) & 1)) continue;
            const QRectF r(g.x0 + col * g.pitch, g.y0 + row * g.pitch, g.dot, g.dot);
            if (g.dot >= 3.0)
                p.drawEllipse(r);
            else
                p.drawRect(r);
        }
    }
}

QImage LedMatrix::unlitFrameWith(const DotGrid& g, const QByteArray& lit) const {
    QImage frame = unlitFrame_.copy();
    QPainter f(&frame);
    drawDots(f, g, &lit);
    return frame;
}

void LedMatrix::makeFrames() {
    const DotGrid g = dotGrid();
    unlitFrame_ = QImage(size(), QImage::Format_RGB32);
    {
        QPainter f(&unlitFrame_);
        f.fillRect(rect(), background_);
        f.setPen(bevel_);
        f.drawRect(rect().adjusted(0, 0, -1, -1));
        drawDots(f, g, nullptr);
    }
    litFrame_ = unlitFrameWith(g, QByteArray(g.columns, char((1 << kLedGlyphRows) - 1)));
    boxes_ = !paintedForTests_ && findBoxes(g);
    faceDots_.clear();
}

// Drawn with only every other column (row) lit, each dot column (row) shows
// as a run of pixel columns (rows) of its own, apart from its neighbours'.
// When the runs of both halves interleave without touching, one dot's pixels
// lie in a box that no other dot reaches.
bool LedMatrix::findBoxes(const DotGrid& g) {
    const auto litEvery = [&](bool columns, int parity) {
        QByteArray lit(g.columns, '\0');
        for (int col = 0; col < g.columns; ++col)
            for (int row = 0; row < kLedGlyphRows; ++row)
                if ((columns ? col : row) % 2 == parity) lit[col] = static_cast<char>(lit[col] | (1 << row));
        return DifferingRuns<Span>(unlitFrameWith(g, lit), unlitFrame_, columns);
    };
    const auto interleave = [&](bool columns, int count, std::vector<Span>& out) {
        const std::vector<Span> even = litEvery(columns, 0), odd = litEvery(columns, 1);
        if (static_cast<int>(even.size()) != (count + 1) / 2 || static_cast<int>(odd.size()) != count / 2) return false;
        out.clear();
        for (int i = 0; i < count; ++i) out.push_back(i % 2 == 0 ? even[i / 2] : odd[i / 2]);
        for (int i = 1; i < count; ++i)
            if (out[i - 1].to > out[i].from) return false;
        return true;
    };
    std::vector<Span> rows;
    if (!interleave(true, g.columns, columnBoxes_) || !interleave(false, kLedGlyphRows, rows)) return false;
    std::copy(rows.begin(), rows.end(), rowBoxes_.begin());
    return true;
}

QRegion LedMatrix::bringFaceUpToDate() {
    if (unlitFrame_.size() != size()) makeFrames();
    const QByteArray shown = visibleDots();
    const bool anew = faceDots_.size() != shown.size() || face_.size() != size();
    if (anew) {
        face_ = unlitFrame_.copy();
        faceDots_ = QByteArray(shown.size(), '\0');  // what face_ shows now
    }
    if (faceDots_ == shown) return anew ? QRegion(rect()) : QRegion();
    if (!boxes_) {
        const QRegion changed = changedColumns(faceDots_, shown);
        const QRect r = changed.boundingRect();
        CopyPixels32(unlitFrame_, r, face_, r.topLeft());
        QPainter p(&face_);
        p.setClipRect(r);
        drawDots(p, dotGrid(), &shown);
        faceDots_ = shown;
        return anew ? QRegion(rect()) : changed;
    }
    // The three images share size and format, so one row length serves all,
    // and their pixels are fetched once: a scroll step changes most of the
    // dots, a few pixels each.
    Q_ASSERT(litFrame_.bytesPerLine() == face_.bytesPerLine() && unlitFrame_.bytesPerLine() == face_.bytesPerLine());
    const auto line = static_cast<std::size_t>(face_.bytesPerLine()) / sizeof(QRgb);
    QRgb* const face = reinterpret_cast<QRgb*>(face_.bits());
    const auto* const lit = reinterpret_cast<const QRgb*>(litFrame_.constBits());
    const auto* const unlit = reinterpret_cast<const QRgb*>(unlitFrame_.constBits());
    QRegion changed;
    const int top = rowBoxes_.front().from, height = rowBoxes_.back().to - top;
    for (int col = 0; col < shown.size();) {
        if (faceDots_[col] == shown[col]) {
            ++col;
            continue;
        }
        // A run of changed columns goes to the window as one strip.
        const int first = col;
        for (; col < shown.size() && faceDots_[col] != shown[col]; ++col) {
            const Span x = columnBoxes_[static_cast<std::size_t>(col)];
            const auto width = static_cast<std::size_t>(x.to - x.from);
            for (int row = 0; row < kLedGlyphRows; ++row) {
                const Span y = rowBoxes_[static_cast<std::size_t>(row)];
                const QRgb* from = (shown[col] >> row) & 1 ? lit : unlit;
                for (auto at = std::size_t(y.from) * line + std::size_t(x.from); at < std::size_t(y.to) * line;
                     at += line)
                    std::copy_n(from + at, width, face + at);
            }
            faceDots_[col] = shown[col];
        }
        const int left = columnBoxes_[static_cast<std::size_t>(first)].from;
        changed += QRect(left, top, columnBoxes_[static_cast<std::size_t>(col - 1)].to - left, height);
    }
    return anew ? QRegion(rect()) : changed;
}

void LedMatrix::setPaintedForTests(bool on) {
    paintedForTests_ = on;
    unlitFrame_ = QImage();
    update();
}

const QImage& LedMatrix::ScreenFace(const QRect&) {
    bringFaceUpToDate();
    return face_;
}

void LedMatrix::paintEvent(QPaintEvent* e) {
    bringFaceUpToDate();
    QPainter p(this);
    p.drawImage(e->rect().topLeft(), face_, e->rect());
}

}  // namespace velmaro
