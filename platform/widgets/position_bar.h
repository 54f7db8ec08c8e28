#pragma once
// The position bar: a groove in the track colour and a thumb. A press moves
// the thumb to the mouse and reports the press; moves while held and the
// release are reported too, so the owner can seek.
#include <QColor>
#include <QImage>
#include <QWidget>

#include "platform/ui/screen_writer.h"

namespace velmaro {

class PositionBar : public QWidget, public IScreenPainter {
    Q_OBJECT
public:
    explicit PositionBar(QWidget* parent = nullptr);

    void setMax(int max);
    int max() const { return max_; }
    void setPosition(int pos);
    int position() const { return position_; }
    void setTrackColor(const QColor& c);
    void setBackground(const QColor& c);
    QColor trackColor() const { return track_; }
    QColor background() const { return background_; }
    // The position under the x coordinate of the widget.
    int positionAt(int x) const;
    QSize sizeHint() const override { return {300, 14}; }

signals:
    void pressed();
    void moved();
    void released();
    void positionChanged(int position);

protected:
    void paintEvent(QPaintEvent*) override;
    void PaintScreen(QPainter& p, const QRect& part) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void changeEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    int thumbWidth() const { return 10; }
    // Where the drawn position lies, in whole pixels of the groove.
    int drawnOffset() const;
    // The thumb at a drawn offset, with its outline, in whole pixels.
    QRect thumbRect(int offset) const;
    // The groove empty and filled to its end, drawn once per size and colour.
    void drawFaces();
    QImage empty_, filled_;
    int max_ = 0, position_ = 0;
    bool held_ = false;
    QColor track_{0, 255, 255}, background_{Qt::black};
};

}  // namespace velmaro
