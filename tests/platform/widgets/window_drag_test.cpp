// Dragging a borderless window by its face, with the pointer events the
// window system would deliver, and the window system's own move recorded.
#include "platform/widgets/window_drag.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWindow>
#include <functional>
#include <vector>

#include "tests/support/ui/qt_app.h"

using namespace velmaro;

namespace {

class WindowDragTest : public ::testing::Test {
protected:
    WindowDragTest() {
        velmaro::testing::qtApp();
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.setGeometry(100, 100, 200, 100);
        drag = new WindowDrag(&window);
        drag->setSystemMove([this](QWindow&) {
            ++systemMoves;
            return systemTakesOver;
        });
        window.show();
        start = window.pos();
    }
    void press(QPoint at, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(&window, b, {}, at); }
    void pull(QPoint to) { QTest::mouseMove(&window, to); }
    void release(QPoint at, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseRelease(&window, b, {}, at); }

    QWidget window;
    WindowDrag* drag;
    int systemMoves = 0;
    bool systemTakesOver = true;
    QPoint start;
};

}  // namespace

// A click on the face, however short, asks the window manager for nothing:
// asked to move a window whose button is already up, it would keep the
// window on the pointer until the next click.
TEST_F(WindowDragTest, OnlyAPullWithTheButtonHeldHandsTheWindowToTheWindowSystem) {
    const int t = WindowDrag::kThreshold;
    struct Case {
        const char* what;
        std::function<void()> act;
        int systemMoves;
    } cases[] = {
        {"a click",
         [&] {
             press({10, 10});
             release({10, 10});
         },
         0},
        {"a click and the pointer moving on",
         [&] {
             press({10, 10});
             release({10, 10});
             QTest::mouseMove(&window, {60, 60});
         },
         0},
        {"a click that trembles",
         [&] {
             press({10, 10});
             pull({11, 10 + t - 2});
             release({11, 10 + t - 2});
         },
         0},
        {"a pull",
         [&] {
             press({10, 10});
             pull({10 + t, 10});
             pull({40, 30});
             release({40, 30});
         },
         1},
        {"a pull with the right button",
         [&] {
             press({10, 10}, Qt::RightButton);
             pull({40, 30});
             release({40, 30}, Qt::RightButton);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        systemMoves = 0;
        c.act();
        EXPECT_EQ(systemMoves, c.systemMoves);
        EXPECT_FALSE(drag->dragging());
        EXPECT_EQ(window.pos(), start);
    }
}

TEST_F(WindowDragTest, WhereTheWindowSystemCannotMoveItTheWindowFollowsThePointerFromThePress) {
    systemTakesOver = false;
    press({10, 10});
    pull({11, 11});
    EXPECT_FALSE(drag->dragging());
    EXPECT_EQ(window.pos(), start);
    pull({30, 20});
    EXPECT_TRUE(drag->dragging());
    EXPECT_EQ(window.pos(), start + QPoint(20, 10));
    // Five pixels further right; the places are the moved window's own.
    pull({15, 10});
    EXPECT_EQ(window.pos(), start + QPoint(25, 10));
    release({15, 10});
    EXPECT_FALSE(drag->dragging());
    QTest::mouseMove(&window, {60, 60});
    EXPECT_EQ(window.pos(), start + QPoint(25, 10));
    EXPECT_EQ(systemMoves, 1);  // asked once, refused
}
