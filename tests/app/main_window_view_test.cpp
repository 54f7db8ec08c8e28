#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>

#include "app/main_window_view.h"

using namespace velmaro;

namespace {
QApplication& qtApp() {
    static int argc = 1;
    static char arg0[] = "test_app";
    static char* argv[] = {arg0, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = qApp ? qApp : new QApplication(argc, argv);
    return *static_cast<QApplication*>(app);
}
}  // namespace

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
    img.setPixel(0, 0, qRgb(255, 255, 255));
    const QString path = QString::fromUtf8(::testing::TempDir().c_str()) + "/mask_test.bmp";
    ASSERT_TRUE(img.save(path, "BMP"));
    const bool loaded = v.loadSkinMask(path);
    QFile::remove(path);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(v.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(v.mask().contains(QPoint(100, 100)));
    EXPECT_FALSE(v.loadSkinMask("/nonexistent/skin0.bmp"));
}
