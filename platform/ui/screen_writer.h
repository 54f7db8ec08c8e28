#pragma once
// Straight to the window: a control that keeps its whole face in an image of
// its own, or paints itself with any painter, hands the parts that changed to
// its window's backing store itself, without a paint event.
//
// Qt's repaint of a widget (an update request, the dirty regions worked out
// against every widget of the window, a paint event, a painter begun on the
// window's store, the image drawn through it) costs many times the copy of
// the rows that changed, and the meters and the analyser change a few rows
// some 40 times a second. Here the changed parts are copied row by row into
// the store when the pass of the event loop ends (Flush, or a posted event
// when nobody calls it) and each window is flushed once. Where the store
// cannot take them (the window not shown, scaled or not an image of 32-bit
// pixels, the control covered by another widget or hidden) the writer hands
// the part to Qt as an update instead, so the window always ends up showing
// what a paint event would have drawn.
//
// Main thread only.
#include <QRect>
#include <QRegion>
#include <functional>

class QImage;
class QPainter;
class QWidget;

namespace velmaro {

class IScreenSource {
public:
    // The whole face of the widget, at its size in 32-bit RGB, brought up to
    // date at least inside part (widget coordinates).
    virtual const QImage& ScreenFace(const QRect& part) = 0;

protected:
    ~IScreenSource() = default;
};

class IScreenPainter {
public:
    // Paints the widget inside part as its paint event does: p's origin is
    // the widget's top left and it is clipped to what changed. What is
    // painted must cover part (nothing of the parent shows through).
    virtual void PaintScreen(QPainter& p, const QRect& part) = 0;

protected:
    ~IScreenPainter() = default;
};

class TScreenWriter {
public:
    // The parts (widget coordinates; a rectangle, or the scattered pixels of
    // a line drawn across a display) of w's face changed: they reach the
    // window when the pass ends, and only they travel to the display server.
    // face must live as long as w.
    static void Changed(QWidget& w, IScreenSource& face, const QRegion& parts);
    // The same for a widget that paints itself.
    static void Changed(QWidget& w, IScreenPainter& painter, const QRegion& parts);
    // Moves what the window shows of w's part r dy rows down, now, and takes
    // the dy rows it uncovers at the top from the face when the pass ends.
    // False when the window cannot move it: nothing was done.
    static bool Scroll(QWidget& w, IScreenSource& face, const QRect& r, int dy);
    // Copies every changed part into its window's store and flushes each
    // window once.
    static void Flush();
    // Whether changes of w go straight into its window now (tests).
    static bool WritesDirectly(QWidget& w);

    // Tests: what a display server that keeps each window's pixels is sent,
    // in order: rows of a window moved (from, dy rows down), and parts of a
    // window written into its store, which travel with the next flush.
    // Empty functions stop watching.
    struct TWatch {
        std::function<void(const QWidget& window, const QRect& from, int dy)> scrolled;
        std::function<void(const QWidget& window, const QRegion& parts)> written;
    };
    static void SetWatchForTests(TWatch watch);

    // Held by a pass that calls Flush at its end (the display tick): the
    // changes made meanwhile wait for that flush instead of each pass posting
    // one of its own. Whatever still waits when the last hold ends (the pass
    // ended early) is flushed by a posted event as usual.
    class THold {
    public:
        THold();
        ~THold();
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;
    };
};

}  // namespace velmaro
