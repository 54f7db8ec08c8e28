#pragma once
// A scrolling LED dot matrix: a row of 5x7 characters. When scrolling, the
// text moves one dot column to the left every ScrollStep ms and wraps round
// with a gap of blank cells.
//
// It keeps its face in an image. Each dot owns a box of pixels that no other
// dot touches at the usual sizes; then the frame with every dot lit and the
// one with every dot unlit are drawn once, and a step copies the boxes of the
// dots that changed from one or the other, without a painter. Where dots
// share pixels (a matrix squeezed to a pixel or two a dot) or lit and unlit
// look alike, a change paints the face again.
#include <QColor>
#include <QImage>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "platform/ui/display_tick.h"
#include "platform/ui/screen_writer.h"
#include "platform/widgets/led_font.h"

class QPainter;

namespace velmaro {

class LedMatrix : public QWidget, public IScreenSource {
    Q_OBJECT
public:
    explicit LedMatrix(QWidget* parent = nullptr);

    void setCharCount(int n);
    int charCount() const { return charCount_; }
    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The text's length in characters (code points): a cell each, whatever
    // its UTF-16 or UTF-8 length.
    int textLength() const { return int(chars_.size()); }
    // Starts or stops scrolling; stopping shows the text from its start.
    void setScrolling(bool on);
    bool scrolling() const { return scrolling_; }
    void setScrollStep(int ms);
    // Unlit dots, lit dots, the background between the dots and the bevel.
    void setColors(const QColor& low, const QColor& high, const QColor& background);
    void setBevelColor(const QColor& c);

    // The dot column of the text shown at the left edge.
    int scrollOffset() const { return offset_; }
    // Moves the text one dot column (the timer calls it; tests call it).
    void stepScroll();
    // Whether the scroll timer runs: scrolling, with a lit dot to move.
    bool scrollTimerRunning() const { return timer_.isActive(); }
    // Whether the dot at (column, row) of the display is lit now.
    bool dotLit(int column, int row) const;
    QSize sizeHint() const override;
    // Tests: paint every change with a painter, as a matrix whose dots
    // share pixels does.
    void setPaintedForTests(bool on);
    // Whether a change copies the dots' boxes (known once it has been shown).
    bool copiesBoxes() const { return boxes_; }

protected:
    void paintEvent(QPaintEvent*) override;
    // Hidden, the matrix takes no steps; shown again, it shows the text
    // where the steps it slept over would have brought it.
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    const QImage& ScreenFace(const QRect& part) override;

private:
    struct DotGrid {
        int columns;
        double pitch, dot, x0, y0;
    };
    // Pixels from .. to - 1 of a row or a column.
    struct Span {
        int from = 0, to = 0;
    };
    DotGrid dotGrid() const;
    // Draws every dot unlit (lit null), or the dots lit in lit (a byte per
    // column, a bit per row).
    void drawDots(QPainter& p, const DotGrid& g, const QByteArray* lit) const;
    int textColumns() const;
    // The text's dot columns, after the text or the scrolling changed.
    void readText();
    void runTimer();
    // One byte per dot column shown, a bit per lit row.
    QByteArray visibleDots() const;
    // The unlit frame with the dots lit in lit drawn over it.
    QImage unlitFrameWith(const DotGrid& g, const QByteArray& lit) const;
    // The frames, and the dots' boxes, at the widget's size and colours.
    void makeFrames();
    // Finds the boxes: spans of pixel columns and rows, one per dot column
    // and row, touched by no other dot. False when dots share pixels.
    bool findBoxes(const DotGrid& g);
    // Brings the face to the dots shown now; what changed (widget
    // coordinates).
    QRegion bringFaceUpToDate();
    // The strips of the widget that show the dot columns lit differently in
    // before and after, reckoned from the grid.
    QRegion changedColumns(const QByteArray& before, const QByteArray& after) const;
    // The lit rows of one dot column of the display, a bit each.
    char columnDots(int column) const;
    // The lit rows of one dot column of the text (gap included).
    char textColumnDots(int column) const;
    // How many text columns from c on (round the end) are blank; all of
    // them when none is lit.
    int blankColumnsFrom(int c) const;
    // The timer's step.
    void timerStep();
    int charCount_ = 12;
    QString text_;
    std::u32string chars_;  // the text's characters, a cell each
    QByteArray textDots_;  // a byte per dot column of the text and its gap
    bool scrolling_ = false;
    int offset_ = 0;
    TTickedTimer timer_;  // "ScrollTimer" among the children
    QImage unlitFrame_;  // background, bevel and every dot unlit, at the widget's size
    QImage litFrame_;    // the same with every dot lit
    QImage face_;        // what the matrix shows
    QByteArray faceDots_;  // the dot columns face_ shows; empty: face_ is to be made
    std::vector<Span> columnBoxes_;
    std::array<Span, kLedGlyphRows> rowBoxes_{};
    bool boxes_ = false;  // whether the boxes hold (else a change paints the face)
    bool paintedForTests_ = false;
    QColor low_{0, 64, 64}, high_{0, 255, 255}, background_{Qt::black}, bevel_{Qt::black};
};

}  // namespace velmaro
