/*
 * Checks how pipe-separated file filters turn into Qt's form, how the recording fakes answer, and
 * how the real message box, input box and URL opening behave. A modal call blocks until it is
 * answered, so a test first queues a zero-delay timer that looks for the open box, and only then
 * makes the call; the box's own event loop fires that timer. The message box test also registers a
 * dispatcher and a handler for the whole process and puts both back at its end.
 */
#include "platform/ui/qt_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QInputDialog>
#include <QUrl>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <thread>

#include "platform/core/dispatcher.h"
#include "tests/support/ui/dialog_fakes.h"
#include "platform/ui/qt_dispatcher.h"
#include "tests/support/ui/qt_app.h"

using namespace velmaro;

TEST(DialogFilter, BecomesQtFiltersWithoutDoublingThePatterns) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Descriptions and patterns alternate between the bars. A parenthesis that ends a description
    // gives way to the patterns, whose semicolons become spaces: "Schemes (old)|*.sc" gives
    // "Schemes (*.sc)". A description without a pattern after it adds no filter.
    const Case cases[] = {
        {"Playlist Files (*.lst)|*.lst|Playlist Files (*.m3u)|*.m3u",
         "Playlist Files (*.lst);;Playlist Files (*.m3u)"},
        {"Audio|*.wav;*.mp2;*.mp3", "Audio (*.wav *.mp2 *.mp3)"},
        {"Schemes (old)|*.sc", "Schemes (*.sc)"},
        {"Dangling description", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ToQtFilter(c.in).toStdString(), c.out) << c.in;
}

TEST(DialogFakes, RecordEveryCallAndAnswerFromTheirQueues) {
    RecordingDialogs d;
    d.fileAnswers.push_back(TFileDialogResult{"/m/a.m3u", 2});
    d.inputAnswers.push_back(std::string("Night"));
    // A nullopt in the queue is a cancelled box. The second InputBox uses it up, so the InputQuery
    // after it meets an empty queue, which counts as a cancel as well.
    d.inputAnswers.push_back(std::nullopt);
    d.colorAnswers.push_back(255);

    TFileDialogOptions o;
    o.Filter = "Playlist Files (*.lst)|*.lst|Playlist Files (*.m3u)|*.m3u";
    auto opened = d.OpenFile(o);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->FilterIndex, 2);
    EXPECT_FALSE(d.SaveFile(o));  // queue empty: cancelled
    EXPECT_EQ(d.InputBox("Save Color Scheme as...", "", "x"), "Night");
    EXPECT_EQ(d.InputBox("Save Color Scheme as...", "", "x"), "x");  // cancelled keeps the value
    EXPECT_EQ(d.InputQuery("Save Color Scheme as...", "", "x"), std::nullopt);  // a cancel is told apart
    EXPECT_EQ(d.PickColor(0), 255);
    EXPECT_FALSE(d.PickColor(0));
    // One open, one save, two InputBox, one InputQuery and two PickColor make seven: cancelled
    // calls are recorded too, and calls[2] is the first InputBox.
    ASSERT_EQ(d.calls.size(), 7u);
    EXPECT_EQ(d.calls[0].kind, "open");
    EXPECT_EQ(d.calls[0].file.Filter, o.Filter);
    EXPECT_EQ(d.calls[2].caption, "Save Color Scheme as...");

    RecordingShell s;
    EXPECT_TRUE(s.Open("https://example.org/help"));
    EXPECT_EQ(s.opened, std::vector<std::string>{"https://example.org/help"});
}

namespace {
// Answers the next message box that opens by pressing the given button.
void pressWhenShown(QMessageBox::StandardButton which, std::string* text) {
    // Must be called before the blocking call. If no box is visible yet when the timer fires, the
    // function queues itself again, so text has to stay alive until a box has been answered.
    QTimer::singleShot(0, [which, text] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            *text = (box->windowTitle() + "|" + box->text()).toStdString();
            // The click ends the box and lets the blocked call return, so the title and text are
            // read before it. button() gives null for a button the box does not have; which must
            // be one of those it was opened with.
            box->button(which)->click();
            return;
        }
        pressWhenShown(which, text);
    });
}
}  // namespace

TEST(QtMessageBoxes, ShowTheTextAndReturnTheButtonPressedAlsoFromAnotherThread) {
    velmaro::testing::qtApp();
    QtDispatcher d;
    // Keeps the address of a local, so it has to be cleared before the test returns.
    setMainDispatcher(&d);
    auto previous = InstallQtMessageBoxHandler();

    std::string seen;
    pressWhenShown(QMessageBox::No, &seen);
    EXPECT_EQ(MessageDlg("Save Changes to the PlayList ?", mtConfirmation, mbYes | mbNo), mrNo);
    EXPECT_EQ(seen, "Confirm|Save Changes to the PlayList ?");

    // Needs no atomic: the thread writes it before it sets done, and it is read here only after
    // the join.
    TModalResult fromThread = mrNone;
    std::atomic<bool> done{false};
    // Queued from this thread, not from the new one, because a timer fires in the event loop of
    // the thread that started it.
    pressWhenShown(QMessageBox::Ok, &seen);
    std::thread t([&] {
        fromThread = MessageDlg("Unable to load Playlist!", mtError, mbOK);
        done = true;
        d.wake();
    });
    // The thread's box is answered by the timer on this thread, so events must keep running here
    // until done is set. Joining first would leave both threads waiting for each other.
    EXPECT_TRUE(d.waitPumping([&] { return done.load(); }, std::chrono::seconds(10)));
    t.join();
    EXPECT_EQ(fromThread, mrOk);
    EXPECT_EQ(seen, "Error|Unable to load Playlist!");

    SetMessageBoxHandler(previous);
    setMainDispatcher(nullptr);
}

namespace {
// Runs look on the input box once it is up, then closes it with OK or Cancel.
void answerInputBox(const std::function<void(QInputDialog&)>& look, bool ok) {
    // The timer's lambda holds its own copy of look, so a temporary may be passed in; whatever
    // look captures by reference must still outlive the box.
    QTimer::singleShot(0, [look, ok] {
        auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        // The box may not be up at the first turn of the loop; trying again avoids acting on a
        // null or hidden box.
        if (!box || !box->isVisible()) return answerInputBox(look, ok);
        // Runs while the box is on screen, so the sizes it reads are those the user would get.
        look(*box);
        if (ok)
            box->accept();
        else
            box->reject();
    });
}
}  // namespace

TEST(QtInputBox, IsWideEnoughForItsTitleAndShowsItsFieldsLabel) {
    velmaro::testing::qtApp();
    QtDialogs d;
    QString label, shown;
    int width = 0, titleWidth = 0, needed = 0;
    answerInputBox([&](QInputDialog& box) {
        label = box.labelText();
        shown = ShownWindowTitle(box);
        width = box.width();
        // The title is measured in bold, the wider case, so that the width asked for below does
        // not depend on a thin title font.
        QFont bold = box.font();
        bold.setBold(true);
        titleWidth = QFontMetrics(bold).horizontalAdvance(ShownWindowTitle(box));
        needed = TitleBarWidth(box);
        box.setTextValue("Night");
    }, true);
    EXPECT_EQ(d.InputQuery("Save Color Scheme as...", "Scheme &name:", "x"), "Night");
    EXPECT_EQ(label, "Scheme &name:");
    // The application's display name follows the caption after a dash, so the box must be wide
    // enough for more than the caption passed in.
    EXPECT_EQ(shown, "Save Color Scheme as... \u2014 " + QGuiApplication::applicationDisplayName());
    // The title, and beside it the window's icon and buttons.
    EXPECT_GE(needed, titleWidth + 3 * 24);
    EXPECT_GE(width, needed);

    // The starting text "x" must not come back on Cancel: the caller has to see that nothing was
    // entered.
    answerInputBox([](QInputDialog&) {}, false);
    EXPECT_EQ(d.InputQuery("Save Color Scheme as...", "", "x"), std::nullopt);
}

namespace {
// Stands in for the desktop's handlers of two URL schemes.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Has to be a slot, since setUrlHandler finds it by its name "open" at run time.
    void open(const QUrl& u) { urls.append(u); }
};
}  // namespace

TEST(QtShell, OpensMailAddressesAndWebPagesAsUrlsAndPathsAsFiles) {
    velmaro::testing::qtApp();
    UrlCatcher catcher;
    // The file scheme is caught as well, so that opening the path starts no program on the machine
    // that runs the test.
    for (const char* scheme : {"mailto", "https", "file"}) QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    QtShell shell;
    EXPECT_TRUE(shell.Open("mailto:support@example.org"));
    EXPECT_TRUE(shell.Open("https://example.org/"));
    EXPECT_TRUE(shell.Open("/usr/share/doc/help page.html"));
    // Comes before the assertions, because a failing ASSERT leaves the test at once and the
    // handlers would then outlast the catcher.
    for (const char* scheme : {"mailto", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
    ASSERT_EQ(catcher.urls.size(), 3);
    EXPECT_EQ(catcher.urls[0], QUrl("mailto:support@example.org"));
    EXPECT_EQ(catcher.urls[1], QUrl("https://example.org/"));
    // The bare path has to arrive as a file URL with its space intact.
    EXPECT_EQ(catcher.urls[2], QUrl::fromLocalFile("/usr/share/doc/help page.html"));
}

#include "qt_dialogs_test.moc"
