#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QScreen>

#include "platform/ui/bevel.h"
#include "platform/ui/graphic_control.h"
#include "platform/ui/rotated_text.h"
#include "platform/ui/screen_writer.h"
#include "platform/ui/skin_face.h"
#include "platform/ui/tick_scale.h"
#include "tests/support/ui/qt_app.h"

using namespace velmaro;

namespace {

// A control that counts its compositions and draws its colour, plus a mark
// that data updates put on it through DrawNow.
class CountingControl : public TMMDIBGraphicControl {
public:
    int paints = 0;
    int boundsChanges = 0;
    void Mark(int x, int y, TColor c) {
        DrawNow([&](QPainter& p) { FillRectColor(p, {x, y, x + 1, y + 1}, c); });
    }

protected:
    void Paint(QPainter& p) override {
        ++paints;
        const TRect inner = Bevel().PaintBevel(p, ClientRect());
        FillRectColor(p, inner, Color());
    }
    void BoundsChanged() override {
        ++boundsChanges;
        TMMDIBGraphicControl::BoundsChanged();
    }
};

QImage Blank(int w, int h, TColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(ColorToPixel(c));
    return img;
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Runs the event loop until what was asked for is painted: a paint Qt is
// asked for while a pass runs comes in the next one.
void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TColor ShownAt(QWidget& window, int x, int y) {
    return PixelToColor(window.screen()->grabWindow(window.winId()).toImage().pixel(x, y));
}

}  // namespace

TEST(GraphicControl, ComposesOnlyWhenWhatItShowsChanged) {
    velmaro::testing::qtApp();
    CountingControl c;
    c.SetBounds(0, 0, 10, 6);
    c.Picture();
    EXPECT_EQ(c.paints, 1);
    c.Picture();
    c.Picture();
    EXPECT_EQ(c.paints, 1);  // reading the picture again does not recompose
    c.SetColor(clRed);
    EXPECT_EQ(c.paints, 1);  // marked out of date, not composed yet
    EXPECT_EQ(c.PicturePixel(5, 3), clRed);
    EXPECT_EQ(c.paints, 2);
    c.Mark(4, 2, clWhite);  // an update drawn at once
    EXPECT_EQ(c.paints, 2);
    EXPECT_EQ(c.PicturePixel(4, 2), clWhite);
}

TEST(GraphicControl, PaintEventsCopyThePictureWithoutRecomposing) {
    velmaro::testing::qtApp();
    CountingControl c;
    c.SetBounds(0, 0, 12, 8);
    c.SetColor(clAqua);
    c.Picture();
    const int before = c.paints;
    const QImage shot = c.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(c.paints, before);
    ASSERT_EQ(shot.size(), QSize(12, 8));
    EXPECT_EQ(PixelToColor(shot.pixel(6, 4)), clAqua);
}

// A change goes into the window's store without a paint event, but never
// over a widget stacked above the control, and not while the window is
// hidden: then Qt paints it, and what shows is the same.
TEST(GraphicControl, ChangesGoStraightToTheWindowUnlessSomethingCoversTheControl) {
    velmaro::testing::qtApp();
    QWidget window;
    window.resize(120, 80);
    auto* c = new CountingControl;
    c->setParent(&window);
    c->SetBounds(10, 10, 60, 40);
    c->SetColor(clNavy);
    PaintCounter counter;
    c->installEventFilter(&counter);
    window.show();
    Settle();
    ASSERT_TRUE(TScreenWriter::WritesDirectly(*c));
    const int paintsShown = counter.paints;
    c->Mark(5, 5, clWhite);
    Settle();
    EXPECT_EQ(ShownAt(window, 15, 15), clWhite);
    EXPECT_EQ(counter.paints, paintsShown);
    {
        // A pass that meant to flush at its end but ended early.
        TScreenWriter::THold hold;
        c->Mark(7, 7, clFuchsia);
    }
    Settle();
    EXPECT_EQ(ShownAt(window, 17, 17), clFuchsia);

    auto* cover = new QWidget(&window);  // stacked above the control
    cover->setGeometry(40, 20, 50, 20);
    cover->setAutoFillBackground(true);
    QPalette red;
    red.setColor(QPalette::Window, Qt::red);
    cover->setPalette(red);
    cover->show();
    Settle();
    EXPECT_FALSE(TScreenWriter::WritesDirectly(*c));
    c->Mark(35, 15, clWhite);  // under the cover
    c->Mark(20, 15, clYellow);
    Settle();
    EXPECT_EQ(ShownAt(window, 45, 25), clRed);
    EXPECT_EQ(ShownAt(window, 30, 25), clYellow);
    EXPECT_GT(counter.paints, paintsShown);

    cover->hide();
    window.hide();
    Settle();
    EXPECT_FALSE(TScreenWriter::WritesDirectly(*c));
    c->Mark(6, 6, clLime);
    Settle();
    window.show();
    Settle();
    EXPECT_TRUE(TScreenWriter::WritesDirectly(*c));
    EXPECT_EQ(ShownAt(window, 16, 16), clLime);
    EXPECT_EQ(ShownAt(window, 45, 25), clWhite);
}

TEST(GraphicControl, VisibleUntilHiddenEvenWhenNeverShown) {
    velmaro::testing::qtApp();
    CountingControl c;
    EXPECT_TRUE(c.Visible());
    c.hide();
    EXPECT_FALSE(c.Visible());
    c.show();
    EXPECT_TRUE(c.Visible());
}

TEST(GraphicControl, BoundsAndBevelChangesRelayout) {
    velmaro::testing::qtApp();
    CountingControl c;
    const int start = c.boundsChanges;
    c.Bevel().SetBevelOuterWidth(2);
    EXPECT_EQ(c.boundsChanges, start + 1);
    c.Bevel().SetBevelOuterWidth(2);  // same value: nothing
    EXPECT_EQ(c.boundsChanges, start + 1);
    EXPECT_EQ(c.BevelExtend(), 2);
}

TEST(Bevel, ExtendAddsEveryPartAndPaintingLeavesTheInnerRectangle) {
    velmaro::testing::qtApp();
    TMMBevel b;
    EXPECT_EQ(b.BevelExtend(), 1);  // one lowered outer bevel by default
    b.SetBevelInner(bvRaised);
    b.SetBevelInnerWidth(2);
    b.SetBorderWidth(1);
    b.SetBorderSpace(1);
    EXPECT_EQ(b.BevelExtend(), 1 + 1 + 2 + 1);
    QImage img = Blank(12, 12, clGreen);
    QPainter p(&img);
    const TRect inner = b.PaintBevel(p, {0, 0, 12, 12});
    p.end();
    EXPECT_EQ(inner, (TRect{5, 5, 7, 7}));
    EXPECT_EQ(PixelToColor(img.pixel(0, 0)), ColorToRGB(clBtnShadow));       // lowered: dark top-left
    EXPECT_EQ(PixelToColor(img.pixel(11, 11)), ColorToRGB(clBtnHighlight));  // light bottom-right
    EXPECT_EQ(PixelToColor(img.pixel(2, 2)), ColorToRGB(clBtnHighlight));    // raised inner: light top-left
    EXPECT_EQ(PixelToColor(img.pixel(4, 4)), clBlack);                       // spacing
    EXPECT_EQ(PixelToColor(img.pixel(5, 5)), clGreen);                       // untouched inside
    b.SetNone();
    EXPECT_EQ(b.BevelExtend(), 0);
}

TEST(TickScale, TicksSpreadOverTheStripInTheirZoneColours) {
    velmaro::testing::qtApp();
    TMMCustomScale s;
    s.SetTickCount(5);
    s.SetEnlargeEvery(0);
    s.SetSize(2);
    s.SetColors(clRed, clLime, clBlue);
    s.SetZones(1, 2);
    EXPECT_EQ(s.GetExtent(), 2);
    QImage img = Blank(9, 2, clBlack);
    QPainter p(&img);
    s.DrawLinear(p, {0, 0, 9, 2}, true, true);
    p.end();
    const TColor expect[9] = {clRed, clBlack, clRed, clBlack, clLime, clBlack, clBlue, clBlack, clBlue};
    for (int x = 0; x < 9; ++x) {
        EXPECT_EQ(PixelToColor(img.pixel(x, 0)), expect[x]) << x;
        EXPECT_EQ(PixelToColor(img.pixel(x, 1)), expect[x]) << x;
    }
}

TEST(TickScale, EnlargedTicksAndTheConnectingLineStandAtTheOrigin) {
    velmaro::testing::qtApp();
    TMMCustomScale s;
    s.SetTickCount(3);
    s.SetEnlargeEvery(2);
    s.SetSize(2);
    s.SetConnect(true);
    s.SetColors(clWhite, clWhite, clWhite);
    EXPECT_EQ(s.GetExtent(), 5);
    QImage img = Blank(5, 7, clBlack);
    QPainter p(&img);
    s.DrawLinear(p, {0, 0, 5, 7}, false, false);  // vertical strip right of its labels
    p.end();
    auto at = [&](int x, int y) { return PixelToColor(img.pixel(x, y)) == clWhite ? 'x' : '.'; };
    std::string rows;
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 5; ++x) rows += at(x, y);
        rows += '|';
    }
    // Origin outer: the line runs down the right edge and the ticks grow
    // from it; ticks 0 and 2 are two pixels longer and fill the extent.
    EXPECT_EQ(rows, "xxxxx|....x|....x|..xxx|....x|....x|xxxxx|");
}

TEST(RotatedText, TurnedTextStandsAboveItsTopEndAndCentredOnX) {
    velmaro::testing::qtApp();
    QImage img = Blank(40, 80, clBlack);
    QPainter p(&img);
    p.setPen(QColor(Qt::white));
    DrawRotatedText(p, 20, 6, "12345", "Arial", 10, taRotated90);
    p.end();
    int top = 80, bottom = -1, left = 40, right = -1;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 40; ++x)
            if (PixelToColor(img.pixel(x, y)) != clBlack) {
                top = std::min(top, y), bottom = std::max(bottom, y);
                left = std::min(left, x), right = std::max(right, x);
            }
    ASSERT_GE(bottom, 0) << "nothing drawn";
    EXPECT_GE(top, 6);
    EXPECT_GT(bottom - top, right - left);  // taller than wide: it is turned
    EXPECT_LE(left, 20);
    EXPECT_GE(right, 20);
}

// The windows' polls set caption colours over and over: the same colour is
// no palette change, while a colour the label only inherits is still set.
TEST(CaptionColor, SettingTheSameColourAgainChangesNothing) {
    velmaro::testing::qtApp();
    QWidget parent;
    QPalette red = parent.palette();
    red.setColor(QPalette::WindowText, Qt::red);
    parent.setPalette(red);
    auto* label = new QLabel("OVERFLOW", &parent);
    struct Counter : QObject {
        int changes = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::PaletteChange) ++changes;
            return false;
        }
    } counter;
    label->installEventFilter(&counter);
    SetCaptionColor(label, Qt::red);  // inherited until now
    red.setColor(QPalette::WindowText, Qt::blue);
    parent.setPalette(red);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red));
    const int before = counter.changes;
    SetCaptionColor(label, Qt::red);
    EXPECT_EQ(counter.changes, before);
    SetCaptionColor(label, Qt::green);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::green));
}
