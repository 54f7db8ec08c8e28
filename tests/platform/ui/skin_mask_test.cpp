/*
 * Checks how a skin's bitmap becomes a window outline: white pixels are cut away, the rest is
 * scaled to the window's size, and a missing image gives a null mask.
 */
#include "platform/ui/skin_mask.h"

#include <gtest/gtest.h>

#include <QBitmap>
#include <QImage>
#include <QRegion>

#include "tests/support/ui/qt_app.h"

using namespace velmaro;

namespace {

// The window's outline as rows of characters: 'x' kept, '.' cut away.
std::vector<std::string> Rows(const QBitmap& mask) {
    // A region made from a bitmap holds its set pixels, so contains() tells what stays visible.
    const QRegion r(mask);
    std::vector<std::string> rows;
    for (int y = 0; y < mask.height(); ++y) {
        std::string row;
        for (int x = 0; x < mask.width(); ++x) row += r.contains(QPoint(x, y)) ? 'x' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST(SkinMask, CutsTheWhitePixelsAwayFittedToTheWindowsSize) {
    velmaro::testing::qtApp();
    // A 4 x 2 mask with its right column white: drawn for a wider window.
    QImage img(4, 2, QImage::Format_RGB32);
    img.fill(Qt::black);
    for (int y = 0; y < 2; ++y) img.setPixel(3, y, qRgb(255, 255, 255));
    const struct {
        QSize size;
        std::vector<std::string> rows;
    } cases[] = {
        {{4, 2}, {"xxx.", "xxx."}},
        {{8, 2}, {"xxxxxx..", "xxxxxx.."}},
        {{6, 3}, {"xxxxx.", "xxxxx.", "xxxxx."}},
    };
    // Three of four columns are kept: 6 of 8 when doubled. At width 6 the edge falls at 4.5, and
    // the column it crosses stays, which makes 5.
    for (const auto& c : cases) EXPECT_EQ(Rows(FitSkinMask(img, c.size)), c.rows) << c.size.width();
}

TEST(SkinMask, AnUnreadableBitmapGivesNoMask) {
    velmaro::testing::qtApp();
    EXPECT_TRUE(LoadSkinMask("/nonexistent/skin0.bmp").isNull());
    EXPECT_TRUE(FitSkinMask(QImage(), QSize(4, 2)).isNull());
}

}  // namespace
