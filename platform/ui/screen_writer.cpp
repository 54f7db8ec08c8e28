#include "platform/ui/screen_writer.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <QWindow>
#include <optional>
#include <vector>

#include "platform/ui/dib_canvas.h"

namespace velmaro {

namespace {

// Where a widget's pixels go in its window's store.
struct Target {
    QWidget* window;
    QBackingStore* store;
    QPoint at;  // the widget's top left in the window
};

struct Waiting {
    QPointer<QWidget> widget;
    IScreenSource* face;       // one of the two
    IScreenPainter* painter;
    // Widget coordinates. Mostly one rectangle; a display that draws a line
    // across itself reports the rows it touched, so that what is sent to
    // the display server is what changed and not the box around it.
    QRegion parts;
};

struct ToFlush {
    QPointer<QWidget> window;
    QRegion parts;  // window coordinates
};

QEvent::Type FlushEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Runs the flush when the pass that changed something ends without one.
class Flusher : public QObject {
public:
    bool posted = false;

protected:
    bool event(QEvent* e) override {
        if (e->type() != FlushEventType()) return QObject::event(e);
        posted = false;
        TScreenWriter::Flush();
        return true;
    }
};

struct State {
    std::vector<Waiting> waiting;
    std::vector<ToFlush> toFlush;
    // What a flush works through, swapped with the two above so neither
    // list is allocated anew on every pass.
    std::vector<Waiting> writing;
    std::vector<ToFlush> flushing;
    bool inFlush = false;
    QPointer<Flusher> flusher;
    int holds = 0;
    TScreenWriter::TWatch watch;
};

State& state() {
    static State s;
    return s;
}

void PostFlush() {
    State& s = state();
    if (s.holds > 0) return;  // the holder flushes
    if (s.flusher == nullptr) {
        if (QCoreApplication::instance() == nullptr) return;
        s.flusher = new Flusher;
        s.flusher->setParent(QCoreApplication::instance());
    }
    if (s.flusher->posted) return;
    s.flusher->posted = true;
    QCoreApplication::postEvent(s.flusher, new QEvent(FlushEventType()));
}

// Whether a widget other than w or its ancestors draws over a part of w:
// a child of w, or a widget stacked above w or above one of its ancestors
// among its siblings.
bool Covered(const QWidget& w) {
    // isWidgetType is a flag; a cast through the meta-object for each of a
    // window's labels would cost more than the copy itself.
    const auto widget = [](const QObject* o) {
        return o->isWidgetType() ? static_cast<const QWidget*>(o) : nullptr;
    };
    for (const QObject* o : w.children()) {
        const QWidget* c = widget(o);
        if (c != nullptr && !c->isWindow() && c->isVisible()) return true;
    }
    const QWidget* x = &w;
    QRect r = w.geometry();  // in the parent's coordinates
    while (!x->isWindow()) {
        if (x->graphicsEffect() != nullptr) return true;
        const QWidget* parent = x->parentWidget();
        if (parent == nullptr) return true;
        const QObjectList& siblings = parent->children();
        for (qsizetype i = siblings.indexOf(x) + 1; i < siblings.size(); ++i) {
            const QWidget* s = widget(siblings[i]);
            if (s != nullptr && !s->isWindow() && s->isVisible() && s->geometry().intersects(r)) return true;
        }
        r = r.translated(parent->pos());
        x = parent;
    }
    return false;
}

std::optional<Target> TargetOf(QWidget& w) {
    if (!w.isVisible() || !w.updatesEnabled()) return std::nullopt;
    QWidget* window = w.window();
    // A native child has its own surface: Qt paints it.
    if (window != &w && w.internalWinId() != 0) return std::nullopt;
    const QWindow* handle = window->windowHandle();
    if (handle == nullptr || !handle->isExposed() || handle->devicePixelRatio() != 1.0) return std::nullopt;
    QBackingStore* store = window->backingStore();
    // A store Qt has not yet brought to the window's size waits for its paint.
    if (store == nullptr || store->size() != window->size()) return std::nullopt;
    if (Covered(w)) return std::nullopt;
    return Target{window, store, w.mapTo(window, QPoint(0, 0))};
}

bool TakesPixels(const QImage& img) {
    switch (img.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied: return true;
        default: return false;
    }
}

void AddFlush(QWidget* window, const QRegion& parts) {
    for (ToFlush& f : state().toFlush)
        if (f.window == window) {
            f.parts += parts;
            return;
        }
    state().toFlush.push_back({window, parts});
}

// Copies a part of a face into the store's image.
void CopyPart(QImage& to, const QImage& face, const QRect& part, QPoint at) {
    const QRect dst = part.translated(at) & to.rect();
    CopyPixels32(face, dst.translated(-at), to, dst.topLeft());
}

// Paints parts of a widget on the store's image, set up as a paint event's
// painter is: the widget's font and foreground pen, clipped to the parts.
void PaintParts(QImage& to, QWidget& w, IScreenPainter& painter, const QRegion& parts, QPoint at) {
    QPainter p(&to);
    p.translate(at);
    p.setFont(w.font());
    p.setPen(QPen(w.palette().brush(w.foregroundRole()), 1));
    // One rectangle at a time: Qt draws an image through a clip of many
    // rectangles on its pool threads, waking them all for a few pixels.
    for (const QRect& part : parts) {
        p.save();
        p.setClipRect(part);
        painter.PaintScreen(p, part);
        p.restore();
    }
}

// Copies or paints the waiting parts of one widget into its window's store,
// or hands them to Qt when the store cannot take them.
void Write(Waiting& job) {
    QWidget* w = job.widget;
    if (w == nullptr || job.parts.isEmpty()) return;
    const QRegion parts = w->rect().contains(job.parts.boundingRect()) ? job.parts : job.parts & w->rect();
    job.parts = QRegion();
    if (parts.isEmpty()) return;
    const QRect bounds = parts.boundingRect();
    const std::optional<Target> t = TargetOf(*w);
    const QImage* face = t && job.face != nullptr ? &job.face->ScreenFace(bounds) : nullptr;
    if (!t || (face != nullptr && (face->size() != w->size() || face->format() != QImage::Format_RGB32))) {
        w->update(parts);
        return;
    }
    const QRegion inWindow = parts.translated(t->at);
    t->store->beginPaint(inWindow);
    QPaintDevice* device = t->store->paintDevice();
    auto* to = device != nullptr && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    if (to == nullptr || !TakesPixels(*to)) {
        t->store->endPaint();
        w->update(parts);
        return;
    }
    if (face != nullptr) {
        for (const QRect& part : parts) CopyPart(*to, *face, part, t->at);
    } else {
        PaintParts(*to, *w, *job.painter, parts, t->at);
    }
    t->store->endPaint();
    if (state().watch.written) state().watch.written(*t->window, inWindow);
    AddFlush(t->window, inWindow);
}

Waiting* WaitingOf(QWidget& w) {
    for (Waiting& job : state().waiting)
        if (job.widget == &w) return &job;
    return nullptr;
}

void Wait(QWidget& w, IScreenSource* face, IScreenPainter* painter, const QRegion& r) {
    if (r.isEmpty()) return;
    if (Waiting* job = WaitingOf(w)) {
        job->parts |= r;
        return;
    }
    state().waiting.push_back({&w, face, painter, r});
    PostFlush();
}
}  // namespace

void TScreenWriter::Changed(QWidget& w, IScreenSource& face, const QRegion& parts) { Wait(w, &face, nullptr, parts); }

void TScreenWriter::Changed(QWidget& w, IScreenPainter& painter, const QRegion& parts) {
    Wait(w, nullptr, &painter, parts);
}

bool TScreenWriter::Scroll(QWidget& w, IScreenSource& face, const QRect& r, int dy) {
    const QRect area = r & w.rect();
    if (area.isEmpty() || dy <= 0 || dy >= area.height()) return false;
    const std::optional<Target> t = TargetOf(w);
    if (!t) return false;
    // What waits goes into the store first, so it moves with the rest.
    if (Waiting* job = WaitingOf(w)) Write(*job);
    const QRect from(area.left(), area.top(), area.width(), area.height() - dy);
    if (!t->store->scroll(QRegion(from.translated(t->at)), 0, dy)) return false;
    if (state().watch.scrolled) state().watch.scrolled(*t->window, from.translated(t->at), dy);
    AddFlush(t->window, from.translated(t->at + QPoint(0, dy)));
    Changed(w, face, QRect(area.left(), area.top(), area.width(), dy));
    return true;
}

void TScreenWriter::Flush() {
    State& s = state();
    if (s.inFlush) return;  // a face's paint asked again: its changes wait for the rounds below
    struct InFlush {
        bool& on;
        explicit InFlush(bool& b) : on(b) { on = true; }
        ~InFlush() { on = false; }
    } inFlush(s.inFlush);
    if (s.flusher != nullptr && s.flusher->posted) {
        s.flusher->posted = false;
        QCoreApplication::removePostedEvents(s.flusher, FlushEventType());
    }
    // A face brought up to date here may report changes of its own: they are
    // written in a second round.
    for (int round = 0; round < 2 && !s.waiting.empty(); ++round) {
        s.writing.swap(s.waiting);
        for (Waiting& job : s.writing) Write(job);
        s.writing.clear();
    }
    s.flushing.swap(s.toFlush);
    for (const ToFlush& f : s.flushing) {
        if (f.window == nullptr || f.parts.isEmpty()) continue;
        QWindow* handle = f.window->windowHandle();
        QBackingStore* store = f.window->backingStore();
        if (handle == nullptr || store == nullptr || !handle->isExposed()) continue;
        store->flush(f.parts, handle);
    }
    s.flushing.clear();
    if (!s.waiting.empty()) PostFlush();
}

bool TScreenWriter::WritesDirectly(QWidget& w) { return TargetOf(w).has_value(); }

void TScreenWriter::SetWatchForTests(TWatch watch) { state().watch = std::move(watch); }

TScreenWriter::THold::THold() { ++state().holds; }

TScreenWriter::THold::~THold() {
    State& s = state();
    if (--s.holds == 0 && !s.waiting.empty()) PostFlush();
}

}  // namespace velmaro
