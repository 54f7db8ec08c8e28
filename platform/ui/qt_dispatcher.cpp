#include "platform/ui/qt_dispatcher.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "platform/core/message_box.h"

namespace velmaro {

namespace {
const QEvent::Type kRunJobs = static_cast<QEvent::Type>(QEvent::registerEventType());

void showError(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        MessageDlg(ex.what(), mtError, mbOK);
    } catch (...) {
        MessageDlg("Unknown error", mtError, mbOK);
    }
}
}  // namespace

class QtDispatcher::Receiver : public QObject {
public:
    explicit Receiver(QtDispatcher* d) : d_(d) {}

protected:
    void customEvent(QEvent* e) override {
        if (e->type() == kRunJobs) d_->runFromEventLoop();
    }

private:
    QtDispatcher* d_;
};

QtDispatcher::QtDispatcher()
    : receiver_(std::make_unique<Receiver>(this)), mainId_(std::this_thread::get_id()), onException_(showError) {}

QtDispatcher::~QtDispatcher() = default;

void QtDispatcher::scheduleLocked() {
    if (eventPending_) return;
    eventPending_ = true;
    // postEvent is thread-safe and wakes the main thread's event loop.
    QCoreApplication::postEvent(receiver_.get(), new QEvent(kRunJobs));
}

void QtDispatcher::post(Job job, const void* owner) {
    std::lock_guard lk(mutex_);
    queue_.push_back({std::move(job), owner});
    scheduleLocked();
}

void QtDispatcher::removePosted(const void* owner) {
    std::lock_guard lk(mutex_);
    removeOwnedLocked(queue_, owner);
}

bool QtDispatcher::isMainThread() const { return std::this_thread::get_id() == mainId_; }

void QtDispatcher::pump() {
    // What a failed pump puts back runs at the next event.
    runPosted(queue_, mutex_, [this] {
        if (!queue_.empty()) scheduleLocked();
    });
}

void QtDispatcher::runFromEventLoop() {
    {
        std::lock_guard lk(mutex_);
        eventPending_ = false;
    }
    try {
        pump();
    } catch (...) {
        // The event loop must not see an exception; the rest runs at the next event.
        if (onException_) onException_(std::current_exception());
    }
}

bool QtDispatcher::waitPumping(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Counted before the first look at pred, so a wake() that follows a
    // change of its state always sees this wait.
    waiters_.fetch_add(1);
    struct Leave {
        std::atomic<int>& n;
        ~Leave() { n.fetch_sub(1); }
    } leave{waiters_};
    for (;;) {
        pump();
        if (pred()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return pred();
        if (woken_.exchange(false)) continue;
        // The timer bounds the wait for a caller that changed the predicate's
        // state without calling wake().
        const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(10));
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::max<int>(1, int(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count())));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void QtDispatcher::wake() {
    woken_ = true;
    // Device threads wake after every buffer; the event loop is only
    // disturbed when a wait is there to see it.
    if (waiters_.load() == 0) return;
    if (auto* app = QCoreApplication::instance())
        if (auto* ed = QAbstractEventDispatcher::instance(app->thread())) ed->wakeUp();
}

void QtDispatcher::setExceptionHandler(ExceptionHandler h) { onException_ = std::move(h); }

std::size_t QtDispatcher::pendingCount() const {
    std::lock_guard lk(mutex_);
    return queue_.size();
}

}  // namespace velmaro
