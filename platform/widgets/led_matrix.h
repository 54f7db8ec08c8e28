#pragma once
// A scrolling LED dot matrix: a row of 5x7 characters. When scrolling, the
// text moves one dot column to the left every ScrollStep ms and wraps round
// with a gap of blank cells.
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include "platform/ui/display_tick.h"
#include "platform/ui/screen_writer.h"

class QPainter;

namespace velmaro {

class LedMatrix : public QWidget, public IScreenPainter {
    Q_OBJECT
public:
    explicit LedMatrix(QWidget* parent = nullptr);

    void setCharCount(int n);
    int charCount() const { return charCount_; }
    void setText(const QString& text);
    const QString& text() const { return text_; }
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
    TTickedTimer& scrollTimerForTests() { return timer_; }
    // Whether the dot at (column, row) of the display is lit now.
    bool dotLit(int column, int row) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    // Hidden, the matrix takes no steps; shown again, it shows the text
    // where the steps it slept over would have brought it.
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void PaintScreen(QPainter& p, const QRect& part) override;

private:
    struct DotGrid {
        int columns;
        double pitch, dot, x0, y0;
    };
    DotGrid dotGrid() const;
    // Draws every dot of columns first..last unlit, or only the lit ones.
    void drawDots(QPainter& p, const DotGrid& g, bool lit, int first, int last) const;
    int textColumns() const;
    void runTimer();
    // One byte per dot column shown, a bit per lit row.
    QByteArray visibleDots() const;
    // The strips of the widget that show the dot columns lit differently in
    // before and after.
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
    QByteArray latin_;
    bool scrolling_ = false;
    int offset_ = 0;
    TTickedTimer timer_;
    QImage unlitFrame_;  // background, bevel and every dot unlit, at the widget's size
    QColor low_{0, 64, 64}, high_{0, 255, 255}, background_{Qt::black}, bevel_{Qt::black};
};

}  // namespace velmaro
