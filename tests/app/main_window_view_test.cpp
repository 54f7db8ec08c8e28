/*
 * Checks the main window's bare view with no controller attached: its fixed size, the controls
 * that start disabled, and the window shape cut from a skin mask bitmap.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>

#include "app/main_window_view.h"
#include "platform/ui/skin_mask.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui/qt_app.h"

using namespace velmaro;

using velmaro::testing::qtApp;

TEST(MainWindowView, HasTheFixedSizeAndStartsWithTransportDisabled) {
    qtApp();
    MainWindowView v;
    EXPECT_EQ(v.size(), QSize(MainWindowView::kWidth, MainWindowView::kHeight));
    for (auto* b : {v.RzBmpButton1, v.RzBmpButton2, v.RzBmpButton3, v.RzBmpButton5, v.RzBmpButton6,
                    v.RzBmpButton7, v.RzBmpButton8})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(v.RzTrackBar1->isEnabled());
    EXPECT_FALSE(v.MMWheel1->isEnabled());
}

TEST(MainWindowView, SkinMaskCutsAwayTheWhiteCorners) {
    qtApp();
    MainWindowView v;
    QImage img(MainWindowView::kWidth, MainWindowView::kHeight, QImage::Format_RGB32);
    img.fill(Qt::black);
    // One white pixel in a black image is enough: (0, 0) must fall outside the window's mask and
    // (100, 100) inside it.
    img.setPixel(0, 0, qRgb(255, 255, 255));
    const velmaro::testing::TTempFolder temp;
    const QString path = QString::fromStdString(temp.Path("mask_test.bmp").string());
    ASSERT_TRUE(img.save(path, "BMP"));
    // The result is kept until the bitmap is removed, because a failing ASSERT_TRUE returns from
    // the test at once.
    const bool loaded = v.setSkinMask(LoadSkinMask(path));
    QFile::remove(path);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(v.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(v.mask().contains(QPoint(100, 100)));
    EXPECT_FALSE(v.setSkinMask(LoadSkinMask("/nonexistent/skin0.bmp")));
}
